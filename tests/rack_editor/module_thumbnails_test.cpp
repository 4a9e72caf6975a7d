// Thumbnails are painted on hidden racks, which are framework components: they must end with the
// framework's GUI session (a plug-in's GUI thread ends it when its last editor closes), not at
// library unload where no message manager is left to tear them down, and a later session must
// paint thumbnails again.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/module_factory.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/module_thumbnails.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "editor_session_fixture.h"

namespace QuorvelanderGUI::test {
namespace {

// Each session paints the thumbnail of every type in the table, then ends.
TEST(ModuleThumbnails, TheHiddenRacksEndWithEachGuiSessionAndTheNextSessionPaintsAgain) {
    const char* const types[] = {"VCA2Ch", "ClassicVCO", "LadderFilter2ChV2"};
    const std::string previousFolder = GUIDefinitionLoader::GetDefinitionFolder();
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        RackEditorEnvironment::SetUp();
        RegisterInstalledPanelTypes();
        GUIDefinitionLoader::SetDefinitionFolder(std::string(QV_RESOURCES_DIR) + "/Modules");
        EXPECT_FALSE(HiddenThumbnailRacksExist());
        for (const char* type : types) {
            SCOPED_TRACE(type);
            std::shared_ptr<void> picture = RenderModuleThumbnail(type);
            ASSERT_NE(picture, nullptr);
            const juce::Image& image = *static_cast<juce::Image*>(picture.get());
            EXPECT_GT(image.getWidth(), 2);
            EXPECT_GT(image.getHeight(), 2);
        }
        EXPECT_TRUE(HiddenThumbnailRacksExist());
        GUIDefinitionLoader::SetDefinitionFolder(previousFolder);
        RackEditorEnvironment::TearDown();
        EXPECT_FALSE(HiddenThumbnailRacksExist());
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
