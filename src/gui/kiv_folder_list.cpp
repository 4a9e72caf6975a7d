#include "gui/kiv_folder_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "gui/kiv_juce_text.h"
#include "platform/kiv_own_descriptor_table.h"

namespace kiv::gui {

juce::Component* FolderList::OwnList() const { return dynamic_cast<juce::Component*>(browser_.getDisplayComponent()); }

namespace {

// `name` in `folder`, both bytes.
std::string Join(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// One entry of a folder as read, before the list's filter looks at it.
struct FolderEntry {
    std::string name;
    bool folder = false;
    off_t size = 0;
    time_t modified = 0;
};

// The folders and regular files in `folder`; hidden entries stay hidden, as in the framework's
// list.
std::vector<FolderEntry> ReadFolderHere(const std::string& folder) {
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return entries;
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        entries.push_back({name, S_ISDIR(st.st_mode), st.st_size, st.st_mtime});
    }
    ::closedir(dir);
    return entries;
}

std::vector<FolderEntry> ReadFolder(const std::string& folder) {
    // The list is read when the person opens a folder, in no call of the host's: in a host that
    // closed its standard descriptors the folder's descriptor would take 0 meanwhile.
    if (AnyStandardDescriptorClosed()) {
        std::vector<FolderEntry> entries;
        if (RunWithOwnDescriptorTable([&] { entries = ReadFolderHere(folder); })) return entries;
    }
    return ReadFolderHere(folder);
}

// The folder above `path` (absolute, without a trailing slash); empty above the root.
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// `path` absolute (from the working folder), without empty or "." parts: as the framework
// spells a path, so that its shown text compares with the framework's.
std::string Absolute(const std::string& path) {
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
        std::error_code failed;
        const std::filesystem::path here = std::filesystem::current_path(failed);
        if (failed) return {};
        whole = here.native() + "/" + whole;
    }
    std::string out;
    size_t at = 0;
    while (at < whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (!part.empty() && part != ".") out += "/" + part;
        at = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FolderList::FolderList(juce::FileBrowserComponent& browser, const juce::FileFilter* filter, std::function<void()> choose,
                       std::string start)
    : browser_(browser), filter_(filter), choose_(std::move(choose)) {
    if (!start.empty()) entered_ = Absolute(start);
    // A folder to start in that the framework cannot spell is no folder to it: it started in
    // the folder above, with the last part of the name as a file name.
    if (!entered_.empty() && IsFolder(entered_) && browser_.getRoot().getFullPathName() != JuceText(entered_)) {
        browser_.setRoot(juce::File(JuceText(entered_)));
        browser_.setFileName({});
    }
    box_.setModel(this);
    box_.setRowHeight(22);
    box_.setMultipleSelectionEnabled(false);
    addAndMakeVisible(box_);
    browser_.addListener(this);
    if (juce::Component* own = OwnList()) {
        own->addComponentListener(this);
        box_.setColour(juce::ListBox::backgroundColourId, own->findColour(juce::ListBox::backgroundColourId));
    }
    browser_.addAndMakeVisible(this);
    FollowFrameworkList();
    Refresh();
}

FolderList::~FolderList() {
    browser_.removeListener(this);
    if (juce::Component* own = OwnList())
        own->removeComponentListener(this);
    box_.setModel(nullptr);
}

// Where the framework lays its own list out, this one lies instead (over it, the other hidden).
void FolderList::FollowFrameworkList() {
    juce::Component* own = OwnList();
    if (own == nullptr) return;
    if (own->isVisible()) own->setVisible(false);
    setBounds(own->getBounds());
}

// The bytes of the browser's folder: those of the folder entered, or of one above it, where the
// browser shows that one; else the UTF-8 of the path it shows.
std::string FolderList::FolderOfRoot() const {
    const juce::String root = browser_.getRoot().getFullPathName();
    for (std::string path = entered_; !path.empty(); path = Parent(path))
        if (JuceText(path) == root) return path;
    return root.toStdString();
}

void FolderList::Refresh() {
    folder_ = FolderOfRoot();
    shownFolder_ = browser_.getRoot().getFullPathName();
    chosen_.clear();
    chosenShown_ = {};
    entries_.clear();
    const juce::String root = shownFolder_;
    for (FolderEntry& read : ReadFolder(folder_)) {
        Entry e;
        e.name = std::move(read.name);
        e.shown = JuceText(e.name);
        e.folder = read.folder;
        const juce::File file(root + "/" + e.shown);
        if (filter_ != nullptr && !(e.folder ? filter_->isDirectorySuitable(file) : filter_->isFileSuitable(file)))
            continue;
        e.size = static_cast<juce::int64>(read.size);
        e.modified = juce::Time(static_cast<juce::int64>(read.modified) * 1000);
        entries_.push_back(std::move(e));
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        const int order = a.shown.compareNatural(b.shown);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    box_.deselectAllRows();
    box_.updateContent();
    box_.scrollToEnsureRowIsOnscreen(0);
    box_.repaint();
    // The framework offers its way up only where it can spell the folder above.
    const std::string above = Parent(folder_);
    for (juce::Component* child : browser_.getChildren())
        if (auto* up = dynamic_cast<juce::Button*>(child); up != nullptr && up->getTooltip() == TRANS("Go up to parent directory"))
            up->setEnabled(!above.empty() && IsFolder(above));
}

int FolderList::getNumRows() { return static_cast<int>(entries_.size()); }

void FolderList::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) {
    if (row < 0 || row >= getNumRows()) return;
    const Entry& e = entries_[static_cast<size_t>(row)];
    juce::DirectoryContentsDisplayComponent* own = browser_.getDisplayComponent();
    if (own == nullptr) return;
    const juce::File file(browser_.getRoot().getFullPathName() + "/" + e.shown);
    getLookAndFeel().drawFileBrowserRow(g, width, height, file, e.shown, nullptr,
                                        e.folder ? juce::String() : juce::File::descriptionOfSizeInBytes(e.size),
                                        e.modified.formatted("%d %b '%y %H:%M"), e.folder, selected, row, *own);
}

juce::TextEditor* FolderList::NameField() const {
    for (juce::Component* child : browser_.getChildren())
        if (auto* field = dynamic_cast<juce::TextEditor*>(child)) return field;
    return nullptr;
}

// The name field shows the entry's name; which of the entries that show alike it is, is kept here.
void FolderList::Choose(const Entry& e) {
    chosen_ = e.name;
    chosenShown_ = e.shown;
    if (juce::TextEditor* field = NameField()) field->setText(e.shown, true);
}

void FolderList::selectedRowsChanged(int row) {
    if (row < 0 || row >= getNumRows()) return;
    const Entry& e = entries_[static_cast<size_t>(row)];
    if (!e.folder) Choose(e);
}

void FolderList::listBoxItemDoubleClicked(int row, const juce::MouseEvent&) { Open(row); }
void FolderList::returnKeyPressed(int row) { Open(row); }

void FolderList::Open(int row) {
    if (row < 0 || row >= getNumRows()) return;
    const Entry e = entries_[static_cast<size_t>(row)];
    if (e.folder) {
        entered_ = Join(folder_, e.name);
        const juce::File before = browser_.getRoot();
        browser_.setRoot(juce::File(JuceText(entered_)));
        // A sibling that shows as the folder shown now is no change to the browser.
        if (browser_.getRoot() == before) Refresh();
        return;
    }
    Choose(e);
    if (choose_) choose_();
}

// The dialog's own check of the name (the file exists) fails for a name it cannot spell; the
// entry's bytes name it, so its button stays usable.
void FolderList::selectionChanged() {
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FolderList>(this)] {
        if (safe == nullptr || safe->ChosenPath().empty()) return;
        if (auto* box = safe->findParentComponentOfClass<juce::FileChooserDialogBox>())
            for (juce::Component* child : box->getChildren())
                for (juce::Component* part : child->getChildren())
                    if (auto* button = dynamic_cast<juce::TextButton*>(part);
                        button != nullptr && button->getButtonText() == safe->browser_.getActionVerb())
                        button->setEnabled(true);
    });
}

// The file entry the text names: the one last chosen from the list while the field shows its
// text, else the one of exactly these bytes, else the only one shown as this text.
const FolderList::Entry* FolderList::NamedEntry(const juce::String& text) const {
    const std::string bytes = text.toStdString();
    const Entry* byBytes = nullptr;
    const Entry* shownAs = nullptr;
    int alike = 0;
    for (const Entry& e : entries_) {
        if (e.folder) continue;
        if (!chosen_.empty() && text == chosenShown_ && e.name == chosen_) return &e;
        if (e.name == bytes) byBytes = &e;
        if (e.shown == text) {
            shownAs = &e;
            ++alike;
        }
    }
    if (byBytes != nullptr) return byBytes;
    return alike == 1 ? shownAs : nullptr;
}

std::string FolderList::ChosenPath() const {
    const juce::TextEditor* field = NameField();
    if (field == nullptr || browser_.getRoot().getFullPathName() != shownFolder_) return {};
    const Entry* e = NamedEntry(field->getText());
    return e != nullptr ? Join(folder_, e->name) : std::string();
}

std::string FolderList::NamedPath() const {
    const juce::TextEditor* field = NameField();
    if (field == nullptr || browser_.getRoot().getFullPathName() != shownFolder_) return {};
    const juce::String text = field->getText();
    if (const Entry* e = NamedEntry(text)) return Join(folder_, e->name);
    if (text.isEmpty() || text == "." || text == ".." || text.containsChar('/')) return {};
    return Join(folder_, text.toStdString());
}

}  // namespace kiv::gui
