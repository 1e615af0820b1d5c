/*
 * Checks agentTraceDirectory against config files written into a private temporary folder. Each
 * case rewrites the same config.ini and compares the folder returned. Relative values resolve
 * against the current working directory, while empty, commented, lower-case, absent or
 * missing-file settings give no folder.
 */
#include "basketeer/phone/AgentTraces.h"

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace basketeer {
namespace {

// The folder is read as the agent reads its settings: upper-case key, sections ignored, last wins.
TEST(AgentTracesTest, TraceDirectoryFromTheAgentsSettings) {
    platform::PrivateTempDir dir("agent-traces-test");
    const auto config = platform::joinPath(dir.path(), "config.ini");
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> expected;
    };
    // The relative case builds its expectation from currentDirectory at run time, so it holds in
    // whatever directory the test runs.
    const Case cases[] = {
        {"absolute", "PHONE_AGENT_TRACE_DIR=/var/traces\n", "/var/traces"},
        {"relative to the working directory", "PHONE_AGENT_TRACE_DIR = traces/phone\n",
         platform::joinPath(platform::currentDirectory(), "traces/phone")},
        {"inside a section, last one wins", "PHONE_AGENT_TRACE_DIR=/a\n[vision]\nPHONE_AGENT_TRACE_DIR=/b\n", "/b"},
        {"empty is off", "PHONE_AGENT_TRACE_DIR=/a\nPHONE_AGENT_TRACE_DIR=\n", std::nullopt},
        {"commented out", "# PHONE_AGENT_TRACE_DIR=/a\n", std::nullopt},
        {"key in lower case is not the agent's", "phone_agent_trace_dir=/a\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites config.ini whole, so no line from an earlier case carries into the
        // next.
        ASSERT_TRUE(platform::writeFileAtomic(config, c.text));
        EXPECT_EQ(agentTraceDirectory(config), c.expected);
    }
    EXPECT_EQ(agentTraceDirectory(std::nullopt), std::nullopt);
    EXPECT_EQ(agentTraceDirectory(platform::joinPath(dir.path(), "missing.ini")), std::nullopt);
}

}  // namespace
}  // namespace basketeer
