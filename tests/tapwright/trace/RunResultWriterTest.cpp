/*
 * Tests RunResultWriter, which stands in front of another RunTrace, passes every call on to it,
 * and at endRun writes a result file that readResultFile reads back. It counts steps and failed
 * steps from recordStep, takes the run folder from an optional callback, and can turn the outcome
 * or cause it was given into another. writeStartFailure writes a record for a run that never
 * began, without any trace.
 */
#include "tapwright/trace/RunResultWriter.h"

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace tapwright {
namespace {

// Counts what reaches the trace behind the writer.
class CountingTrace : public RunTrace {
public:
    // Only counts calls, so the first test can check that each call reached the trace behind the
    // writer.
    void beginRun(const RunStart&) override { ++begun; }
    void recordStep(const StepTrace&) override { ++steps; }
    void endRun(const RunEnd&) override { ++ended; }
    int begun = 0, steps = 0, ended = 0;
};

class RunResultWriterTest : public ::testing::Test {
protected:
    // Runs three steps (the second failed) and ends the run with `end`; returns the record.
    std::optional<runrecord::RunResult> runWith(RunEnd end, std::string folder = "") {
        // The callback returns the folder it was given. With the default empty string, the record
        // has no runFolder.
        RunResultWriter writer(path, trace, [folder] { return folder; });
        writer.beginRun({});
        // Three steps with the second failed: the record should show steps 3 and failedSteps 1.
        for (const bool succeeded : {true, false, true}) {
            StepTrace step;
            step.succeeded = succeeded;
            writer.recordStep(step);
        }
        writer.endRun(end);
        // Reading the file back checks what was written, not what the writer holds in memory.
        return runrecord::readResultFile(path);
    }

    platform::PrivateTempDir dir{"run-result-writer-test"};
    std::string path = platform::joinPath(dir.path(), "result.json");
    CountingTrace trace;
};

TEST_F(RunResultWriterTest, TheRecordOfARunAndItsTrace) {
    RunEnd end;
    end.outcome = RunOutcome::Finished;
    end.message = "完成";
    end.totals.steps = 3;
    end.totals.add(platform::TokenUsage{100, 10, std::nullopt, std::nullopt});
    end.cause = runrecord::RunCause{runrecord::CauseKind::Action, "Action failed: tap"};
    const auto record = runWith(end, "/traces/20261213-054640-4242");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, RunOutcome::Finished);
    EXPECT_EQ(record->message, "完成");
    EXPECT_EQ(record->steps, 3);
    EXPECT_EQ(record->failedSteps, 1);
    ASSERT_TRUE(record->tokens);
    EXPECT_EQ(record->tokens->promptTokens, 100);
    ASSERT_TRUE(record->cause);
    EXPECT_EQ(record->cause->text, "Action failed: tap");
    EXPECT_EQ(record->runFolder, "/traces/20261213-054640-4242");
    // One beginRun, three recordStep calls and one endRun reached the wrapped trace.
    EXPECT_EQ((std::tuple{trace.begun, trace.steps, trace.ended}), (std::tuple{1, 3, 1})) << "the trace sees it all";
}

TEST_F(RunResultWriterTest, AStandingRefusalIsItsOwnCause) {
    RunEnd end;
    end.outcome = RunOutcome::Failed;
    end.message = "Model service: HTTP 451";
    // With standingRefusal set, the cause kind given as ModelService is saved as ServiceRefused,
    // and its text is kept unchanged.
    end.standingRefusal = true;
    end.cause = runrecord::RunCause{runrecord::CauseKind::ModelService, "Model service: HTTP 451 from u: no"};
    const auto record = runWith(end);
    ASSERT_TRUE(record && record->cause);
    EXPECT_EQ(record->cause->kind, runrecord::CauseKind::ServiceRefused);
    EXPECT_EQ(record->cause->text, "Model service: HTTP 451 from u: no");
    // The outcome is Failed, so the message given in end is not saved as a finish message.
    EXPECT_FALSE(record->message) << "only a finished run has a finish message";
    EXPECT_FALSE(record->runFolder) << "no trace, no folder";
}

TEST_F(RunResultWriterTest, ARunThatNeverStarted) {
    // A start failure with text is saved as Failed with a StartUp cause. Called again with
    // nullopt, it overwrites the file with a record that has no cause.
    ASSERT_TRUE(RunResultWriter::writeStartFailure(path, "Error: Please configure PHONE_AGENT_API_KEY in config.ini file"));
    auto record = runrecord::readResultFile(path);
    ASSERT_TRUE(record && record->cause);
    EXPECT_EQ(record->outcome, RunOutcome::Failed);
    EXPECT_EQ(record->cause->kind, runrecord::CauseKind::StartUp);
    ASSERT_TRUE(RunResultWriter::writeStartFailure(path, std::nullopt));
    record = runrecord::readResultFile(path);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->cause);
}

// As in the trace: running out of steps that all failed the same way is a failed run.
TEST_F(RunResultWriterTest, StepsThatAllFailedAlikeMakeAFailedRun) {
    const struct {
        const char* name;
        std::vector<std::pair<bool, std::string>> steps;
        RunOutcome outcome;
    } cases[] = {
        {"the same refusal", {{false, "No response from model"}, {false, "No response from model"}}, RunOutcome::Failed},
        {"two causes", {{false, "No response from model"}, {false, "Action failed: x"}}, RunOutcome::StepLimit},
        {"one step succeeded", {{false, "No response from model"}, {true, ""}}, RunOutcome::StepLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built without a folder callback, which the two-argument form allows.
        RunResultWriter writer(path, trace);
        writer.beginRun({});
        for (const auto& [succeeded, message] : c.steps) {
            StepTrace step;
            step.succeeded = succeeded;
            step.message = message;
            writer.recordStep(step);
        }
        RunEnd end;
        // The outcome given is always StepLimit. The writer is expected to turn it into Failed
        // only when every step failed with the same message; two different messages, or one
        // success, keep StepLimit.
        end.outcome = RunOutcome::StepLimit;
        writer.endRun(end);
        const auto record = runrecord::readResultFile(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->outcome, c.outcome);
    }
}

}  // namespace
}  // namespace tapwright
