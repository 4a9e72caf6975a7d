#include "gui/kiv_folder_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "gui/kiv_juce_text.h"

namespace kiv::gui {

juce::Component* FolderList::OwnList() const { return dynamic_cast<juce::Component*>(browser_.getDisplayComponent()); }

FolderList::FolderList(juce::FileBrowserComponent& browser, const juce::FileFilter* filter, std::function<void()> choose)
    : browser_(browser), filter_(filter), choose_(std::move(choose)) {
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

void FolderList::Refresh() {
    folder_ = browser_.getRoot().getFullPathName().toStdString();
    entries_.clear();
    const juce::String root = browser_.getRoot().getFullPathName();
    if (DIR* dir = ::opendir(folder_.c_str())) {
        const int fd = ::dirfd(dir);
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            // Hidden entries stay hidden, as in the framework's list.
            if (name.empty() || name[0] == '.') continue;
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
            Entry e;
            e.name = name;
            e.shown = JuceText(name);
            e.folder = S_ISDIR(st.st_mode);
            if (!e.folder && !S_ISREG(st.st_mode)) continue;
            const juce::File file(root + "/" + e.shown);
            if (filter_ != nullptr && !(e.folder ? filter_->isDirectorySuitable(file) : filter_->isFileSuitable(file)))
                continue;
            e.size = static_cast<juce::int64>(st.st_size);
            e.modified = juce::Time(static_cast<juce::int64>(st.st_mtime) * 1000);
            entries_.push_back(std::move(e));
        }
        ::closedir(dir);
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

void FolderList::selectedRowsChanged(int row) {
    if (row < 0 || row >= getNumRows()) return;
    const Entry& e = entries_[static_cast<size_t>(row)];
    if (e.folder) return;
    if (juce::TextEditor* field = NameField()) field->setText(e.shown, true);
}

void FolderList::listBoxItemDoubleClicked(int row, const juce::MouseEvent&) { Open(row); }
void FolderList::returnKeyPressed(int row) { Open(row); }

void FolderList::Open(int row) {
    if (row < 0 || row >= getNumRows()) return;
    const Entry e = entries_[static_cast<size_t>(row)];
    if (e.folder) {
        browser_.setRoot(juce::File(browser_.getRoot().getFullPathName() + "/" + e.shown));
        return;
    }
    if (juce::TextEditor* field = NameField()) field->setText(e.shown, true);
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

std::string FolderList::ChosenPath() const {
    const juce::TextEditor* field = NameField();
    if (field == nullptr || browser_.getRoot().getFullPathName().toStdString() != folder_) return {};
    const juce::String text = field->getText();
    for (const Entry& e : entries_)
        if (!e.folder && e.shown == text) return (folder_ == "/" ? std::string() : folder_) + "/" + e.name;
    return {};
}

}  // namespace kiv::gui
