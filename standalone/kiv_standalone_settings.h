// The standalone's settings file "Standalone Settings.json": its content in memory, where it
// lives, and reading and writing it. Reading never throws and says on stderr (through the
// stream given) why a file was not used; the defaults then stand for the whole file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kiv::standalone {

/** The one format version the program reads and writes. */
constexpr const char* kSettingsVersion = "0.0.1";
/** The MIDI channels a channel filter can name, 1 to this; 0 lets every channel through. */
constexpr int32_t kMidiChannelCount = 16;
/** Name of the settings file in the product folder's "Settings" folder. */
constexpr const char* kSettingsFileName = "Standalone Settings.json";

/** The file's content. Defaults: empty names, every number 0, no remembered MIDI inputs. */
struct StandaloneSettings {
    std::string audioDeviceType;   // driver family as the device manager names it
    std::string audioOutput;       // output device within that family
    int32_t outputChannelIndex = 0;   // 0 = channels 1/2, 1 = 3/4, ...; -1 written for none active
    double sampleRate = 0.0;       // Hz; 0 = none chosen
    int32_t bufferSize = 0;        // samples; 0 = none chosen
    int32_t midiChannel = 0;       // 0 = all channels, 1-16 = that channel only
    std::vector<std::pair<std::string, bool>> midiInputs;   // remembered inputs, ascending names

    bool operator==(const StandaloneSettings& other) const;
};

/** "<$XDG_CONFIG_HOME or ~/.config>/Velkor Audio Works/Quorvelander DT-5" (the home folder from
 *  the password database when $HOME is not set); empty when no home folder is known. */
std::string GetProductDataFolder();
/** The settings file of the product folder; empty for an empty folder. */
std::string SettingsFilePath(const std::string& productFolder);

/** What reading found at the settings file's path, which tells what a save may do there. */
enum class SettingsFileFound {
    kNoFile,      ///< nothing there (or a folder in its place): the first start; a save makes the file
    kRead,        ///< a file was read, sound or not; a save writes a sound one over it
    kUnreadable,  ///< a file that could not be read whole (no permission, not a regular file, too
                  ///< large, a read error): a save keeps it as it is
};

/** Reads the file: defaults without a word when there is none (or a folder stands there),
 *  defaults and one line "Error in standalone settings : <reason>" on errors when it is not sound
 *  or cannot be read (no permission, not a regular file, too large, a read error). What was
 *  found goes to *found when given. */
StandaloneSettings ReadSettingsFile(const std::string& path, std::ostream& errors, SettingsFileFound* found = nullptr);

/** The file's text: members in name order, 4-space indent, one line feed at the end. */
std::string SettingsText(const StandaloneSettings& settings);

/** Writes the text as a whole-file save does (kiv::WriteFileAtomically: a temporary file of a
 *  unique name renamed over the file where that keeps what the file was), so a failed write leaves
 *  the old file whole and two programs saving at once never collide; makes the missing folders.
 *  False, with the reason in *error, when it could not. */
bool WriteSettingsFile(const std::string& path, const std::string& text, std::string* error);

/** Whether a save of the settings file could happen: its folder made (the missing folders are
 *  made now) and a new file possible there, as a save makes one beside the file, or else the file
 *  there writable in place. False, with the reason in *why, when not (a read-only home folder). */
bool SettingsFileWritable(const std::string& path, std::string* why);

}  // namespace kiv::standalone
