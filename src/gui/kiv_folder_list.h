// The list of a folder in the framework's file dialog.
//
// The framework's own list sorted the whole list again after every entry it read, on its
// scanning thread: a folder of 20,000 patches reshuffled for minutes before it was complete, and
// a name whose bytes are not UTF-8 never showed (the framework's text of the name names no file).
// This list reads the folder once, sorts it once and shows it; each entry keeps the bytes of its
// name, shown through JuceText (U+FFFD for what is not UTF-8), so the file chosen is opened by
// its real name. It takes the place of the framework's list in the browser, which is left to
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
     *  is called when an entry is opened as the dialog's answer (double click, Return). */
    FolderList(juce::FileBrowserComponent& browser, const juce::FileFilter* filter, std::function<void()> choose);
    ~FolderList() override;

    /** Reads the browser's folder again. */
    void Refresh();
    /** The entries shown, folders first, each part sorted by name as people count. */
    const std::vector<Entry>& Entries() const { return entries_; }
    /** The list box, for tests and the keyboard. */
    juce::ListBox& Box() { return box_; }
    /** The path of the file the name field names now by the bytes of its entry, when the field
     *  holds the shown name of an entry of this folder; else empty. */
    std::string ChosenPath() const;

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
    void FollowFrameworkList();
    juce::TextEditor* NameField() const;
    juce::Component* OwnList() const;

    juce::FileBrowserComponent& browser_;
    const juce::FileFilter* filter_;
    std::function<void()> choose_;
    juce::ListBox box_;
    std::vector<Entry> entries_;
    std::string folder_;   // the bytes of the folder read
};

}  // namespace kiv::gui
