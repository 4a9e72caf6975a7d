// The list of a folder in the framework's file dialog.
//
// The framework's own list sorted the whole list again after every entry it read, on its
// scanning thread: a folder of 20,000 patches reshuffled for minutes before it was complete, and
// a name whose bytes are not UTF-8 never showed (the framework's text of the name names no file).
// This list reads the folder once, sorts it once and shows it; each entry keeps the bytes of its
// name, shown through JuceText (U+FFFD for what is not UTF-8), so the file chosen is opened by
// its real name. The shown text is only shown: two names that differ only in such bytes show
// alike and stay two files (the entry chosen from the list is the one answered), and a folder
// with such a name is entered by its bytes (the browser shows its shown path; the list reads the
// bytes it entered). It takes the place of the framework's list in the browser, which is left to
// read nothing (its filter takes no entry).
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace kiv::gui {

/** Takes no entry: the framework's list reads its folder without keeping anything. */
class NoEntries : public juce::FileFilter {
public:
    NoEntries() : juce::FileFilter({}) {}
    bool isFileSuitable(const juce::File&) const override { return false; }
    bool isDirectorySuitable(const juce::File&) const override { return false; }
};

/** The folder list shown in `browser` in place of its own list. */
class FolderList : public juce::Component, private juce::ListBoxModel, private juce::FileBrowserListener,
                   private juce::ComponentListener {
public:
    struct Entry {
        std::string name;     ///< the name's bytes as the folder holds them
        juce::String shown;   ///< the name as shown (JuceText)
        bool folder = false;
        juce::int64 size = 0;
        juce::Time modified;
    };

    /** `filter` (files the dialog offers; may be null) and `browser` outlive the list. `choose`
     *  is called when an entry is opened as the dialog's answer (double click, Return). `start`
     *  is the bytes of the path the dialog starts from (a folder, or a file in one; may be
     *  empty): a folder the browser cannot spell is read by them, and opened when it is one. */
    FolderList(juce::FileBrowserComponent& browser, const juce::FileFilter* filter, std::function<void()> choose,
               std::string start = {});
    ~FolderList() override;

    /** Reads the browser's folder again. */
    void Refresh();
    /** The entries shown, folders first, each part sorted by name as people count. */
    const std::vector<Entry>& Entries() const { return entries_; }
    /** The list box, for tests and the keyboard. */
    juce::ListBox& Box() { return box_; }
    /** The path of the file the name field names now by the bytes of its entry, when the field
     *  holds the shown name of an entry of this folder (the entry last chosen from the list where
     *  several show alike); else empty. */
    std::string ChosenPath() const;
    /** The path the name field names in the folder shown, by the folder's bytes: ChosenPath()
     *  when it names an entry, else the typed name in that folder; empty when the field holds
     *  no plain name (empty, a path, "." or "..") or the browser shows another folder. */
    std::string NamedPath() const;
    /** The bytes of the folder read. */
    const std::string& Folder() const { return folder_; }

private:
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int row) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
    void returnKeyPressed(int row) override;
    void selectionChanged() override;
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked(const juce::File&) override {}
    void browserRootChanged(const juce::File&) override { Refresh(); }
    void componentMovedOrResized(juce::Component&, bool, bool) override { FollowFrameworkList(); }
    void componentVisibilityChanged(juce::Component&) override { FollowFrameworkList(); }
    void resized() override { box_.setBounds(getLocalBounds()); }

    void Open(int row);
    void Choose(const Entry& e);
    std::string FolderOfRoot() const;
    const Entry* NamedEntry(const juce::String& text) const;
    void FollowFrameworkList();
    juce::TextEditor* NameField() const;
    juce::Component* OwnList() const;

    juce::FileBrowserComponent& browser_;
    const juce::FileFilter* filter_;
    std::function<void()> choose_;
    juce::ListBox box_;
    std::vector<Entry> entries_;
    std::string folder_;    // the bytes of the folder read
    juce::String shownFolder_;   // the browser's root that folder_ was read for
    std::string entered_;   // the bytes of the folder last entered (or started from): the browser's
                            // root, where it is shown as this or a folder above it, is read by them
    std::string chosen_;    // the bytes of the entry last chosen from the list ...
    juce::String chosenShown_;   // ... and the text it put in the name field
};

}  // namespace kiv::gui
