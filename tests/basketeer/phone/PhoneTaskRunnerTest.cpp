/*
 * Pins describeResult's single-line JSON form of a TaskResult, and finishMember's lookup, which
 * answers only when the finish message is a JSON object holding the key.
 */
#include "basketeer/phone/PhoneTaskRunner.h"

#include <gtest/gtest.h>

namespace basketeer {
namespace {

TEST(PhoneTaskRunnerTest, ResultOnOneSortedLine) {
    TaskResult failed;
    // The \xff byte is not UTF-8, and the expected text shows it replaced by U+FFFD while the
    // newline is escaped; keys come sorted, error before raw_output.
    failed.rawOutput = "第一行\n\xff第二行";
    failed.error = "Process exited with status 2";
    EXPECT_EQ(describeResult(failed),
              "{\"error\":\"Process exited with status 2\",\"raw_output\":\"第一行\\n\xEF\xBF\xBD第二行\"}");

    TaskResult structured;
    structured.finish = FinishMessage(nlohmann::json{{"result_count", 5}});
    structured.record = "列表";
    structured.rawOutput = "";
    EXPECT_EQ(describeResult(structured), R"({"finish":{"result_count":5},"raw_output":"","record":"列表"})");

    TaskResult text;
    // A finish held as a string is printed as a JSON string even when it looks like truncated
    // JSON, and an empty TaskResult prints as {}.
    text.finish = FinishMessage(std::string(R"({"result_count": 5)"));
    EXPECT_EQ(describeResult(text), R"({"finish":"{\"result_count\": 5"})");
    EXPECT_EQ(describeResult(TaskResult{}), "{}");
}

TEST(PhoneTaskRunnerTest, FinishMembersOnlyOfAnObject) {
    TaskResult result;
    EXPECT_EQ(result.finishMember("result_count"), nullptr);
    result.finish = FinishMessage(std::string("result_count"));
    EXPECT_EQ(result.finishMember("result_count"), nullptr);
    result.finish = FinishMessage(nlohmann::json{{"result_bool", true}});
    EXPECT_EQ(result.finishMember("result_count"), nullptr);
    ASSERT_NE(result.finishMember("result_bool"), nullptr);
    EXPECT_EQ(*result.finishMember("result_bool"), true);
}

}  // namespace
}  // namespace basketeer
