// The process-wide record through which the standalone program offers the scripted GUI its audio
// and MIDI set-up and its extra Lua module. In the plug-in libraries nobody registers, so the
// scripts' set-up call does nothing there and no extra module is added.
#pragma once

#include <lua.hpp>

#include <atomic>

namespace kiv {

/** The holder record: which standalone (if any) serves this process, and its bar under the editor. */
struct StandaloneInterface {
    /** What the standalone's main component offers the scripted GUI. Message thread. */
    class Standalone {
    public:
        /** Opens one more audio and MIDI set-up dialog (platformGUI.showAudioAndMidiSetup). */
        virtual void showSetupPanel() = 0;
        /** Adds the module `standaloneInterface` to a Lua state; called once per state. */
        virtual void declareExtraLua(lua_State* L) = 0;

    protected:
        ~Standalone() = default;
    };

    /** The one standalone of the process; null in the plug-in libraries. */
    std::atomic<Standalone*> standalone{nullptr};
    /** Whether the standalone shows its bar under the editor. */
    std::atomic<bool> showBar{true};
    /** Height in pixels of that bar while shown (0 while there is none). */
    std::atomic<int> barHeight{0};

    /** The process-wide record. */
    static StandaloneInterface& GetHolder();
};

}  // namespace kiv
