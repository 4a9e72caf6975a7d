// The settings file: where it lives, what each kind of file gives and says, the written form, and
// writing where it cannot be written.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "standalone/kiv_standalone_settings.h"
#include "tests/standalone/standalone_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace standalonetest {
namespace {

using kiv::standalone::ReadSettingsFile;
using kiv::standalone::SettingsText;
using kiv::standalone::StandaloneSettings;
using kiv::standalone::WriteSettingsFile;

// Error checks compare against this prefix plus the message. ReadSettingsFile also ends each
// message with a newline, so a reader that prints two messages, or leaves out the newline, fails
// the exact comparisons.
const std::string kPrefix = "Error in standalone settings : ";

// Pastes raw JSON without checking it, so tests can pass in broken values. The audio argument is a
// whole JSON value, and rest is either empty or starts with its own comma: Fixture("{}", ",
// \"midi\": {}") gives {"version": "0.0.1", "audio": {}, "midi": {}}.
std::string Fixture(const std::string& audio, const std::string& rest) {
    return "{\"version\": \"0.0.1\", \"audio\": " + audio + rest + "}";
}
// Has to agree with the audio fields set in Sound(). Change one without the other and the rows
// that expect Sound() fail.
const std::string kAudio =
    R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 48000.0, "buffer_size": 512, "output_channel_index": 1})";

// The settings expected from kAudio with MIDI channel 10 and two inputs. The fixtures name Pads
// before Keys and must still compare equal to this, so the order of inputs in the file does not
// count.
StandaloneSettings Sound() {
    StandaloneSettings s;
    s.audioDeviceType = "JACK";
    s.audioOutput = "system";
    s.sampleRate = 48000.0;
    s.bufferSize = 512;
    s.outputChannelIndex = 1;
    s.midiChannel = 10;
    s.midiInputs = {{"Keys", true}, {"Pads", false}};
    return s;
}

// The settings live in the user's configuration folder: $XDG_CONFIG_HOME when it is absolute,
// else ".config" in the home folder. Started with neither variable (a service, a stripped
// environment), the program takes the home folder the password database names, never "/".
TEST(StandaloneSettingsFile, LivesInTheUsersConfigurationFolderEvenWithoutHome) {
    passwd entry{};
    passwd* found = nullptr;
    // The strings that entry points to are stored in this buffer, so it must outlive the copy of
    // pw_dir into home.
    char buffer[16384];
    ASSERT_EQ(getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found), 0);
    // getpwuid_r also returns 0 when the user has no entry and reports that only through a null
    // result, so this needs its own check.
    ASSERT_NE(found, nullptr);
    const std::string home = found->pw_dir;
    // With start position 0, rfind can match only at the front, which makes this a test that the
    // home folder is an absolute path.
    ASSERT_EQ(home.rfind('/', 0), 0u);
    struct Case {
        const char* name;
        const char* config;   // $XDG_CONFIG_HOME, or null for none
        const char* home;     // $HOME, or null for none
        std::string folder;   // the configuration folder then
    };
    // A relative or empty variable counts as not set, and the next source is tried. With HOME set
    // to "home" and no XDG_CONFIG_HOME, the password database's folder is used, giving home +
    // "/.config".
    const Case cases[] = {
        {"configuration folder named", "/x/config", "/x/home", "/x/config"},
        {"home named", nullptr, "/x/home", "/x/home/.config"},
        {"relative configuration folder", "config", "/x/home", "/x/home/.config"},
        {"neither named", nullptr, nullptr, home + "/.config"},
        {"both empty", "", "", home + "/.config"},
        {"relative home", nullptr, "home", home + "/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnvVar config("XDG_CONFIG_HOME", c.config);
        testsupport::ScopedEnvVar homeVariable("HOME", c.home);
        // The path is asked for anew in each pass, after both variables are set. The cases expect
        // different folders, so a path remembered from the first call would fail here.
        EXPECT_EQ(kiv::standalone::SettingsFilePath(kiv::standalone::GetProductDataFolder()),
                  c.folder + "/Velkor Audio Works/Quorvelander DT-5/Settings/Standalone Settings.json");
    }
}

TEST(StandaloneSettingsFile, ReadsEachKindOfFileAsItShould) {
    struct Row {
        const char* what;
        // Only tells whether a file is written at all. The bytes come from text, so the "empty"
        // row has a non-null content with an empty text and yields a parsing error, unlike "no
        // file".
        const char* content;   // null: no file at all
        std::string text;
        std::string message;   // "" for none
        StandaloneSettings expected;
    };
    const StandaloneSettings defaults;
    // A file without "midi_channel" is accepted without a message and leaves the channel at 0,
    // with the audio values and MIDI inputs still read.
    StandaloneSettings noChannel = Sound();
    noChannel.midiChannel = 0;
    // Reading the MIDI inputs stops at the first member that is not a boolean. From A: true, B: 3,
    // C: false only A is kept; C is dropped although it is valid, while the audio values and
    // channel 10 stay.
    StandaloneSettings firstMidiOnly = Sound();
    firstMidiOnly.midiInputs = {{"A", true}};
    // A saved pair index of -1 is read as 0 without a message. That row's file also has no
    // "midi_channel" and an empty "midi" object, hence channel 0 and no inputs.
    StandaloneSettings pairMinusOne = Sound();
    pairMinusOne.outputChannelIndex = 0;
    pairMinusOne.midiInputs = {};
    pairMinusOne.midiChannel = 0;
    const std::string sound = Fixture(kAudio, R"(, "midi_channel": 10, "midi": {"Pads": false, "Keys": true})");
    // The messages also fix the order of the checks: the row with a number as version lacks
    // "audio" too, yet the version is what gets reported. Most faults discard everything, as in
    // "no midi", where valid audio values and channel 10 still give the defaults. Only a bad
    // member inside "midi" keeps what was read before it.
    const Row rows[] = {
        {"no file", nullptr, "", "", defaults},
        {"a sound file", "", sound, "", Sound()},
        {"with a byte-order mark", "", "\xEF\xBB\xBF" + sound, "", Sound()},
        {"not JSON", "", "{", "Parsing error.", defaults},
        {"empty", "", "", "Parsing error.", defaults},
        {"text after the document", "", sound + " x", "Parsing error.", defaults},
        {"no version", "", R"({"audio": {}, "midi": {}})", "No version.", defaults},
        {"another version", "", R"({"version": "0.0.2", "audio": {}, "midi": {}})", "Wrong settings version.", defaults},
        {"a number as version", "", R"({"version": 1, "midi": {}})", "Wrong settings version.", defaults},
        {"no audio", "", R"({"version": "0.0.1", "midi": {}})", "No audio settings.", defaults},
        {"audio value missing", "", Fixture(R"({"audio_device": "JACK", "audio_output": "x", "sampling_rate": 1})", R"(, "midi": {})"),
         "Wrong audio settings.", defaults},
        {"audio value of a wrong type", "",
         Fixture(R"({"audio_device": 3, "audio_output": "x", "sampling_rate": 1, "buffer_size": 1})", R"(, "midi": {})"),
         "Wrong audio setting value.", defaults},
        {"a buffer size beyond 32 bits", "",
         Fixture(R"({"audio_device": "JACK", "audio_output": "x", "sampling_rate": 1, "buffer_size": 1e300})", R"(, "midi": {})"),
         "Wrong audio setting value.", defaults},
        {"a negative sample rate", "",
         Fixture(R"({"audio_device": "JACK", "audio_output": "x", "sampling_rate": -44100, "buffer_size": 1})", R"(, "midi": {})"),
         "Wrong audio setting value.", defaults},
        {"audio as a list", "", R"({"version": "0.0.1", "audio": [1], "midi": {}})", "Wrong audio settings.", defaults},
        {"not an object", "", "[1, 2]", "Wrong settings format.", defaults},
        {"no midi", "", Fixture(kAudio, R"(, "midi_channel": 10)"), "No midi settings.", defaults},
        {"midi as a list", "", Fixture(kAudio, R"(, "midi": [true])"), "Wrong midi settings.", defaults},
        {"a midi channel of text", "", Fixture(kAudio, R"(, "midi_channel": "10", "midi": {})"), "Wrong midi channel.",
         defaults},
        {"no midi channel", "", Fixture(kAudio, R"(, "midi": {"Pads": false, "Keys": true})"), "", noChannel},
        {"a non-boolean midi member", "", Fixture(kAudio, R"(, "midi_channel": 10, "midi": {"A": true, "B": 3, "C": false})"),
         "Wrong midi settings.", firstMidiOnly},
        {"pair index -1", "",
         Fixture(R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 48000.0, "buffer_size": 512, "output_channel_index": -1})",
                 R"(, "midi": {})"),
         "", pairMinusOne},
    };
    const juce::File folder = FreshFolder("settings-read");
    // Gives every row a file name of its own, so the row without a file cannot pick up one written
    // for another row.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = folder.getChildFile("case" + juce::String(n++) + ".json").getFullPathName().toStdString();
        if (row.content) {
            // The stream is a temporary that is destroyed at the end of the statement, so the file
            // is flushed and closed before it is read below.
            std::ofstream(path, std::ios::binary) << row.text;
        }
        std::ostringstream errors;
        // Starts at a value that no row expects, so a reader that forgets to set the result fails
        // the check below.
        kiv::standalone::SettingsFileFound found = kiv::standalone::SettingsFileFound::kUnreadable;
        const StandaloneSettings read = ReadSettingsFile(path, errors, &found);
        EXPECT_EQ(errors.str(), row.message.empty() ? "" : kPrefix + row.message + "\n");
        // Compared through EXPECT_TRUE with the written form as the message, so a failure shows
        // the settings that were read as JSON text.
        EXPECT_TRUE(read == row.expected) << SettingsText(read);
        // A file that is not sound is still the program's own to write a sound one over.
        EXPECT_EQ(found, row.content ? kiv::standalone::SettingsFileFound::kRead : kiv::standalone::SettingsFileFound::kNoFile);
    }
    // A folder where the file should be reads as no file.
    std::ostringstream errors;
    kiv::standalone::SettingsFileFound found = kiv::standalone::SettingsFileFound::kUnreadable;
    EXPECT_TRUE(ReadSettingsFile(folder.getFullPathName().toStdString(), errors, &found) == defaults);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(found, kiv::standalone::SettingsFileFound::kNoFile);
}

// Returns the raw content for byte comparisons. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A channel filter no MIDI message can pass (every note ignored) is refused with a message: the
// filter stays open (0), the rest of the file counts, and the program writes 0 back at quit.
TEST(StandaloneSettingsFile, AMidiChannelOutsideZeroToSixteenIsRefusedAndTheRestOfTheFileStays) {
    struct Row {
        const char* value;   // the file's "midi_channel"
        bool refused;
        int32_t channel;     // the channel read
    };
    // Fractions are cut toward zero, not rounded: 16.9 is taken as 16 and -0.5 as 0, both without
    // a message. From 17 up and from -1 down the value is refused and 0 is used. The two 32-bit
    // limits check that extreme values are refused in the same way.
    const Row rows[] = {
        {"0", false, 0},       {"1", false, 1},      {"16", false, 16},    {"16.9", false, 16},
        {"-0.5", false, 0},    {"17", true, 0},      {"99", true, 0},      {"-1", true, 0},
        {"-3", true, 0},       {"2147483647", true, 0}, {"-2147483648", true, 0},
    };
    const juce::File folder = FreshFolder("settings-channel");
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const std::string path = folder.getChildFile("channel" + juce::String(n++) + ".json").getFullPathName().toStdString();
        std::ofstream(path) << Fixture(kAudio, std::string(", \"midi_channel\": ") + row.value +
                                                   R"(, "midi": {"Pads": false, "Keys": true})");
        std::ostringstream errors;
        const StandaloneSettings read = ReadSettingsFile(path, errors);
        EXPECT_EQ(errors.str(), row.refused ? kPrefix + "Wrong midi channel.\n" : "");
        // Only the channel may differ from Sound(), so a refused channel must leave the audio
        // values and MIDI inputs as the file has them.
        StandaloneSettings expected = Sound();
        expected.midiChannel = row.channel;
        EXPECT_TRUE(read == expected) << SettingsText(read);
    }

    // Through the program: the live channel is 0, and 0 is what the next save writes.
    const std::string path = folder.getChildFile("Settings/Standalone Settings.json").getFullPathName().toStdString();
    // An ofstream does not create folders. Without this the write below would fail silently and
    // the program would start with no settings file.
    juce::File(path).getParentDirectory().createDirectory();
    std::ofstream(path) << Fixture(kAudio, R"(, "midi_channel": 99, "midi": {})");
    juce::AudioDeviceManager manager;
    // The manager sets up the system's own device types only while its list is empty. Adding the
    // fake type first keeps the test away from real audio hardware. The manager takes ownership of
    // it.
    manager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
    struct NoMidi : juce::MidiInputCallback {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } midi;
    {
        ::testing::internal::CaptureStderr();
        // The constructor reads the settings file, so the refusal must already be on stderr when
        // it returns, before anything is saved.
        kiv::AudioMidiSetup setup(manager, midi, path);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(kPrefix + "Wrong midi channel.\n"), std::string::npos);
        EXPECT_EQ(setup.GetMidiChannel(), 0);
        setup.SaveSettings();
    }
    std::ostringstream errors;
    // The file held 99. A read without a message shows that the save replaced it with the live
    // value 0 instead of keeping the refused number.
    EXPECT_EQ(ReadSettingsFile(path, errors).midiChannel, 0);
    EXPECT_EQ(errors.str(), "");
    // The comma is part of the search so that the whole number is matched and not just a leading
    // 0. It is there because "version" follows "midi_channel" in the written form.
    EXPECT_NE(FileBytes(path).find("\"midi_channel\": 0,"), std::string::npos) << FileBytes(path);
}

// A settings file that is there but cannot be read is said and gives the defaults at once (a
// FIFO is not waited on, a device or a huge file not read, a file without permission not
// taken for a first start), and the save at quit keeps it as it is: the defaults it gave are
// not written over it.
TEST(StandaloneSettingsFile, AFileThatCannotBeReadIsSaidAndKeptAtQuit) {
    const juce::File folder = FreshFolder("settings-kinds");
    const std::string fifo = folder.getChildFile("fifo.json").getFullPathName().toStdString();
    // A plain open for reading would block here until some process opened the FIFO for writing,
    // and none does. A reader that does not check the file kind first would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder.getChildFile("huge.json").getFullPathName().toStdString();
    std::ofstream(huge) << Fixture(kAudio, "");
    // truncate makes the file longer here: 2 << 20 is 2,097,152 bytes, twice the 1 MiB limit, with
    // the added part reading as zero bytes.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(2) << 20), 0);
    const std::string closed = folder.getChildFile("closed.json").getFullPathName().toStdString();
    std::ofstream(closed) << Fixture(kAudio, R"(, "midi": {})");
    // Mode 0 shuts out the owner but not root, which is why this row has to be read by a user
    // without special rights.
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const struct {
        std::string path;
        bool unprivileged;   // read as a user without special rights ("nobody" when the test is root's)
        std::string said;
    } rows[] = {
        {fifo, false, kPrefix + "Could not read " + fifo + ": not a regular file (a FIFO).\n"},
        {"/dev/zero", false, kPrefix + "Could not read /dev/zero: not a regular file (a character device).\n"},
        {huge, false, kPrefix + "Could not read " + huge + ": larger than the 1 MiB a file may have here.\n"},
        {closed, true, kPrefix + "Could not read " + closed + ": Permission denied.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Kept as a lambda so that the same checks can run either in this process or in the child
        // that has given up its rights.
        auto read = [&] {
            std::ostringstream errors;
            // Starts at the opposite of the expected result, so the reader has to set it to
            // kUnreadable itself.
            kiv::standalone::SettingsFileFound found = kiv::standalone::SettingsFileFound::kRead;
            EXPECT_TRUE(ReadSettingsFile(row.path, errors, &found) == StandaloneSettings());
            EXPECT_EQ(errors.str(), row.said);
            EXPECT_EQ(found, kiv::standalone::SettingsFileFound::kUnreadable);
        };
        if (!row.unprivileged) {
            read();
            continue;
        }
        // Root cannot be regained after setuid to another user, so the rights are dropped in a
        // child and the test process keeps its own.
        const testsupport::ChildEnd end = testsupport::RunInChild([&] {
            constexpr uid_t kNobody = 65534;
            if (::geteuid() == 0) {
                // The order matters: clearing the groups and changing the group both need root, so
                // setuid comes last. A failed step leaves the lambda, so read() never runs with
                // rights it should not have. When the test is not run by root, there is nothing to
                // drop.
                ASSERT_EQ(::setgroups(0, nullptr), 0);
                ASSERT_EQ(::setgid(kNobody), 0);
                ASSERT_EQ(::setuid(kNobody), 0);
            }
            read();
        });
        EXPECT_TRUE(end.exited && end.status == 0) << "the unprivileged read failed its checks (above)";
    }

    // Through the program: a file no one can read whole (the superuser neither) stays byte for
    // byte at quit, and that is said.
    const std::string path = folder.getChildFile("Settings/Standalone Settings.json").getFullPathName().toStdString();
    juce::File(path).getParentDirectory().createDirectory();
    // The huge file is used because its size stops root as well, which the mode of closed.json
    // would not. The rename takes away the old name, so this has to follow the rows above that
    // read it.
    ASSERT_EQ(::rename(huge.c_str(), path.c_str()), 0);
    const std::string before = FileBytes(path);
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
    struct NoMidi : juce::MidiInputCallback {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } midi;
    ::testing::internal::CaptureStderr();
    {
        // The failed read happens in this constructor, and the setup has to remember it until
        // SaveSettings, which then refuses to write.
        kiv::AudioMidiSetup setup(manager, midi, path);
        setup.SaveSettings();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(kPrefix + "Not saved: " + path + " could not be read at start and is kept as it is.\n"),
              std::string::npos)
        << said;
    // EXPECT_TRUE keeps a failure short; EXPECT_EQ would try to print both 2 MiB strings.
    EXPECT_TRUE(FileBytes(path) == before) << "the unreadable file was replaced";
}

// Two programs saving their settings at once, many times: their temporary files never share a
// name, so every save succeeds and the file always reads without a word.
TEST(StandaloneSettingsFile, TwoProgramsSavingAtOnceNeverCollide) {
    constexpr int kSavesEach = 1500;
    const juce::File folder = FreshFolder("settings-race");
    const std::string path = folder.getChildFile("Settings/Standalone Settings.json").getFullPathName().toStdString();
    // Differs from Sound() in one field only, so a read can be matched to exactly one of the two
    // writers.
    StandaloneSettings other = Sound();
    other.audioOutput = "other";
    const std::string texts[2] = {SettingsText(Sound()), SettingsText(other)};
    // The file must exist before the reading loop starts. Otherwise an early read would find no
    // file, return the defaults and be counted as bad.
    ASSERT_TRUE(WriteSettingsFile(path, texts[0], nullptr));
    std::vector<pid_t> children;
    for (const std::string& text : texts) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports only through its exit status and leaves with _exit. A normal return
        // would carry on with the rest of the tests in a second process, and exit would flush
        // output buffers copied from the parent.
        if (child == 0) {
            int failed = 0;
            for (int i = 0; i < kSavesEach; ++i) failed += WriteSettingsFile(path, text, nullptr) ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    int badReads = 0;
    // -1 marks a child that has not been collected yet, so waitpid is not called again for one
    // that has already ended.
    std::vector<int> statuses(children.size(), -1);
    // Keeps reading for as long as a writer is running. WNOHANG makes waitpid return 0 for a
    // running child instead of waiting, so the reads overlap the saves.
    for (size_t ended = 0; ended < children.size();) {
        std::ostringstream errors;
        const StandaloneSettings read = ReadSettingsFile(path, errors);
        // Each read must give one writer's complete settings. A half-written or missing file would
        // show up as a message or as settings equal to neither.
        if (!errors.str().empty() || !(read == Sound() || read == other)) ++badReads;
        for (size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            if (statuses[i] == -1 && ::waitpid(children[i], &status, WNOHANG) == children[i]) {
                statuses[i] = status;
                ++ended;
            }
        }
    }
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    EXPECT_EQ(badReads, 0);
    // Temporary files would be counted too, so 1 means that only the settings file itself is left
    // after 3000 saves.
    EXPECT_EQ(folder.getChildFile("Settings").getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "a temporary file was left";
}

// Pins the exact text: keys in alphabetical order at each level, four spaces of indent, a whole
// sample rate written with ".0", and a newline at the end. Any change to the form has to be made
// here as well.
TEST(StandaloneSettingsFile, WritesOneStableFormThatReadsBack) {
    const std::string text = SettingsText(Sound());
    EXPECT_EQ(text,
              "{\n"
              "    \"audio\": {\n"
              "        \"audio_device\": \"JACK\",\n"
              "        \"audio_output\": \"system\",\n"
              "        \"buffer_size\": 512,\n"
              "        \"output_channel_index\": 1,\n"
              "        \"sampling_rate\": 48000.0\n"
              "    },\n"
              "    \"midi\": {\n"
              "        \"Keys\": true,\n"
              "        \"Pads\": false\n"
              "    },\n"
              "    \"midi_channel\": 10,\n"
              "    \"version\": \"0.0.1\"\n"
              "}\n");
    StandaloneSettings odd;
    odd.sampleRate = 44100.0;
    odd.midiInputs = {{"Ünïcode Keys", true}, {"", false}};
    EXPECT_NE(SettingsText(odd).find("\"sampling_rate\": 44100.0"), std::string::npos);
    EXPECT_NE(SettingsText(odd).find("\"Ünïcode Keys\": true"), std::string::npos);
    // A name that is not UTF-8 (a device may report any bytes) still gives a file that reads.
    odd.midiInputs.push_back({"bad \xFF name", true});
    const juce::File folder = FreshFolder("settings-write");
    const std::string path = folder.getChildFile("Settings/Standalone Settings.json").getFullPathName().toStdString();
    // The test does not create the Settings folder, so this also requires WriteSettingsFile to
    // make it.
    ASSERT_TRUE(WriteSettingsFile(path, SettingsText(odd), nullptr));
    std::ostringstream errors;
    // Only the number of inputs is checked, since a name with an invalid byte need not come back
    // unchanged. The empty name must count as an entry as well.
    EXPECT_EQ(ReadSettingsFile(path, errors).midiInputs.size(), 3u);
    EXPECT_EQ(errors.str(), "");
}

TEST(StandaloneSettingsFile, TwoSavesOfTheProgramGiveTheSameBytesAndABrokenFileIsRewrittenSound) {
    const juce::File folder = FreshFolder("settings-program");
    const std::string path = folder.getChildFile("Settings/Standalone Settings.json").getFullPathName().toStdString();
    juce::File(path).getParentDirectory().createDirectory();
    std::ofstream(path) << R"({"version": "0.0.1", "audio": {"audio_device": "Nowhere", "audio_output": "none",)"
                           R"( "sampling_rate": 1e9, "buffer_size": 99999}, "midi_channel": 3, "midi": {"Gone Keys": true}})";
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
    struct NoMidi : juce::MidiInputCallback {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } midi;
    {
        kiv::AudioMidiSetup setup(manager, midi, path);
        // Asks for no inputs and two outputs, with no saved state, and lets the manager fall back
        // to a default device. The setup already exists at this point, so it can learn of the
        // device being opened.
        manager.initialise(0, 2, nullptr, true);
        // The manager announces device changes through the message queue, so the saved choice has
        // no effect until the queue has been run.
        testsupport::PumpPendingMessages();
        // The device that does not exist left the default one; the choices still apply.
        ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ(setup.GetMidiChannel(), 3);
        setup.SaveSettings();
        const std::string first = FileBytes(path);
        setup.SaveSettings();
        // Nothing changed between the two saves, so the second must not reorder or add anything.
        EXPECT_EQ(FileBytes(path), first);
        // The save records the device type in use, not the unusable "Nowhere" from the file.
        EXPECT_NE(first.find("\"audio_device\": \"Fake\""), std::string::npos) << first;
        EXPECT_NE(first.find("\"Gone Keys\": true"), std::string::npos) << first;   // remembered, absent
    }
    // Not JSON at all: defaults, and the next save writes a sound file again.
    std::ofstream(path, std::ios::trunc) << "\x01\x02 not json";
    {
        ::testing::internal::CaptureStderr();
        // A new setup is needed because the file is read at construction. The earlier one has
        // already gone out of scope.
        kiv::AudioMidiSetup setup(manager, midi, path);
        // (The MIDI device layer may say its own things on stderr too.)
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(kPrefix + "Parsing error.\n"), std::string::npos);
        setup.SaveSettings();
    }
    std::ostringstream errors;
    ReadSettingsFile(path, errors);
    EXPECT_EQ(errors.str(), "");
    manager.closeAudioDevice();
}

TEST(StandaloneSettingsFile, TheSavedChoiceIsPutIntoEffectOnceTheFirstDeviceIsOpen) {
    struct Row {
        const char* what;
        const char* audio;   // the file's "audio" object
        const char* device;  // then open
        double rate;
        int size;
        // A binary number with channel 1 as its last digit. Pair index 0 means channels 1/2 and
        // gives "11"; pair index 1 means channels 3/4 and gives "1100".
        const char* active;  // output channels, highest first
    };
    // Values the file does not settle stay as the default device opened: "Fake 4" at 44100 with
    // 256 samples. For the unlisted output "Gone", only the name falls back to "Fake 4"; the saved
    // 48000 and 128 still apply. With an empty device type the whole choice is dropped, rate and
    // size included.
    const Row rows[] = {
        {"every value", R"({"audio_device": "Fake", "audio_output": "Fake 5", "sampling_rate": 48000.0, "buffer_size": 128, "output_channel_index": 1})",
         "Fake 5", 48000.0, 128, "1100"},
        {"no pair index: channels 1/2", R"({"audio_device": "Fake", "audio_output": "Fake 4", "sampling_rate": 48000.0, "buffer_size": 512})",
         "Fake 4", 48000.0, 512, "11"},
        {"pair -1: channels 1/2", R"({"audio_device": "Fake", "audio_output": "Fake 4", "sampling_rate": 44100, "buffer_size": 128, "output_channel_index": -1})",
         "Fake 4", 44100.0, 128, "11"},
        {"rate and size 0 are left alone", R"({"audio_device": "Fake", "audio_output": "Fake 5", "sampling_rate": 0.0, "buffer_size": 0})",
         "Fake 5", 44100.0, 256, "11"},
        {"no device type saved: the choice is not used", R"({"audio_device": "", "audio_output": "Fake 5", "sampling_rate": 48000.0, "buffer_size": 128})",
         "Fake 4", 44100.0, 256, "11"},
        {"an output the type does not list", R"({"audio_device": "Fake", "audio_output": "Gone", "sampling_rate": 48000.0, "buffer_size": 128})",
         "Fake 4", 48000.0, 128, "11"},
    };
    struct NoMidi : juce::MidiInputCallback {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } midi;
    const juce::File folder = FreshFolder("saved-choice");
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = folder.getChildFile("choice" + juce::String(n++) + ".json").getFullPathName().toStdString();
        std::ofstream(path) << Fixture(row.audio, R"(, "midi": {})");
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
        kiv::AudioMidiSetup setup(manager, midi, path);
        manager.initialise(0, 2, nullptr, true);   // the default device first, as the program opens it
        // The first round delivers the news of the opened device. Putting the choice into effect
        // can change the device again and queue another message, which the second round handles.
        testsupport::PumpPendingMessages();
        testsupport::PumpPendingMessages();
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), row.device);
        EXPECT_EQ(device->getCurrentSampleRate(), row.rate);
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), row.size);
        EXPECT_EQ(device->getActiveOutputChannels().toString(2), row.active);
        // Used once: a later device change by the user stays.
        setup.SetOutputDeviceName("Fake 4");
        // Delivers the news of the user's change. If the saved choice were used again at this
        // point, the rows with "Fake 5" would switch back to it.
        testsupport::PumpPendingMessages();
        EXPECT_EQ(manager.getCurrentAudioDevice()->getName(), "Fake 4");
        manager.closeAudioDevice();
    }
}

TEST(StandaloneSettingsFile, AFileThatCannotBeWrittenIsReportedAndTheOldOneStays) {
    if (::geteuid() == 0) {
        // Root writes into read-only folders; a full device stands in for the failure.
        std::string error;
        // /dev/full is a device and not a folder, so nothing can be created beneath it, even by
        // root.
        EXPECT_FALSE(WriteSettingsFile("/dev/full/Standalone Settings.json", "{}\n", &error));
        EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
    }
    {
        // No home folder known at all: no file, and nothing written in the working folder.
        std::string error;
        EXPECT_FALSE(WriteSettingsFile("", "{}\n", &error));
        EXPECT_EQ(error, "No settings file: the user's home folder is unknown");
        // An empty path with a suffix added would be a relative name, and the file would end up in
        // the working folder.
        EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile(".new").exists());
    }
    // A file made read-only is refused, for the superuser too, and keeps its content.
    const juce::File folder = FreshFolder("settings-readonly");
    const std::string path = folder.getChildFile("Standalone Settings.json").getFullPathName().toStdString();
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0444);
    std::string error;
    // Permission bits do not stop root, and replacing a file by rename needs rights on the folder
    // rather than on the file. The refusal therefore depends on the writer looking at the file's
    // mode itself.
    EXPECT_FALSE(WriteSettingsFile(path, "new\n", &error));
    EXPECT_EQ(error, "Could not write " + path + ": the file is read-only");
    EXPECT_EQ(FileBytes(path), "old");

    // Through the program's save: a line on stderr, and it goes on.
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
    struct NoMidi : juce::MidiInputCallback {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } midi;
    // Nothing can exist below /dev/null, so the start has no settings to keep and the save is
    // really attempted. The setup is built before the capture begins, so the text checked below
    // comes from the save alone.
    kiv::AudioMidiSetup setup(manager, midi, "/dev/null/Settings/Standalone Settings.json");
    ::testing::internal::CaptureStderr();
    setup.SaveSettings();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(kPrefix + "Could not"), std::string::npos) << said;
    EXPECT_NE(said.find("/dev/null/Settings"), std::string::npos) << said;
}

}  // namespace
}  // namespace standalonetest
