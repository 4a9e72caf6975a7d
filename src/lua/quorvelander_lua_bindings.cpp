/*
 * Puts a synth, its running document, its module factory and its undo stack within reach of Lua
 * scripts, and installs the hooks through which the engine calls into Lua. The engine hand-over
 * takes a state's lock, registers the bindings once per state and gives the lock back to the
 * engine. The bound functions are mostly thin lambdas around a captured synth or factory, or
 * around the object the script passes in; the longer ones convert tables or run an undoable module
 * add. Two process-wide atomic slots hold the functions that turn a GUI component into a pointer
 * and an image into a Lua value. A separate function fills the table of colours, sizes and fonts.
 */
#include "lua/quorvelander_lua_bindings.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/patch_module_limit.h"
#include "core/synth.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"

namespace Quorvelander {

using kiv::lua::Binding;
using kiv::lua::LuaRef;

namespace {

// Reads a number field of the table on top of the stack, or the fallback when it is no number.
double NumberField(lua_State* L, const char* key, double fallback) {
    // lua_isnumber also accepts strings that convert, so a field holding "12" reads as 12. The pop
    // puts the table back on top, which lets calls follow one another without the caller touching
    // the stack.
    lua_getfield(L, -1, key);
    const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : fallback;
    lua_pop(L, 1);
    return v;
}

// Clamps to 0..255 and drops the fraction: -3 gives 0, 74.9 gives 74, 300 gives 255, and NaN gives
// 0. The tests come before the cast because converting an out-of-range double to uint8_t is
// undefined.
uint8_t ByteOf(double v) { return v != v ? 0 : v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v); }

// Starts from the synth's current settings and overwrites them field by field. A missing key does
// not keep the current value but takes the default written here; only the release velocity curve
// stays as it was, when its field is not a table. A script that wants to change one setting must
// therefore pass the others too.
void SetGlobalMidiSettingsFromLua(Synth* synth, lua_State* L, const LuaRef& table) {
    if (table.Type() != LUA_TTABLE) throw std::runtime_error("quorvelanderSynth.setGlobalMidiSettings: expected table");
    qc4::MidiSettings s = synth->GetGlobalMidiSettings();
    table.Push(L);
    s.pitchBendRange = float(NumberField(L, "PitchBendRange", 1.0 / 6.0));
    s.mpeGlideRange = float(NumberField(L, "MpeGlideRange", 4.0));
    const double mode = NumberField(L, "MidiMode", 17.0);
    // NaN fails both comparisons, so it ends at 17 just as -1 or 1e9 does. Values in range lose
    // their fraction: 3.7 becomes 3.
    s.midiMode = (mode >= 0 && mode < 1e9) ? uint64_t(mode) : 17;
    s.modulationSources[0] = ByteOf(NumberField(L, "MidiModSource1", 1));
    s.modulationSources[1] = ByteOf(NumberField(L, "MidiModSource2", 128));
    s.modulationSources[2] = ByteOf(NumberField(L, "MidiModSource3", 74));
    s.modulationSources[3] = ByteOf(NumberField(L, "MidiModSource4", 255));
    s.referenceNote = ByteOf(NumberField(L, "ReferenceNote", 69));
    s.referencePitch = float(NumberField(L, "ReferencePitch", 440.0));
    lua_getfield(L, -1, "ReleaseVelocityCurve");
    // With {10, 20, 30} the stored curve is 10, 30, 20. Entries that are missing or no number
    // become 255, so {10} is stored as 10, 255, 255.
    if (lua_istable(L, -1)) {
        uint8_t entry[3];
        for (int i = 0; i < 3; ++i) {
            lua_rawgeti(L, -1, i + 1);
            entry[i] = lua_isnumber(L, -1) ? ByteOf(lua_tonumber(L, -1)) : 255;
            lua_pop(L, 1);
        }
        // Stored as entry 1, entry 3, entry 2.
        s.releaseVelocityCurve[0] = entry[0];
        s.releaseVelocityCurve[1] = entry[2];
        s.releaseVelocityCurve[2] = entry[1];
    }
    // Removes the curve field and the settings table pushed above, leaving the stack as the caller
    // had it.
    lua_pop(L, 2);
    synth->SetGlobalMidiSettings(s);
}

// The names must match exactly, including case. An unknown name throws before the synth is
// touched, so the mode in force stays.
void SetCpuTimeSaverModeFromLua(Synth* synth, const std::string& name) {
    int mode;
    if (name == "off")
        mode = 0;
    else if (name == "partial")
        mode = 1;
    else if (name == "on")
        mode = 2;
    else
        throw std::runtime_error("quorvelanderSynth.setCpuTimeSaverMode: expected one of 'off', 'on' or 'partial'.");
    synth->SetCpuTimeSaverMode(mode);
}

// The result number is the index into the table, so the order of the names is fixed: 0 is
// kLoadGood and 6 is kNoSpaceLeft. Anything outside 0..6, such as the -1 a creation starts with,
// gives kUnknownError.
const char* ResultCode(int32_t r) {
    static const char* const codes[] = {"kLoadGood",         "kLoadTooManyModulationValues", "kLoadUnknownValues",
                                        "kLoadStringsError", "kLoadDataError",               "kLoadNewerVersion",
                                        "kNoSpaceLeft"};
    return (r >= 0 && r <= 6) ? codes[r] : "kUnknownError";
}

}  // namespace

namespace {
// A function-local static is initialised on first use, so the slot works whatever the order in
// which other static objects are set up. It is atomic so that setting it on one thread and reading
// it on another is no data race.
std::atomic<ComponentReader>& TheComponentReaderSlot() {
    static std::atomic<ComponentReader> reader{nullptr};
    return reader;
}
ComponentReader TheComponentReader() { return TheComponentReaderSlot().load(); }
}  // namespace

// The bindings load the slot at each call, so a new reader also serves states that are already
// bound. While it is null, handing over a component other than nil raises an error.
void SetComponentReader(ComponentReader reader) { TheComponentReaderSlot().store(reader); }

namespace {
// Null until a pusher is set; getImageForTypeName then gives nil instead of an image.
std::atomic<ThumbnailPusher>& TheThumbnailPusher() {
    static std::atomic<ThumbnailPusher> pusher{nullptr};
    return pusher;
}
}  // namespace

void SetThumbnailPusher(ThumbnailPusher pusher) { TheThumbnailPusher().store(pusher); }

// Adds a module as one undoable operation and reports through both strings as well as the return
// value. A true return does not by itself mean a clean load: results 1 to 5 return true with a
// message, so callers must look at resultCode too. False comes from a patch without room, an
// exception, or result 6. startMoving overrides position, and a negative position means any rack.
bool CreateNewModuleInDocument(Document* document, const std::string& typeName, int position, bool startMoving,
                               std::string* resultCode, std::string* message) {
    *resultCode = "kUnknownError";
    message->clear();
    // Asked before the operation begins, so a refused add leaves no undo step to cancel.
    if (!PatchHasRoomFor(document->GetSynthState(), *document->GetModuleFactory(), typeName, message)) {
        *resultCode = ResultCode(6);
        return false;
    }
    QuorvelanderGUI::DocumentRacks& racks = document->GetRackSystem();
    // Passed to CreateModule by address; if that leaves it alone, -1 is reported as kUnknownError.
    int32_t result = -1;
    // True while an operation is open that the outer catch has to cancel. It is set only after
    // UserModuleOperationBegin has returned, so a begin that throws is not followed by a cancel.
    bool opened = false;
    try {
        racks.UserModuleOperationBegin("Add " + document->GetModuleFactory()->GetNiceNameForTypeName(typeName));
        opened = true;
        const int rack = startMoving ? QuorvelanderGUI::DocumentRacks::kApartRack : position < 0 ? QuorvelanderGUI::DocumentRacks::kAnyRack : position;
        Module* module = document->CreateModule(typeName, rack, -1, nullptr, &result);
        if (!startMoving) {
            opened = false;   // ended or cancelled below, whatever happens there
            if (!module) {
                // Without a module there is nothing to record, so the step is dropped rather than
                // ended.
                racks.UserModuleOperationCancel();
            } else {
                try {
                    racks.UserModuleOperationEnd();
                } catch (...) {
                    // The step that would undo the add could not be recorded: the module goes
                    // again, so that the add is whole or not at all.
                    if (QuorvelanderGUI::DocumentPanel* panel = racks.GetPanelForModule(module))
                        racks.DeleteModule(panel, false);
                    // Goes on to the outer catch, which turns it into a false return. As opened is
                    // already false, the operation is not cancelled there.
                    throw;
                }
                try {
                    document->ScrollModuleIntoView(module);
                } catch (...) {
                    // The module is added whole; only the view did not move to it.
                }
            }
        } else if (module) {
            // When the user drags the new module into place, the operation outlives this function:
            // the completion ends it with true when the module was placed, or cancels it with
            // false.
            QuorvelanderGUI::DocumentPanel* panel = racks.GetPanelForModule(module);
            // The completion belongs to the mover of these racks, which dies with them.
            if (racks.StartMovingNewPanel(panel, [&racks](bool done) {
                    if (done)
                        racks.UserModuleOperationEnd();
                    else
                        racks.UserModuleOperationCancel();
                })) {
                // The completion now has to close the operation, so the catch below must leave it
                // alone.
                opened = false;
            } else {
                std::fprintf(stderr, "CreateNewModuleInDocument error: could not get ModuleMover instance.\n");
                // Nobody can place the panel, so the module is removed before its operation is
                // cancelled. opened is still true here, so if the removal throws, the catch
                // cancels the operation.
                racks.DeleteModule(panel, false);
                racks.UserModuleOperationCancel();
                opened = false;
            }
        } else {
            racks.UserModuleOperationCancel();
            opened = false;
        }
    } catch (...) {
        // Covers what threw between the begin and the point where the operation was closed or
        // handed to the mover.
        if (opened) racks.UserModuleOperationCancel();
        *resultCode = "kUnknownError";
        *message = "Could not create module of type " + typeName;
        return false;
    }
    *resultCode = ResultCode(result);
    if (result == 0) {
        // Drops any text the room check may have written to message.
        message->clear();
        return true;
    }
    // These are the load results from kLoadTooManyModulationValues to kLoadNewerVersion. The text
    // is the same for all five, so only resultCode tells them apart.
    if (result >= 1 && result <= 5) {
        *message = "Unexpected error in CreateNewModule.";
        return true;
    }
    // The same code as for the refusal before creation, so scripts can treat both cases alike.
    if (result == 6) {
        *message = "Sorry, there is not enough space remaining for this module.";
        return false;
    }
    *message = "Unknown error in CreateNewModule.";
    return true;
}

// Binds a state once: a global flag in the state itself makes later calls return at once. The
// lambdas keep the raw synth pointer, so the synth must outlive every script call into this state.
// Standard exceptions are printed to stderr and not passed on, so the caller gets no sign of a
// failed binding.
void InitLuaBindings(lua_State* L, Synth* synth) {
    // A global that was never set reads as nil, which converts to false, so a fresh state goes on
    // to be bound.
    lua_getglobal(L, "__quorvelander_lua_bindings_initialized");
    const bool done = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (done) return;
    try {
        ModuleFactory* factory = &ModuleFactory::GetInstance();
        Binding(L)
            .beginModule("quorvelanderSynth")
            .addConstant("kInitialWireAlpha", 0.5)
            .addProperty("undoRedoManager", [synth]() { return static_cast<UndoRedoManager*>(synth); })
            .addFunction("setRackContainerComponent",
                         [synth](lua_State* L2, const LuaRef& component) {
                             // Stays null when the script passes nil, which is how a script takes
                             // the container away again.
                             void* container = nullptr;
                             if (!component.IsNil()) {
                                 ComponentReader reader = TheComponentReader();
                                 if (!reader) throw std::runtime_error("No GUI is associated to this Lua state.");
                                 component.Push(L2);
                                 // The reader gets an absolute stack index, which stays valid even
                                 // if it pushes values of its own.
                                 container = reader(L2, lua_gettop(L2));
                                 lua_pop(L2, 1);
                             }
                             synth->SetRackContainer(container);
                         })
            .addFunction("setSpecialModuleContainerComponent",
                         [synth](lua_State* L2, const std::string& name, const LuaRef& component) {
                             // Same steps as for the rack container, but the pointer is filed
                             // under the given name; nil sets null for that name.
                             void* container = nullptr;
                             if (!component.IsNil()) {
                                 ComponentReader reader = TheComponentReader();
                                 if (!reader) throw std::runtime_error("No GUI is associated to this Lua state.");
                                 component.Push(L2);
                                 container = reader(L2, lua_gettop(L2));
                                 lua_pop(L2, 1);
                             }
                             synth->SetSpecialPanelContainer(name, container);
                         })
            .addFunction("getSpecialModuleGUI",
                         [synth](const std::string& name) -> std::optional<double> {
                             // Having no running document and having no GUI under this name both
                             // give nil.
                             Document* d = synth->GetRunningDocument();
                             if (d && d->GetSpecialModuleGUI(name))
                                 throw std::runtime_error("No GUI is associated to this Lua state.");
                             return std::nullopt;
                         })
            .addFunction("setGlobalMidiSettings",
                         [synth](lua_State* L2, const LuaRef& table) { SetGlobalMidiSettingsFromLua(synth, L2, table); })
            .addFunction("setCpuTimeSaverMode",
                         [synth](const std::string& name) { SetCpuTimeSaverModeFromLua(synth, name); })
            .addFunction("setUserParameterLoadingEnabled",
                         [synth](bool enabled) { return synth->SetUserParameterLoadingEnabled(enabled); })
            .addFunction("userWantsReload", [synth]() { return synth->UserWantsReload(); })
            // true; false (not now: a step is being recorded); or false and why the patch keeps
            // its voices (the switch is back at them).
            .addFunction("rebuildRunningPatch",
                         [synth]() {
                             std::string refusal;
                             const bool rebuilt = synth->RebuildRunningPatch(&refusal);
                             // An empty refusal becomes nil because an empty string counts as true
                             // in Lua; scripts can test the second result directly.
                             return std::make_tuple(rebuilt, refusal.empty() ? std::nullopt
                                                                             : std::optional<std::string>(refusal));
                         })
            .beginModule("moduleFactory")
            .addFunction("getCategories", [factory]() { return factory->GetCategories(); })
            .addFunction("getCollections", [factory]() { return factory->GetCollections(); })
            .addFunction("getTypeNamesForCategory",
                         [factory](const std::string& c) { return factory->GetTypeNamesForCategory(c); })
            .addFunction("getTypeNamesForCollection",
                         [factory](const std::string& c) { return factory->GetTypeNamesForCollection(c); })
            .addFunction("getNiceNameForTypeName",
                         [factory](const std::string& t) { return factory->GetNiceNameForTypeName(t); })
            .addFunction("getImageForTypeName",
                         [factory](lua_State* L2, const std::string& t) {
                             // The shared pointer keeps the image alive at least until the pusher
                             // has returned.
                             std::shared_ptr<void> image = factory->GetImageForTypeName(t);
                             ThumbnailPusher pusher = TheThumbnailPusher().load();
                             if (image && pusher)
                                 pusher(L2, image);
                             else
                                 lua_pushnil(L2);
                             // Announces one result already on the stack, so the pusher must push
                             // exactly one value, as the nil branch does.
                             return kiv::lua::Pushed{1};
                         })
            .endModule()
            .beginClass<Document>("QuorvelanderDocument")
            .addMethod("Serialize", [](Document* d) { return d->SerializeToString(); })
            .addMethod("CreateNewModule",
                       [](Document* d, const std::string& type, std::optional<int> position,
                          std::optional<bool> startMoving) {
                           std::string code, message;
                           // A script may leave out both arguments: position then becomes -1,
                           // meaning any rack, and the module is placed without being moved by the
                           // user. Scripts get three results: success, code and message.
                           bool ok = CreateNewModuleInDocument(d, type, position.value_or(-1),
                                                               startMoving.value_or(false), &code, &message);
                           return std::make_tuple(ok, code, message);
                       })
            .addMethod("CheckIfControlChanged", [](Document* d) { return d->CheckIfControlChanged(); })
            // The saved strings of a fixed module of the top rack (e.g. the Keyboard's chosen
            // sources); an empty table when the patch has no such module.
            .addMethod("GetFixedModuleStrings",
                       [](Document* d, const std::string& type, lua_State* L2) {
                           std::unordered_map<std::string, std::string> strings;
                           // Voice 0 speaks for the whole module; the setter below gives the same
                           // strings to all voices.
                           if (Quorvelander::Module* m = d->FindTopRackModule(type)) m->GetVoice(0)->SaveStrings(strings);
                           lua_createtable(L2, 0, int(strings.size()));
                           for (const auto& [key, value] : strings) {
                               // Pushed with its length, so a value with zero bytes inside arrives
                               // whole. The key goes through c_str() and would end at its first
                               // zero byte.
                               lua_pushlstring(L2, value.data(), value.size());
                               lua_setfield(L2, -2, key.c_str());
                           }
                           return kiv::lua::Pushed{1};
                       })
            // Hands the strings of the table to every voice of that fixed module, as a patch load
            // does; false when there is no such module or it refused a value.
            .addMethod("SetFixedModuleStrings",
                       [](Document* d, const std::string& type, lua_State* L2) {
                           // Index 3 is the script's table: the document is argument 1 and the
                           // type name argument 2.
                           if (!lua_istable(L2, 3))
                               throw kiv::lua::ArgumentError(3, std::string("table expected, got ") + luaL_typename(L2, 3));
                           std::unordered_map<std::string, std::string> strings;
                           lua_pushnil(L2);
                           while (lua_next(L2, 3) != 0) {
                               // The key is tested with lua_type, not lua_isstring, because
                               // lua_tostring would turn a number key into a string in place and
                               // confuse lua_next. Entries with other keys are skipped. Values may
                               // be numbers: 5 is passed on as "5".
                               if (lua_type(L2, -2) == LUA_TSTRING && lua_isstring(L2, -1)) {
                                   size_t n = 0;
                                   const char* v = lua_tolstring(L2, -1, &n);
                                   strings[lua_tostring(L2, -2)] = std::string(v, n);
                               }
                               // Removes the value but leaves the key, from which lua_next finds
                               // the following entry.
                               lua_pop(L2, 1);
                           }
                           Quorvelander::Module* m = d->FindTopRackModule(type);
                           if (m == nullptr) return false;
                           bool ok = true;
                           // LoadStrings stands before && ok so that each voice is called even
                           // after an earlier one refused. The other way round, the first refusal
                           // would leave the remaining voices with their old strings.
                           for (Quorvelander::Module* voice : m->GetVoiceList()) ok = voice->LoadStrings(strings) && ok;
                           return ok;
                       })
            // The messages of the patch's load, in order, as {kind = number, text = string}.
            .addMethod("GetPatchName", [](Document* d) { return d->GetPatchName(); })
            .addMethod("SetPatchName", [](Document* d, const std::string& name) { d->SetPatchName(name); })
            .addMethod("GetMessages",
                       [](Document* d, lua_State* L) {
                           const std::vector<Document::Message>& messages = d->GetMessages();
                           lua_createtable(L, int(messages.size()), 0);
                           for (size_t i = 0; i < messages.size(); ++i) {
                               lua_createtable(L, 0, 2);
                               lua_pushinteger(L, lua_Integer(messages[i].kind));
                               lua_setfield(L, -2, "kind");
                               lua_pushlstring(L, messages[i].text.data(), messages[i].text.size());
                               lua_setfield(L, -2, "text");
                               // Lua arrays start at 1, so message 0 goes to index 1. The call
                               // also pops the entry, leaving the result table on top for the next
                               // round.
                               lua_rawseti(L, -2, int(i + 1));
                           }
                           return kiv::lua::Pushed{1};
                       })
            .endClass()
            .addFunction("getRunningDocument", [synth]() { return synth->GetRunningDocument(); })
            .endModule();
        // Set last, so a binding that threw on the way leaves the flag unset and the next call
        // tries again.
        lua_pushboolean(L, 1);
        lua_setglobal(L, "__quorvelander_lua_bindings_initialized");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception calling Lua from Quorvelander::InitLuaBindings(): %s\n", e.what());
    }
}

// Registers the class behind the undoRedoManager property. No synth is captured: each method works
// on the manager the script calls it on.
void LuaBindUndoRedo(lua_State* L) {
    Binding(L)
        .beginClass<UndoRedoManager>("UndoRedoManager")
        .addMethod("Undo", [](UndoRedoManager* m) { return m->Undo(); })
        .addMethod("Redo", [](UndoRedoManager* m) { return m->Redo(); })
        .addMethod("GetRefusal", [](UndoRedoManager* m) { return m->GetRefusal(); })
        .addMethod("UndoNeedsToStopAudio", [](UndoRedoManager* m) { return m->UndoNeedsToStopAudio(); })
        .addMethod("RedoNeedsToStopAudio", [](UndoRedoManager* m) { return m->RedoNeedsToStopAudio(); })
        .addMethod("ClearUndoStack", [](UndoRedoManager* m) { m->ClearUndoStack(); })
        .addMethod("MarkClean", [](UndoRedoManager* m) { m->MarkClean(); })
        .addMethod("IsClean", [](UndoRedoManager* m) { return m->IsClean(); })
        .addMethod("GetUndoItemList", [](UndoRedoManager* m) { return m->GetUndoItemList(); })
        .addMethod("GetRedoItemList", [](UndoRedoManager* m) { return m->GetRedoItemList(); })
        .addMethod("HasUndoItems", [](UndoRedoManager* m) { return m->HasUndoItems(); })
        .addMethod("HasRedoItems", [](UndoRedoManager* m) { return m->HasRedoItems(); })
        .addMethod("BeginFullPatchCommand",
                   [](UndoRedoManager* m, std::optional<std::string> d) { m->BeginFullPatchCommand(d.value_or("")); })
        .addMethod("FinalizeFullPatchCommand",
                   [](UndoRedoManager* m, std::optional<std::string> d, std::optional<std::string> data) {
                       // Arguments left out arrive as empty strings, so the manager cannot tell
                       // them from empty ones given on purpose.
                       m->FinalizeFullPatchCommand(d.value_or(""), data.value_or(""));
                   })
        .addMethod("CancelFullPatchCommand", [](UndoRedoManager* m) { m->CancelFullPatchCommand(); })
        .addMethod("SetUndoRedoStackListener",
                   [](UndoRedoManager* m, lua_State* L2, const LuaRef& fn) {
                       if (fn.IsNil()) {
                           // Passing nil is how a script takes its listener off again.
                           m->SetUndoRedoStackListener(nullptr);
                           return;
                       }
                       // Checked before anything is stored, so a wrong argument leaves the earlier
                       // listener in place. The manager is argument 1, the listener argument 2.
                       if (!fn.IsFunction()) throw kiv::lua::ArgumentError(2, "function or nil expected");
                       // The lock is captured with the function because the listener may be called
                       // later by native code that does not hold it.
                       kiv::Lock lock = LuaGetLock(L2);
                       LuaRef held = fn;
                       // The stacks change inside engine code (a patch load, an undo called from
                       // a script or a native caller): a failing listener is the scripts' fault
                       // and is reported, never thrown into that code.
                       m->SetUndoRedoStackListener([lock, held]() noexcept {
                           std::string error;
                           // Taken at each call, since running the function uses the Lua state.
                           // The listener is noexcept, so an exception escaping from here would
                           // end the process; a failed call is therefore returned as text.
                           kiv::ScopedLock guard(lock);
                           if (!held.Call(&error)) {
                               std::printf("Error calling the undo stack listener: %s\n", error.c_str());
                               // Flushed at once, because stdout may be buffered and the message
                               // would otherwise appear late.
                               std::fflush(stdout);
                           }
                       });
                   })
        .endClass();
}

// Installs two static hooks on Synth, so they serve all synths rather than one. Both get the Lua
// state as void*, and it must really be a lua_State pointer, as the casts check nothing.
void InstallEngineLuaHandOver() {
    Synth::SetLuaHandOver([](Synth* synth, void* state) -> kiv::Lock {
        auto* L = static_cast<lua_State*>(state);
        kiv::Lock lock = LuaGetLock(L);
        // Held while the bindings are registered, so no other thread that respects the lock runs
        // in the state meanwhile. The lock is then returned to the engine, which can pass it to
        // later calls such as the one below.
        kiv::ScopedLock guard(lock);
        InitLuaBindings(L, synth);
        return lock;
    });
    Synth::SetShowModulesPanelCall([](void* state, kiv::Lock lock, int value) {
        auto* L = static_cast<lua_State*>(state);
        std::string error;
        bool ok;
        {
            kiv::ScopedLock guard(lock);
            // Looked up afresh at each call, so scripts may define or replace the callback at any
            // time.
            lua_getglobal(L, "callbacks");
            if (lua_istable(L, -1)) {
                lua_getfield(L, -1, "quorvelanderShowModulesPanel");
                // Takes out the callbacks table and leaves the function alone below its argument,
                // as a protected call needs. If the field is nil, the call fails and the error is
                // thrown below.
                lua_remove(L, -2);
                lua_pushinteger(L, value);
                ok = kiv::lua::PCallWithTraceback(L, 1, 0, &error);
            } else {
                // A state without a callbacks table is no error: the request is ignored.
                lua_pop(L, 1);
                ok = true;
            }
        }
        // Thrown after the guarded block has ended, so the lock taken there is already released.
        // That is why error and ok are declared outside the block.
        if (!ok) throw std::runtime_error(error);
    });
}

}  // namespace Quorvelander

// Builds the global table look with its subtables colors, sizes and fonts. Each beginModule needs
// its own endModule, and the last one closes look itself.
void LuaBindLook(lua_State* L) {
    struct Colour {
        const char* key;
        // A double, because a value such as 0xFFFFFFFF (4294967295) does not fit a signed 32-bit
        // integer, while a double holds it exactly.
        double value;
    };
    static const Colour colours[] = {
        {"darkScrollbarThumb", 0x3D78ACFF},   {"darkSelection", 0x3D78ACFF},         {"darkTextEditorText", 0xDDDDDDFF},
        {"darkTreeViewBackground", 0x3F4141FF}, {"darkTreeViewText", 0xDFDFDFFF},    {"darkTreeViewSelectedText", 0xFFFFFFFF},
        {"rackScrollbarThumb", 0x3D78ACFF},   {"rackScrollbarBackground", 0x2D2D2DFF}, {"tooltipBubbleBackground", 0x181817FF},
        {"tooltipBubbleBorder", 0xD1D1CDFF},  {"tooltipBubbleText", 0xD1D1CDFF},     {"dropDownMenuBackground", 0x3B3D3EFF},
        {"dropDownMenuText", 0xDFDFDFFF},     {"dropDownMenuSelection", 0x3D78ACFF},
    };
    // Kept in a variable, unlike the single chains above, because the loop has to add the colours
    // while the colors subtable is still open.
    kiv::lua::Binding b(L);
    b.beginModule("look").beginModule("colors");
    for (const Colour& c : colours) b.addConstant(c.key, c.value);
    b.endModule()
        .beginModule("sizes")
        .addConstant("textEditorFontPoints", 12)
        .addConstant("treeViewItemFontPoints", 12)
        .addConstant("treeViewSectionFontPoints", 12)
        .addConstant("tooltipBubbleFontPoints", 10)
        .addConstant("dropDownMenuFontPoints", 12)
        .addConstant("scrollbarWidth", 10)
        .endModule()
        .beginModule("fonts")
        .addConstant("textEditor", "Roboto-Droid-Regular.ttf")
        .addConstant("treeViewItem", "Roboto-Droid-Regular.ttf")
        .addConstant("treeViewSection", "Roboto-Droid-Medium.ttf")
        .addConstant("moduleDisplay", "Roboto-Droid-Medium.ttf")
        .addConstant("tooltipBubble", "Roboto-Bold.ttf")
        .addConstant("dropDownMenuFont", "Roboto-Droid-Medium.ttf")
        .endModule()
        .endModule();
}
