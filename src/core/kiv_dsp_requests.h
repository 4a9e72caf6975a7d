// The codes of KivDSPInterface::DoSpecialRequest. Their values are part of the engine interface:
// the plug-in side and the scripts pass them as plain numbers, so they never change.
#pragma once

enum KivSpecialRequest : int {
    // first: the instance's lua_State; the engine adopts it (and its lock) for its documents.
    kSpecialRequestAdoptLuaState = 10,
    // first: a KivParameterControllerInterface the engine reports parameter changes to.
    kSpecialRequestAdoptParameterController = 11,
    // second: a std::string that receives the running patch as text.
    kSpecialRequestSerializePatch = 2300,
    // first: the patch text (std::string) to run; second: a std::string for the first message.
    kSpecialRequestDeserializePatch = 2400,
    // second: a uint64_t wire opacity, 0..255 (255 and above: opaque).
    kSpecialRequestSetWireAlpha = 2500,
    // first: a const std::atomic<uint32_t> that outlives the engine (null: none). The audio
    // thread reads it before each module of a block; non-zero makes it leave the block there and
    // give silence, so that a host thread waiting for the engine gets it within a bound that does
    // not depend on how long the patch's whole block takes.
    kSpecialRequestWatchLeaveRequest = 2600,
    // second: an int64_t that receives a count that changes whenever a patch text is loaded or
    // the user finishes, undoes or redoes an edit (the patch then is no longer one a host set).
    kSpecialRequestPatchChangeCount = 2700,
};
