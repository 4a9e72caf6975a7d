#include "standalone/kiv_standalone_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kiv_user_folders.h"
#include "platform/kiv_whole_file.h"

namespace kiv::standalone {

namespace {

using Json = nlohmann::json;

constexpr unsigned kSettingsFileMode = 0644;
constexpr const char* kMessagePrefix = "Error in standalone settings : ";

void Report(std::ostream& errors, const char* reason) {
    errors << kMessagePrefix << reason << std::endl;   // one line, flushed
}

// "Absent" in the file's sense: missing, null, or an empty array or object.
bool Absent(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    return (found->is_array() || found->is_object()) && found->empty();
}

// A JSON number as a 32-bit integer (a fraction is truncated); none when it does not fit.
std::optional<int32_t> ToInt32(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const uint64_t v = value.get<uint64_t>();
            if (v > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
            return int32_t(v);
        }
        const int64_t v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
        return int32_t(v);
    }
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        if (!(v >= double(std::numeric_limits<int32_t>::min()) && v <= double(std::numeric_limits<int32_t>::max())))
            return std::nullopt;
        return int32_t(v);
    }
    return std::nullopt;
}

// Settings are a few hundred bytes; a larger file is not one.
constexpr size_t kLargestSettingsFileBytes = size_t(1) << 20;

// The checks of one document, in the order their messages take precedence.
StandaloneSettings Interpret(const Json& root, std::ostream& errors) {
    const StandaloneSettings defaults;
    if (!root.is_object()) {
        Report(errors, "Wrong settings format.");
        return defaults;
    }
    if (Absent(root, "version")) {
        Report(errors, "No version.");
        return defaults;
    }
    const Json& version = root["version"];
    if (!version.is_string() || version.get<std::string>() != kSettingsVersion) {
        Report(errors, "Wrong settings version.");
        return defaults;
    }
    if (Absent(root, "audio")) {
        Report(errors, "No audio settings.");
        return defaults;
    }
    const Json& audio = root["audio"];
    if (!audio.is_object()) {
        Report(errors, "Wrong audio settings.");
        return defaults;
    }
    for (const char* key : {"audio_device", "audio_output", "sampling_rate", "buffer_size"}) {
        const auto found = audio.find(key);
        if (found == audio.end() || found->is_null()) {
            Report(errors, "Wrong audio settings.");
            return defaults;
        }
    }
    const Json& rate = audio["sampling_rate"];
    const std::optional<int32_t> bufferSize = ToInt32(audio["buffer_size"]);
    if (!audio["audio_device"].is_string() || !audio["audio_output"].is_string() || !rate.is_number() ||
        !bufferSize || rate.get<double>() < 0.0) {
        Report(errors, "Wrong audio setting value.");
        return defaults;
    }

    StandaloneSettings settings;
    settings.audioDeviceType = audio["audio_device"].get<std::string>();
    settings.audioOutput = audio["audio_output"].get<std::string>();
    settings.sampleRate = rate.get<double>();
    settings.bufferSize = *bufferSize;
    const auto pair = audio.find("output_channel_index");
    if (pair != audio.end() && pair->is_number()) {
        const std::optional<int32_t> index = ToInt32(*pair);
        settings.outputChannelIndex = index && *index > 0 ? *index : 0;
    }

    const auto channel = root.find("midi_channel");
    if (channel != root.end() && !channel->is_null()) {
        const std::optional<int32_t> value = ToInt32(*channel);
        if (!value) {
            Report(errors, "Wrong midi channel.");
            return defaults;
        }
        // A channel no MIDI message carries would filter out every note, and be written back at
        // quit: the filter stays open and the rest of the file still counts.
        if (*value < 0 || *value > kMidiChannelCount)
            Report(errors, "Wrong midi channel.");
        else
            settings.midiChannel = *value;
    }

    const auto midi = root.find("midi");
    if (midi == root.end() || midi->is_null()) {
        Report(errors, "No midi settings.");
        return defaults;
    }
    if (!midi->is_object()) {
        Report(errors, "Wrong midi settings.");
        return defaults;
    }
    // The object's members come in ascending order of their names.
    for (auto member = midi->begin(); member != midi->end(); ++member) {
        if (!member->is_boolean()) {
            Report(errors, "Wrong midi settings.");
            break;
        }
        settings.midiInputs.emplace_back(member.key(), member->get<bool>());
    }
    return settings;
}

bool MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

bool StandaloneSettings::operator==(const StandaloneSettings& o) const {
    return audioDeviceType == o.audioDeviceType && audioOutput == o.audioOutput &&
           outputChannelIndex == o.outputChannelIndex && sampleRate == o.sampleRate && bufferSize == o.bufferSize &&
           midiChannel == o.midiChannel && midiInputs == o.midiInputs;
}

std::string GetProductDataFolder() {
    const std::string config = UserConfigFolder();
    return config.empty() ? std::string() : config + "/Velkor Audio Works/Quorvelander DT-5";
}

std::string SettingsFilePath(const std::string& productFolder) {
    return productFolder.empty() ? std::string() : productFolder + "/Settings/" + kSettingsFileName;
}

StandaloneSettings ReadSettingsFile(const std::string& path, std::ostream& errors, SettingsFileFound* found) {
    WholeFileRead read = ReadRegularFile(path, kLargestSettingsFileBytes);
    if (!read.Ok()) {
        // No file (or a folder in its place) is the first start; a file that is there but cannot
        // be read is said, and is the user's to mend: the save at quit keeps it.
        struct stat info {};
        const bool noFile = ::stat(path.c_str(), &info) == 0 ? S_ISDIR(info.st_mode) : errno == ENOENT || errno == ENOTDIR;
        if (!noFile) Report(errors, ("Could not read " + read.error + ".").c_str());
        if (found) *found = noFile ? SettingsFileFound::kNoFile : SettingsFileFound::kUnreadable;
        return {};
    }
    if (found) *found = SettingsFileFound::kRead;
    std::string& bytes = read.bytes;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    const Json root = Json::parse(bytes, nullptr, false);
    if (root.is_discarded()) {
        Report(errors, "Parsing error.");
        return {};
    }
    return Interpret(root, errors);
}

std::string SettingsText(const StandaloneSettings& settings) {
    Json midi = Json::object();
    for (const auto& [name, enabled] : settings.midiInputs) midi[name] = enabled;
    Json root = Json::object();
    root["version"] = kSettingsVersion;
    root["audio"] = {
        {"audio_device", settings.audioDeviceType},
        {"audio_output", settings.audioOutput},
        {"sampling_rate", settings.sampleRate},
        {"buffer_size", settings.bufferSize},
        {"output_channel_index", settings.outputChannelIndex},
    };
    root["midi_channel"] = settings.midiChannel;
    root["midi"] = std::move(midi);
    // Names that are not valid UTF-8 (a device may report any bytes) are written with the
    // replacement character rather than failing the whole file.
    return root.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteSettingsFile(const std::string& path, const std::string& text, std::string* error) {
    if (path.empty()) {
        if (error) *error = "No settings file: the user's home folder is unknown";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return false;
    };
    if (!MakeFolders(folder)) return fail("Could not make the folder of");
    const WholeFileWrite written = WriteFileAtomically(path, text, kSettingsFileMode);
    if (!written.Ok()) {
        if (error)
            *error = (written.problem == WholeFileProblem::kCannotReplace ? "Could not replace " : "Could not write ") +
                     written.error;
        return false;
    }
    return true;
}

bool SettingsFileWritable(const std::string& path, std::string* why) {
    if (path.empty()) {
        if (why) *why = "the user's home folder is unknown";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (!MakeFolders(folder)) {
        if (why) *why = "the folder " + folder + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    // A file of a unique name beside the settings file, as a save writes one, gone at once.
    std::string probe = folder + "/.settings-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(name.data());
        return true;
    }
    const int folderError = errno;
    // A folder that takes no new file still lets a save write a file that is there in place.
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file >= 0) {
        ::close(file);
        return true;
    }
    if (why) *why = "nothing can be written in " + folder + " (" + std::strerror(folderError) + ")";
    return false;
}

}  // namespace kiv::standalone
