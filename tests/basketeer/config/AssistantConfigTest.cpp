/*
 * Tests AssistantConfig. applyConfigText fills the config from INI-style text, and loadConfigFile
 * does the same from the first readable file in a list of candidate paths. In the text, section
 * names match in any case and [analyzer] keys are case-sensitive, while [vision] and [report] keys
 * are lower-cased first. Lines and values are trimmed, and the last value wins. Values that cannot
 * be taken fall back or read as false and are recorded in warnings. When a file is read, its path
 * is stored as actualConfigPath and is also offered as tapwrightConfigPath unless the file sets
 * that key itself. candidatePaths supplies the search order.
 */
#include "basketeer/config/AssistantConfig.h"

#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace basketeer {
namespace {

// Unset optional paths compare false, which tells "not configured" apart from an empty string.
TEST(AssistantConfigTest, DefaultsBeforeAnyFile) {
    const AssistantConfig config;
    EXPECT_TRUE(config.enableThinking);
    EXPECT_TRUE(config.enableStreaming);
    EXPECT_EQ(config.maxReasoningKB, 32);
    EXPECT_FALSE(config.visionEnableThinking);
    EXPECT_FALSE(config.tapwrightConfigPath);
    EXPECT_FALSE(config.actualConfigPath);
    EXPECT_FALSE(config.reportHtmlPath);
}

// Each row feeds one text to a fresh config and runs a lambda against the result, so a row shows
// only the effect of its own text.
TEST(AssistantConfigTest, LineAndKeyRules) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(const AssistantConfig&)> check;
    };
    const Case cases[] = {
        {"analyzer keys", "[analyzer]\nmodel = qwen\nbase_url=https://x/v1\napi_key = sk-1\n",
         [](const AssistantConfig& c) {
             // Spaces around "=" are trimmed, and the value is taken as written, with quotes and
             // later "=" signs kept.
             EXPECT_EQ(c.analyzerModel, "qwen");
             EXPECT_EQ(c.analyzerBaseURL, "https://x/v1");
             EXPECT_EQ(c.analyzerAPIKey, "sk-1");
         }},
        {"vision keys", "[vision]\ntapwright_path=/opt/tapwright\ntapwright_config_path=/etc/a.ini\n"
                        "phone_agent_model=glm\nphone_agent_base_url=https://v/\n"
                        "phone_agent_enable_thinking=true\nphone_agent_enable_streaming=TRUE\n",
         [](const AssistantConfig& c) {
             // Vision settings use their own key names, such as phone_agent_model. A plain "model"
             // under [vision] does not reach any analyzer field.
             EXPECT_EQ(c.tapwrightPath, "/opt/tapwright");
             EXPECT_EQ(c.tapwrightConfigPath, "/etc/a.ini");
             EXPECT_EQ(c.visionModel, "glm");
             EXPECT_EQ(c.visionBaseURL, "https://v/");
             EXPECT_TRUE(c.visionEnableThinking);
         }},
        {"report page", "[report]\nREPORT_HTML=out/report.html\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.reportHtmlPath, "out/report.html"); }},
        {"empty report page is none", "[report]\nreport_html=a.html\nreport_html=\n",
         [](const AssistantConfig& c) { EXPECT_FALSE(c.reportHtmlPath); }},
        {"report_html outside [report] is ignored", "[vision]\nreport_html=a.html\n",
         [](const AssistantConfig& c) { EXPECT_FALSE(c.reportHtmlPath); }},
        {"capital section header opens analyzer", "[ANALYZER]\nmodel=a\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, "a"); }},
        {"spaces inside brackets open no known section", "[ analyzer ]\nmodel=a\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, ""); }},
        {"keys before any section are ignored", "model=a\ntapwright_path=/x\n",
         [](const AssistantConfig& c) {
             // Before the first section header there is no current section, so these keys have
             // nowhere to go.
             EXPECT_EQ(c.analyzerModel, "");
             EXPECT_EQ(c.tapwrightPath, "");
         }},
        {"unknown section ignored", "[other]\nmodel=a\n[analyzer]\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, ""); }},
        {"analyzer keys are case-sensitive", "[analyzer]\nModel=upper\nmodel=lower\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, "lower"); }},
        {"analyzer capital key alone is ignored", "[analyzer]\nMODEL=upper\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, ""); }},
        {"vision keys are lower-cased", "[vision]\nPHONE_AGENT_MODEL=m\nTapwright_Path=/p\n",
         [](const AssistantConfig& c) {
             // Mixed-case vision keys are accepted because they are lower-cased before lookup. An
             // all-capital "MODEL" under [analyzer] is ignored.
             EXPECT_EQ(c.visionModel, "m");
             EXPECT_EQ(c.tapwrightPath, "/p");
         }},
        {"value keeps later equals signs", "[analyzer]\napi_key = a=b==c \n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerAPIKey, "a=b==c"); }},
        {"empty value is taken", "[analyzer]\nmodel=x\nmodel=\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, ""); }},
        {"quotes are kept", "[analyzer]\nmodel=\"q\"\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, "\"q\""); }},
        {"later value wins", "[analyzer]\nmodel=a\nmodel=b\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, "b"); }},
        {"comments, blank lines, lines without equals", "# [vision]\n\n[analyzer]\n# model=c\nmodel\n  \n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, ""); }},
        {"crlf and tabs and ideographic space trimmed", "\t[analyzer]\t\r\n\u3000model\u3000=\u3000m1\u3000\r\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, "m1"); }},
        {"booleans", "[analyzer]\nenable_thinking=TRUE\nenable_streaming=yes\n",
         [](const AssistantConfig& c) {
             EXPECT_TRUE(c.enableThinking);
             // Only "true", in any letter case, gives true. "yes", "1" and an empty value all read
             // as false, even where the default was true.
             EXPECT_FALSE(c.enableStreaming);
         }},
        {"boolean 1 and empty are false", "[analyzer]\nenable_thinking=1\nenable_streaming=\n",
         [](const AssistantConfig& c) {
             EXPECT_FALSE(c.enableThinking);
             EXPECT_FALSE(c.enableStreaming);
         }},
        {"max_reasoning_kb 64", "[analyzer]\nmax_reasoning_kb=64\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 64); }},
        {"max_reasoning_kb with plus sign", "[analyzer]\nmax_reasoning_kb=+8\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 8); }},
        {"max_reasoning_kb 0", "[analyzer]\nmax_reasoning_kb=0\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 32); }},
        {"max_reasoning_kb negative", "[analyzer]\nmax_reasoning_kb=-5\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 32); }},
        {"max_reasoning_kb with letters", "[analyzer]\nmax_reasoning_kb=64kb\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 32); }},
        {"max_reasoning_kb beyond 64 bits", "[analyzer]\nmax_reasoning_kb=99999999999999999999\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 32); }},
        {"thinking_budget accepted without effect", "[analyzer]\nthinking_budget=100\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.maxReasoningKB, 32); }},
        {"devices: serials trimmed, empty and repeated ones dropped", "[vision]\nDEVICES = A1 , ,192.168.1.5:5555,A1\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.devices, (std::vector<std::string>{"A1", "192.168.1.5:5555"})); }},
        {"no devices", "[vision]\ndevices=\n",
         [](const AssistantConfig& c) { EXPECT_TRUE(c.devices.empty()); }},
        {"replay folder", "[vision]\nreplay_dir = cache/replay\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.replayDirectory, "cache/replay"); }},
        {"empty tapwright_config_path", "[vision]\ntapwright_config_path=\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.tapwrightConfigPath, ""); }},
        {"byte-order mark before the first section", "\xEF\xBB\xBF[analyzer]\nmodel=a\n",
         [](const AssistantConfig& c) { EXPECT_EQ(c.analyzerModel, "a"); }},
        {"vision keys do not leak into analyzer", "[analyzer]\ntapwright_path=/p\n[vision]\nmodel=m\n",
         [](const AssistantConfig& c) {
             // Keys count only in their own section: tapwright_path under [analyzer] and model
             // under [vision] are both ignored.
             EXPECT_EQ(c.tapwrightPath, "");
             EXPECT_EQ(c.analyzerModel, "");
         }},
    };
    // Rejected numbers show the default through: max_reasoning_kb of 0, −5, "64kb" or a 20-digit
    // value leaves 32, while "+8" is taken as 8. thinking_budget is accepted but changes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssistantConfig config;
        config.applyConfigText(c.text);
        c.check(config);
    }
}

// Files are written atomically into a private temporary folder, so each test sees only the files
// it makes itself.
class AssistantConfigSearchTest : public testing::Test {
protected:
    platform::PrivateTempDir dir{"config-test"};
    std::string path(const char* name) const { return platform::joinPath(dir.path(), name); }
    void write(const char* name, const std::string& text) {
        ASSERT_TRUE(platform::writeFileAtomic(path(name), text));
    }
};

// The missing first path is passed over silently. tapwrightConfigPath defaults to the chosen file,
// so the agent reads the same file.
TEST_F(AssistantConfigSearchTest, FirstReadableCandidateWinsAndIsPassedToTheAgent) {
    write("first.ini", "[analyzer]\nmodel=first\n");
    write("second.ini", "[analyzer]\nmodel=second\n");
    AssistantConfig config;
    std::ostringstream console;
    config.loadConfigFile({path("missing.ini"), path("first.ini"), path("second.ini")}, console);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(config.analyzerModel, "first");
    EXPECT_EQ(config.actualConfigPath, path("first.ini"));
    EXPECT_EQ(config.tapwrightConfigPath, path("first.ini"));
}

// A file of bytes that are not UTF-8 and a directory with a .ini name are both unreadable
// candidates. When a later candidate is read, they cause no output at all, and that file's own
// tapwright_config_path wins over the default.
TEST_F(AssistantConfigSearchTest, UnreadableCandidatesArePassedOver) {
    write("binary.ini", std::string("[analyzer]\nmodel=\xff\xfe\n"));
    ASSERT_TRUE(platform::createDirectories(path("directory.ini")));
    write("good.ini", "[vision]\ntapwright_config_path=/other.ini\n");
    AssistantConfig config;
    std::ostringstream console;
    config.loadConfigFile({path("binary.ini"), path("directory.ini"), path("good.ini")}, console);
    EXPECT_EQ(console.str(), "") << "passed over without a word when a later one is read";
    EXPECT_EQ(config.actualConfigPath, path("good.ini"));
    EXPECT_EQ(config.analyzerModel, "");
    EXPECT_EQ(config.tapwrightConfigPath, "/other.ini");
}

// When nothing can be read, the warning lists every candidate in order. Each one that exists gets
// an indented reason: "not UTF-8 text", the system's error text for a directory, or "not a regular
// file" for a device. A missing path gets no reason line.
TEST_F(AssistantConfigSearchTest, WarningGivesTheReasonUnderEachCandidateThatExists) {
    write("binary.ini", std::string("[analyzer]\nmodel=\xff\xfe\n"));
    ASSERT_TRUE(platform::createDirectories(path("directory.ini")));
    AssistantConfig config;
    std::ostringstream console;
    config.loadConfigFile({path("binary.ini"), path("directory.ini"), "/dev/null", path("missing.ini")}, console);
    EXPECT_EQ(console.str(), "Warning: config.ini not found in search paths:\n"
                             "  - " + path("binary.ini") + "\n    exists but cannot be read: not UTF-8 text\n"
                             "  - " + path("directory.ini") + "\n    exists but cannot be read: Is a directory\n"
                             "  - /dev/null\n    exists but cannot be read: not a regular file\n"
                             "  - " + path("missing.ini") + "\n");
}

// With no file read, both paths stay unset and the numeric default of 32 is kept.
TEST_F(AssistantConfigSearchTest, NoFileWarnsWithEveryCandidate) {
    AssistantConfig config;
    std::ostringstream console;
    config.loadConfigFile({"./config.ini", path("a/config.ini")}, console);
    EXPECT_EQ(console.str(),
              "Warning: config.ini not found in search paths:\n  - ./config.ini\n  - " + path("a/config.ini") + "\n");
    EXPECT_FALSE(config.actualConfigPath);
    EXPECT_FALSE(config.tapwrightConfigPath);
    EXPECT_EQ(config.maxReasoningKB, 32);
}

// A number or switch set to a value it cannot take is named once, for the value in force; the
// value keeps doing what it did.
TEST(AssistantConfigTest, ValuesThatCannotBeTakenAreNamed) {
    AssistantConfig config;
    config.applyConfigText(
        "[analyzer]\nmax_reasoning_kb=64k\nenable_thinking=yes\nenable_thinking=1\nenable_streaming=abc\n"
        "enable_streaming=False\nmax_reasoning_kb=0\n"
        "[vision]\nphone_agent_enable_thinking=on\nphone_agent_enable_streaming=on\n"
        "[report]\nreport_html=\n");
    // One warning per key, for the value in force at the end. In the analyzer part,
    // enable_thinking=1 is named but the earlier "yes" is not, and max_reasoning_kb=0 is named but
    // the earlier "64k" is not. An empty report_html, meaning "none", is not named either.
    EXPECT_EQ(config.warnings,
              (std::vector<std::string>{
                  "Warning: [analyzer] enable_thinking=1 read as false (expected true or false)",
                  "Warning: [analyzer] max_reasoning_kb=0 ignored (expected a whole number of kilobytes above zero)",
                  "Warning: [vision] phone_agent_enable_thinking=on read as false (expected true or false)"}));
    EXPECT_EQ(config.maxReasoningKB, 32);
    EXPECT_FALSE(config.enableThinking);
    EXPECT_FALSE(config.visionEnableThinking);

    // Every value that ends in force here is acceptable: "abc" is replaced by 64, and an empty
    // boolean is false without complaint. So the warning list stays empty.
    AssistantConfig fine;
    fine.applyConfigText("[analyzer]\nmax_reasoning_kb=abc\nmax_reasoning_kb=64\nenable_thinking=TRUE\n"
                         "enable_streaming=\n[vision]\nphone_agent_enable_thinking=false\n");
    EXPECT_EQ(fine.warnings, std::vector<std::string>{});
    EXPECT_EQ(fine.maxReasoningKB, 64);
}

// The order is: the working folder; then the executable's folder and the home folder, each only
// when the platform can find it; then the folder above the executable's folder. next tracks this
// so the test matches whichever entries exist.
TEST(AssistantConfigTest, CandidatesInSearchOrder) {
    const auto candidates = AssistantConfig::candidatePaths();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "./config.ini");
    std::size_t next = 1;
    if (auto executable = platform::executablePath()) {
        ASSERT_GT(candidates.size(), next);
        EXPECT_EQ(candidates[next++], platform::joinPath(platform::parentDirectory(*executable), "config.ini"));
    }
    if (auto home = platform::homeDirectory()) {
        ASSERT_GT(candidates.size(), next);
        EXPECT_EQ(candidates[next++], platform::joinPath(*home, "config.ini"));
    }
    // Where the agent also looks, after the assistant's own places: one file serves both.
    if (auto executable = platform::executablePath()) {
        ASSERT_GT(candidates.size(), next);
        const auto above = platform::parentDirectory(platform::parentDirectory(*executable));
        EXPECT_EQ(candidates[next++], platform::joinPath(above, "config.ini"));
    }
    // The size check rules out any candidate beyond the ones listed.
    EXPECT_EQ(candidates.size(), next);
}

}  // namespace
}  // namespace basketeer
