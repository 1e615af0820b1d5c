/*
 * Checks tapwright's ConfigFile against the behaviour its callers rely on: how KEY=value text is
 * parsed, which file of a search list is read, how unusable files are reported, how the one-line
 * summary of the settings source is worded, and which environment variables may override parsed
 * values. Parser cases run as a table through parse. File cases use a fixture that builds each
 * test's files under a fresh temporary folder and deletes it afterwards. Warnings go to an
 * ostringstream so each test can compare the exact console text, including the empty string when
 * nothing should be printed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/Files.h"
#include "tapwright/config/ConfigFile.h"

namespace {

namespace ConfigFile = tapwright::ConfigFile;
using Values = ConfigFile::Values;

// Each row compares the whole returned map, so a row fails on any extra, missing or altered key,
// not just on the one its name mentions.
TEST(ConfigFileTest, LineSyntax) {
    struct Case {
        const char* name;
        std::string text;
        Values expected;
    };
    // Trace for "later key wins": KEY=a is stored first, then KEY=b replaces it, leaving the
    // single pair KEY -> b.
    const Case cases[] = {
        {"plain", "KEY=value", {{"KEY", "value"}}},
        {"spaces and tabs around key, equals and value", " \tKEY \t=\t value \t", {{"KEY", "value"}}},
        {"ideographic space is trimmed", "\u3000KEY=value\u3000", {{"KEY", "value"}}},
        {"later equals signs stay in the value", "URL=https://x/?a=b=c", {{"URL", "https://x/?a=b=c"}}},
        {"empty value", "MODEL=", {{"MODEL", ""}}},
        {"quotes stay", "KEY=\"quoted\"", {{"KEY", "\"quoted\""}}},
        {"comment lines skipped", "# KEY=1\n  # OTHER=2\nKEY=3", {{"KEY", "3"}}},
        {"hash later on a line is part of the value", "STEPS=5 # five", {{"STEPS", "5 # five"}}},
        {"line without equals and section headers skipped", "[vision]\nnothing here\nKEY=v", {{"KEY", "v"}}},
        {"later key wins", "KEY=a\nKEY=b", {{"KEY", "b"}}},
        {"CRLF and CR line breaks", "A=1\r\nB=2\rC=3\r\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"Unicode line separator", "A=1\u2028B=2", {{"A", "1"}, {"B", "2"}}},
        {"keys are case-sensitive", "key=a\nKEY=b", {{"key", "a"}, {"KEY", "b"}}},
        {"empty key is kept as given", "=v", {{"", "v"}}},
        {"empty text", "", {}},
        {"byte-order mark before the first key", "\xEF\xBB\xBFKEY=v", {{"KEY", "v"}}},
    };
    for (const auto& c : cases) {
        // The loop body is the same for every row, so the trace labels any failure below with the
        // row's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfigFile::parse(c.text), c.expected);
    }
}

// Fixture for tests that touch real files: SetUp creates a unique folder, TearDown removes it with
// everything inside, and write and path build locations relative to it.
class ConfigFileSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal; root_ then keeps the generated name.
        char pattern[] = "/tmp/envreader_test_XXXXXX";
        // ASSERT stops SetUp when the folder can't be made, so no test body runs with an empty
        // root_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + root_ + "'";
        (void)std::system(command.c_str());
    }
    // Creates any missing parent folders before writing, and returns the full path so a test can
    // pass it on as a candidate or a named file.
    std::string write(const std::string& relative, const std::string& text) {
        auto path = platform::joinPath(root_, relative);
        platform::createDirectories(platform::parentDirectory(path));
        EXPECT_TRUE(platform::writeFileAtomic(path, text));
        return path;
    }
    std::string path(const std::string& relative) const { return platform::joinPath(root_, relative); }

    std::string root_;
};

// Both candidates exist and parse, yet the result must equal the first file alone: B from the
// second file is absent and the file field names the first.
TEST_F(ConfigFileSearchTest, FirstUsableCandidateWinsAndIsNotMerged) {
    auto first = write("cwd/config.ini", "A=first\n");
    auto second = write("home/config.ini", "A=second\nB=only-in-second\n");
    std::ostringstream console;
    const auto loaded = ConfigFile::loadWithSource(std::nullopt, console, {first, second});
    EXPECT_EQ(loaded.values, (Values{{"A", "first"}}));
    EXPECT_EQ(loaded.file, first);
    EXPECT_EQ(console.str(), "");
}

// The list mixes a missing path, a directory standing where a file is expected, and a file whose
// bytes 0xFF 0xFE are not valid UTF-8; all three are passed over and the fourth is read.
TEST_F(ConfigFileSearchTest, MissingUnreadableAndNonUtf8CandidatesAreSkipped) {
    auto invalid = write("bin/config.ini", "A=\xff\xfe\n");
    auto directory = path("dir/config.ini");
    platform::createDirectories(directory);
    auto good = write("home/config.ini", "A=good\n");
    std::ostringstream console;
    auto values = [&](const std::vector<std::string>& candidates) {
        return ConfigFile::loadWithSource(std::nullopt, console, candidates).values;
    };
    EXPECT_EQ(values({path("missing/config.ini"), directory, invalid, good}), (Values{{"A", "good"}}));
    // With no usable candidate, values is an empty map rather than a failure.
    EXPECT_TRUE(values({path("missing/config.ini")}).empty());
    EXPECT_EQ(console.str(), "") << "an unusable place in the search is passed over quietly";
}

TEST_F(ConfigFileSearchTest, OnlyRegularFilesAreRead) {
    // A device that never ends must not be read (it would exhaust memory); a link to a file is fine.
    EXPECT_FALSE(ConfigFile::readConfigFile("/dev/zero").has_value());
    auto file = write("real.ini", "X=1\n");
    // symlink returns 0 on success; ASSERT ends the test if the link can't be made, since the next
    // check would be meaningless.
    ASSERT_EQ(::symlink(file.c_str(), path("link.ini").c_str()), 0);
    EXPECT_EQ(ConfigFile::readConfigFile(path("link.ini")), (Values{{"X", "1"}}));
}

TEST_F(ConfigFileSearchTest, ReadConfigFile) {
    // readConfigFile signals an absent file by returning no value at all, whereas load and
    // loadWithSource give back an empty map.
    EXPECT_FALSE(ConfigFile::readConfigFile(path("absent.ini")).has_value());
    auto file = write("c.ini", "X=1\n");
    EXPECT_EQ(ConfigFile::readConfigFile(file), (Values{{"X", "1"}}));
}

// A path given to load is read alone: when it is missing, load prints one warning naming it and
// returns an empty map instead of searching the default places.
TEST_F(ConfigFileSearchTest, NamedFileIsTheOnlySource) {
    std::ostringstream console;
    auto file = write("named.ini", "PHONE_AGENT_API_KEY=k\n");
    EXPECT_EQ(ConfigFile::load(file, console), (Values{{"PHONE_AGENT_API_KEY", "k"}}));
    EXPECT_EQ(console.str(), "");

    const auto missing = path("missing.ini");
    EXPECT_TRUE(ConfigFile::load(missing, console).empty()) << "no fall-back to the default places";
    // The console is shared with the first half, which had to print nothing, so this comparison
    // sees only the warning.
    EXPECT_EQ(console.str(), "Warning: Config file not found at " + missing + "\n");
}

TEST_F(ConfigFileSearchTest, NamedFileThatExistsButCannotBeReadGivesTheReason) {
    const auto folder = path("folder.ini");
    platform::createDirectories(folder);
    const auto binary = write("binary.ini", "A=\xff\n");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {folder, "Is a directory"},
        {binary, "not UTF-8 text"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh stream per row, so each warning is checked on its own.
        std::ostringstream console;
        EXPECT_TRUE(ConfigFile::load(c.path, console).empty());
        EXPECT_EQ(console.str(), "Warning: " + c.path + " exists but cannot be read: " + c.reason + "\n")
            << "one reason, not also \"not found\"";
    }
}

// Two rows come from real loads of a named file; two are built by hand to stand for search
// outcomes. Relative candidates such as ./config.ini are followed by their absolute form under the
// current directory in parentheses, while absolute ones appear as given.
TEST_F(ConfigFileSearchTest, TheSourceLineNamesTheFileReadOrEveryPlaceSearched) {
    std::ostringstream console;
    const auto named = write("named.ini", "MODEL=x\n");
    const auto missing = path("missing.ini");
    const auto cwd = platform::currentDirectory();
    const struct {
        const char* label;
        ConfigFile::Loaded loaded;
        std::string line;
    } cases[] = {
        {"a named file was read", ConfigFile::loadWithSource(named, console),
         "Settings were read from " + named + "; set PHONE_AGENT_API_KEY there"},
        {"a named file is missing", ConfigFile::loadWithSource(missing, console),
         "Looked only at " + missing + ", the file named with -c"},
        {"nothing found: a relative place also as its folder",
         ConfigFile::Loaded{{}, std::nullopt, {"./config.ini", path("config.ini")}, false},
         "No usable config.ini; looked at ./config.ini (" + cwd + "/config.ini), " + path("config.ini") +
             ". Copy config.ini.example to one of them and fill in the keys"},
        {"found by the search", ConfigFile::Loaded{{}, "./config.ini", {"./config.ini"}, false},
         "Settings were read from ./config.ini (" + cwd + "/config.ini); set PHONE_AGENT_API_KEY there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ConfigFile::sourceLine(c.loaded), c.line);
    }
}

// Expected order: ./config.ini, the executable's folder, that folder's parent, then the home
// folder only when homeDirectory returns one.
TEST(ConfigFileDefaultSearchTest, CandidateOrder) {
    auto candidates = ConfigFile::defaultCandidates();
    auto executable = platform::executablePath();
    ASSERT_TRUE(executable.has_value());
    auto directory = platform::parentDirectory(*executable);
    std::vector<std::string> expected{"./config.ini", platform::joinPath(directory, "config.ini"),
                                      platform::joinPath(platform::parentDirectory(directory), "config.ini")};
    if (auto home = platform::homeDirectory()) expected.push_back(platform::joinPath(*home, "config.ini"));
    EXPECT_EQ(candidates, expected);
}

// Of the three variables set, DEVICE replaces the file's value and ADB_SERVER is added, while
// MODEL keeps the file's m despite the environment giving other.
TEST(ConfigFileTest, TheEnvironmentChoosesThePhoneAndTheServerOnly) {
    Values values = ConfigFile::parse("PHONE_AGENT_DEVICE=file-serial\nPHONE_AGENT_MODEL=m\n");
    const std::map<std::string, std::string> environment{
        {"PHONE_AGENT_DEVICE", "env-serial"}, {"PHONE_AGENT_ADB_SERVER", "h:1"}, {"PHONE_AGENT_MODEL", "other"}};
    // The lookup is passed in as a callback that returns nullptr for unset names, so the test
    // never changes the process environment.
    ConfigFile::applyEnvironment(values, [&](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(values, (Values{{"PHONE_AGENT_DEVICE", "env-serial"}, {"PHONE_AGENT_ADB_SERVER", "h:1"},
                              {"PHONE_AGENT_MODEL", "m"}}));
}

}  // namespace
