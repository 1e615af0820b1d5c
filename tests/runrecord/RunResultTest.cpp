/*
 * Checks the JSON run record. A full record is written to a file and read back, and broken,
 * partial or mistyped records are given to the reader. Cause-kind names are converted in both
 * directions, and a page named without a folder is placed in the trace folder. Written output is
 * compared as parsed JSON, so member order and spacing in the file do not matter.
 */
#include "runrecord/RunResult.h"

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace runrecord {
namespace {

using nlohmann::json;

TEST(RunResultTest, AWholeRecordReadsBackAsWritten) {
    platform::PrivateTempDir dir("run-result-test");
    const auto path = platform::joinPath(dir.path(), "result.json");
    RunResult written;
    written.outcome = Outcome::NoScreenshot;
    written.cause = RunCause{CauseKind::NoScreenshot, "adb: device 'X' not found"};
    written.steps = 3;
    written.failedSteps = 1;
    written.tokens.emplace();
    written.tokens->promptTokens = 900;
    written.tokens->completionTokens = 40;
    written.tokens->cachedTokens = 800;
    written.runFolder = "/traces/20261213-054640-4242";
    ASSERT_TRUE(writeResultFile(path, written));
    // The optional message is unset, so it must not appear among the written members.
    EXPECT_EQ(json::parse(*platform::readFile(path)),
              json::parse(R"({"outcome":"no_screenshot","cause":{"kind":"no_screenshot","text":"adb: device 'X' not found"},
                  "steps":3,"failed_steps":1,"run_folder":"/traces/20261213-054640-4242",
                  "tokens":{"prompt_tokens":900,"completion_tokens":40,"cached_tokens":800}})"));

    const auto read = readResultFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->outcome, Outcome::NoScreenshot);
    ASSERT_TRUE(read->cause);
    EXPECT_EQ(read->cause->kind, CauseKind::NoScreenshot);
    EXPECT_EQ(read->cause->text, "adb: device 'X' not found");
    EXPECT_EQ(read->steps, 3);
    EXPECT_EQ(read->failedSteps, 1);
    ASSERT_TRUE(read->tokens);
    EXPECT_EQ(read->tokens->cachedTokens, 800);
    EXPECT_EQ(read->runFolder, "/traces/20261213-054640-4242");
    EXPECT_FALSE(read->message);
}

// A record is read as far as it makes sense; one without a known outcome is none at all, as is a
// file the agent never wrote (the caller leaves it empty).
TEST(RunResultTest, WhatAReaderMakesOfOddRecords) {
    // read says whether resultFromJson returns a record at all. cause and message are what that
    // record should then hold.
    struct Case {
        const char* name;
        const char* text;
        bool read;
        std::optional<CauseKind> cause;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"empty file", "", false, std::nullopt, std::nullopt},
        {"half written", R"({"outcome":"fini)", false, std::nullopt, std::nullopt},
        {"not an object", R"(["finished"])", false, std::nullopt, std::nullopt},
        {"unknown outcome", R"({"outcome":"exploded"})", false, std::nullopt, std::nullopt},
        {"outcome alone", R"({"outcome":"step_limit"})", true, std::nullopt, std::nullopt},
        {"finished with its message", R"({"outcome":"finished","message":"完成"})", true, std::nullopt, "完成"},
        {"a cause of an unknown kind", R"({"outcome":"failed","cause":{"kind":"meteor","text":"x"}})", true,
         std::nullopt, std::nullopt},
        {"a standing refusal", R"({"outcome":"failed","cause":{"kind":"service_refused","text":"HTTP 451"}})", true,
         CauseKind::ServiceRefused, std::nullopt},
        {"members of the wrong type", R"({"outcome":"failed","message":5,"steps":"3","tokens":[1],"run_folder":false})",
         true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing with allow_exceptions off turns bad text into a discarded value instead of
        // throwing, and resultFromJson must return no record for it.
        const auto read = resultFromJson(json::parse(c.text, nullptr, false));
        ASSERT_EQ(read.has_value(), c.read);
        if (!read) continue;
        // A cause of an unknown kind is dropped, but the rest of the record stays.
        EXPECT_EQ(read->cause ? std::optional(read->cause->kind) : std::nullopt, c.cause);
        EXPECT_EQ(read->message, c.message);
        // None of the case texts has a valid steps, tokens or run_folder member, so these fields
        // keep their defaults. Members of the wrong type are dropped one by one rather than
        // rejecting the record.
        EXPECT_EQ(read->steps, 0);
        EXPECT_FALSE(read->tokens);
        EXPECT_FALSE(read->runFolder);
    }
    // A file that cannot be read gives no record, the same as one with no known outcome.
    EXPECT_FALSE(readResultFile("/nonexistent/result.json"));
}

// Mapping each kind to its name and back must return the same kind, so two kinds sharing a name
// would fail here.
TEST(RunResultTest, EveryCauseKindHasItsOwnName) {
    for (const auto kind : {CauseKind::NoScreenshot, CauseKind::ModelService, CauseKind::Action, CauseKind::StartUp,
                            CauseKind::ServiceRefused}) {
        EXPECT_EQ(causeKindFromName(causeKindName(kind)), kind) << causeKindName(kind);
    }
}

// A caller that does not know the agent's trace folder names its page by file name alone.
TEST(RunGroupTest, APageNamedAloneIsPlacedInTheTraceFolder) {
    const struct {
        const char* page;
        const char* placed;
    } cases[] = {
        {"shopping-1.html", "/t/shopping-1.html"},
        {"/r/report-run.html", "/r/report-run.html"},
        {"sub/page.html", "sub/page.html"},
        {"..", ".."},
        {"", ""},
    };
    // Only a bare file name is joined to the trace folder. Paths with a directory part, "..", and
    // the empty string are returned unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(pageInTraceFolder(RunGroup{"id", "购物: 酸奶", c.page, "搜索商品"}, "/t").page, c.placed);
    }
    // traceFolderOf returns the directory that holds a run folder.
    EXPECT_EQ(traceFolderOf("/t/20261213-054640-4242"), "/t");
}

}  // namespace
}  // namespace runrecord
