// Pictures of the script-made widgets, to look at them as a user would: with QV_WIDGET_PICTURES
// naming a folder (and a display), each widget is made by a small script on a dark component and
// written there as a PNG. Without the variable the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/kiv_multi_line_text_field.h"
#include "gui/kiv_popup_value.h"
#include "gui/kiv_textbox_dialog.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Drives one pass through the script-made widgets: a script run on `main_` creates them, the
// message loop is pumped so they settle, and `Save` renders a component into the chosen folder.
// The multi-line field and both editors share one picture of `main_`, while the popups and the
// dialog are looked up on their own and saved separately. The scripts build on each other, since
// fonts made as globals in the first are used again by the later ones. `folder_` has to be set
// before the first `Save`.
class WidgetPictures : public ScriptedGuiFixture {
protected:
    // Renders at twice the component's size, so the 420 x 260 main component gives an 840 x 520
    // image. A failed assertion here returns from this helper only; the test body carries on.
    void Save(juce::Component& c, const std::string& name) {
        const juce::Image image = c.createComponentSnapshot(c.getLocalBounds(), true, 2.0f);
        juce::File file(juce::String(folder_) + "/" + name + ".png");
        // `FileOutputStream` writes at the end of an existing file, so a picture left by an
        // earlier run has to go first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    std::string folder_;
};

TEST_F(WidgetPictures, EachWidgetIsDrawnIntoAPicture) {
    const char* folder = std::getenv("QV_WIDGET_PICTURES");
    // The null check comes before the dereference, and an empty value counts as unset.
    if (folder == nullptr || *folder == '\0' || !HasDisplay()) GTEST_SKIP() << "QV_WIDGET_PICTURES not set";
    folder_ = folder;
#ifdef QV_GUI_DATA_DIR
    // Adjacent literals join into one Lua assignment. Without the macro `FONTS` stays nil, and the
    // script's `FONTS or ''` covers that.
    ASSERT_EQ("", Run("FONTS = '" QV_GUI_DATA_DIR "/Fonts/'"));
#endif
    main_->setSize(420, 260);
    main_->setTopLeftPosition(60, 60);
    main_->addToDesktop(0);
    main_->setVisible(true);
    ASSERT_TRUE(PumpUntil([&] { return main_->isShowing(); }));
    ASSERT_EQ("", Run(R"(
local function font(file, size)
  local ok, f = pcall(platformGUI.createFont, (FONTS or '') .. file, 0, size)
  if ok then return f end
  return platformGUI.createFont(1, 0, size)
end
regular, medium = font('Roboto-Droid-Regular.ttf', 13), font('Roboto-Droid-Medium.ttf', 12)
callbacks = {onPaint = function() return {250, 0, 0, 420, 260, 38, 37, 37, 255,
                                          1405, 10, 8, 200, 14, 'Notes', 4292861919, medium, 'left', n = 18} end}
-- The multi-line field: typed text in the script's colour, part of it selected.
platformGUI.showMultiLineTextField(10, 26, 190, 90, 'notes', '', {}, 1)
platformGUI.setMultiLineTextFieldFont(0, 0, 0, 0, regular)
platformGUI.setMultiLineTextFieldTextColor(0xE8E7E3FF)
-- A single-line editor object.
ed = NGTextEditor()
ed:SetParent(platformGUI.getComponentRef()) ed:SetFont(regular) ed:SetFrame(220, 26, 180, 22)
ed:SetBackgroundColor(0x2B2B2AFF) ed:SetTextColor(0xE8E7E3FF) ed:SetMargins(6, 6)
ed:SetText('Osc 1 Pitch') ed:SetVisible(true)
-- The text editor.
te = platformGUI.createTextEditor{x = 220, y = 60, width = 180, height = 70, font = regular}
te:SetText('A text editor with more lines than it shows, so that its thin scroll bar appears.\nLine two\nLine three\nLine four')
)"));
    auto field = FindMultiLineTextField(*main_);
    ASSERT_NE(nullptr, field);
    field->insertTextAtCaret("Patch notes:\nslow attack, a little drive,\nand the mod wheel opens the filter.");
    // Characters 0 to 11, exactly "Patch notes:" without its line break.
    field->setHighlightedRegion({0, 12});
    PumpPending();
    Save(*main_, "multi-line-field-ngtexteditor-texteditor");

    main_->SetScale(1.0f);
    ASSERT_EQ("", Run("p = platformGUI.createPopupValue{x = 40, y = 200, font = medium, textWidth = 60}\n"
                      "p:SetText('-12.5 dB')\n"
                      "pe = platformGUI.createPopupValueEditor{x = 200, y = 200, font = medium, textWidth = 60}\n"
                      "pe:SetText('440 Hz')"));
    // The popups are searched for among the desktop's top-level components, told apart by their
    // wrapper type.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i) {
        juce::Component* c = juce::Desktop::getInstance().getComponent(i);
        if (auto* p = dynamic_cast<ui::ScalerWrapper<ui::PopupValue>*>(c)) Save(*p, "popup-value");
        if (auto* p = dynamic_cast<ui::ScalerWrapper<ui::PopupValueEditor>*>(c)) Save(*p, "popup-value-editor");
    }
    ASSERT_EQ("", Run("p:Close() pe:Close()\n"
                      "platformGUI.showTextboxDialog{labelFont = regular, buttonFont = medium, textFont = regular,\n"
                      "  title = 'Rename', label = 'Enter new label:', defaultText = 'Voltage 1'}"));
    const auto dialogs = ui::TextboxDialog::OpenDialogs();
    // Must hold before `dialogs[0]` is used below.
    ASSERT_EQ(1, dialogs.size());
    PumpPending();
    Save(*dialogs[0], "textbox-dialog");
    // Ending the modal state is completed through the message loop, hence the pump that follows.
    if (auto* w = dialogs[0]->findParentComponentOfClass<juce::DialogWindow>()) w->exitModalState(0);
    PumpPending();
}

}  // namespace
}  // namespace kiv::test
