/*
 * Exercises Replayer, which saves the actions of a finished run and, on a later run, hands back
 * the saved action when the current screen matches the saved one. Every test drives whole runs
 * through the fixture's run helper, which calls beforeStep, then afterStep, then endRun, in that
 * order. Saved runs are files under folder_, named from the task and the screen's width and
 * height, so later runs in one test build on earlier ones. The version callback's answer decides
 * whether a saved file is used at all.
 */
#include "tapwright/replay/Replayer.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace {

using tapwright::ActionResult;
using tapwright::Point;
using tapwright::Replayer;
using tapwright::ScreenSignature;

constexpr const char* kTask = "打开图片浏览器";
constexpr const char* kApp = "山姆会员商店";
constexpr const char* kPackage = "cn.samsclub.app";

// A screen of 10 x 20 cells: white, with `mark` as the detail of one cell (other content) and
// `surface` over its lower half (another layout).
ScreenSignature screen(unsigned char mark = 250, char surface = 'w') {
    ScreenSignature s;
    s.width = 100;
    s.height = 250;
    s.columns = 10;
    s.rows = 20;
    s.surfaces.assign(200, 'w');
    // Cells are stored row by row, 10 to a row, so cells 100 to 199 are rows 10 to 19, the lower
    // half of the 20 rows.
    for (std::size_t cell = 100; cell < 200; ++cell) s.surfaces[cell] = surface;
    s.detail.assign(200 * ScreenSignature::kDetailSamples, static_cast<char>(250));
    // Cell 18 * 10 + 1 = 181 is row 18, column 1. The default mark of 250 equals the background,
    // so screen() with no arguments gives a uniform white screen.
    for (std::size_t i = 0; i < ScreenSignature::kDetailSamples; ++i)
        s.detail[(18 * 10 + 1) * ScreenSignature::kDetailSamples + i] = static_cast<char>(mark);
    return s;
}

ActionResult action(std::string name, std::optional<Point> element = std::nullopt,
                    std::optional<std::string> message = std::nullopt) {
    ActionResult a;
    a.action = name;
    a.isFinish = name == "finish";
    a.actionType = a.isFinish ? "finish" : "do";
    a.element = element;
    a.message = std::move(message);
    a.think = "因为";
    a.rawAction = "{\"name\": \"" + name + "\"}";
    return a;
}

class ReplayerTest : public ::testing::Test {
protected:
    platform::PrivateTempDir dir_{"replayer-test"};
    std::string folder_ = platform::joinPath(dir_.path(), "replay");
    // The callback returns version_ for any package, so changing version_ between runs looks like
    // an app update on the phone; console_ collects the warnings.
    std::string version_ = "5.0.1";
    std::ostringstream console_;

    Replayer replayer() {
        return Replayer(folder_, kTask, [this](const std::string&) { return std::optional(version_); }, console_);
    }

    // One run of the steps given: each step's screen and the action the model would answer; returns
    // for each step whether it was replayed.
    std::vector<bool> run(const std::vector<std::pair<ScreenSignature, ActionResult>>& steps, bool finished = true) {
        auto r = replayer();
        std::vector<bool> replayed;
        for (const auto& [shown, answer] : steps) {
            auto decision = r.beforeStep(shown, kApp, kPackage);
            // A decision that carries an action means the step was replayed instead of being sent
            // to the model.
            replayed.push_back(decision.action.has_value());
            // The replay's action is the recorded one; the test's answers are the same actions.
            r.afterStep(decision.action ? *decision.action : answer);
        }
        // Only a run ended with finished set is saved, so run(steps, false) leaves the saved file
        // untouched.
        r.endRun(finished);
        return replayed;
    }
};

TEST_F(ReplayerTest, AFinishedRunIsReplayedWhereTheScreenIsTheSame) {
    const std::vector<std::pair<ScreenSignature, ActionResult>> steps{
        {screen(), action("Tap", Point{750, 50})},
        {screen(), action("Back")},
        {screen(), action("finish", std::nullopt, "已打开")}};
    EXPECT_EQ(run(steps), (std::vector<bool>{false, false, false})) << "nothing recorded yet";
    // The first run saved the three steps; the second finds each screen equal and replays them
    // all, with no warning on the console.
    EXPECT_EQ(run(steps), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(console_.str(), "");

    // An unfinished run is not recorded, and a run with a new screen leaves the path at that step.
    const std::vector<std::pair<ScreenSignature, ActionResult>> changed{
        {screen(), action("Tap", Point{750, 50})},
        {screen(250, 'm'), action("Back")},
        {screen(), action("finish", std::nullopt, "已打开")}};
    // The Tap at (750, 50) is in row 1, away from the changed lower half, so step one still
    // replays. Step two has 'm' over cells 100 to 199 and goes to the model. Step three is not
    // replayed even though its screen equals the saved one.
    EXPECT_EQ(run(changed), (std::vector<bool>{true, false, false}));
}

// Each of these six actions goes to the model even when a saved one exists: reading a value,
// typing, a tap with a message, handing over, interacting, and read-then-swipe. The expected
// {false, true, true} shows that only that first step is asked.
TEST_F(ReplayerTest, WhatReadsTypesOrAsksGoesToTheModel) {
    const ActionResult record = action("Record", std::nullopt, "价格");
    ActionResult type = action("Type");
    type.text = "酸奶";
    const ActionResult sensitive = action("Tap", Point{500, 500}, "重要操作");
    const ActionResult takeOver = action("Take_over", std::nullopt, "请登录");
    const ActionResult interact = action("Interact");
    ActionResult readAndSwipe = action("RecordAndSwipe", std::nullopt, "第1张");
    readAndSwipe.start = Point{800, 500};
    readAndSwipe.end = Point{200, 500};
    for (const auto& kept : {record, type, sensitive, takeOver, interact, readAndSwipe}) {
        SCOPED_TRACE(*kept.action);
        // Removing the saved file makes every action start from nothing, so the first run(steps)
        // below saves it afresh.
        platform::removeFile(platform::joinPath(folder_, tapwright::ReplayBook::fileName(kTask, 100, 250)));
        const std::vector<std::pair<ScreenSignature, ActionResult>> steps{
            {screen(), kept}, {screen(), action("Back")}, {screen(), action("finish", std::nullopt, "好了")}};
        run(steps);
        // The model's answer agreeing with the recording keeps the path: the steps after it replay.
        EXPECT_EQ(run(steps), (std::vector<bool>{false, true, true}));
    }
}

TEST_F(ReplayerTest, AFinishOnOtherContentIsReplayedOnceTheModelGaveItsMessageAgain) {
    // The mark changes only the detail of cell 181, so the layout stays the same while the content
    // differs.
    auto steps = [](unsigned char mark, const char* message) {
        return std::vector<std::pair<ScreenSignature, ActionResult>>{
            {screen(mark), action("Tap", Point{750, 50})}, {screen(mark), action("finish", std::nullopt, message)}};
    };
    run(steps(250, "任务完成。"));
    // Another product: the tap replays, the finish is asked; the same message confirms it.
    EXPECT_EQ(run(steps(100, "任务完成。")), (std::vector<bool>{true, false}));
    EXPECT_EQ(run(steps(50, "任务完成。")), (std::vector<bool>{true, true}));

    // A message that does depend on the screen is never confirmed by one that differs.
    folder_ = platform::joinPath(dir_.path(), "judgements");
    run(steps(250, "{\"result_bool\": true}"));
    EXPECT_EQ(run(steps(100, "{\"result_bool\": false}")), (std::vector<bool>{true, false}));
    EXPECT_EQ(run(steps(50, "{\"result_bool\": true}")), (std::vector<bool>{true, false}));
    EXPECT_EQ(run(steps(30, "{\"result_bool\": true}")), (std::vector<bool>{true, false}));
}

TEST_F(ReplayerTest, ARunThatNeededTheModelIsKeptAsAnotherPath) {
    const std::vector<std::pair<ScreenSignature, ActionResult>> first{
        {screen(), action("Swipe")}, {screen(), action("finish", std::nullopt, "好了")}};
    const std::vector<std::pair<ScreenSignature, ActionResult>> other{
        {screen(250, 'k'), action("Back")}, {screen(250, 'k'), action("finish", std::nullopt, "好了")}};
    run(first);
    // Lower rows of 'k' change the layout, so nothing matches the saved Swipe path; this run
    // needed the model and is saved beside it.
    EXPECT_EQ(run(other), (std::vector<bool>{false, false}));
    EXPECT_EQ(run(other), (std::vector<bool>{true, true})) << "the second path";
    EXPECT_EQ(run(first), (std::vector<bool>{true, true})) << "the first path is still there";
}

TEST_F(ReplayerTest, ARecordingThatCannotBeUsedIsIgnoredWithOneLine) {
    const std::vector<std::pair<ScreenSignature, ActionResult>> steps{
        {screen(), action("Back")}, {screen(), action("finish", std::nullopt, "好了")}};
    run(steps);
    const std::string file = platform::joinPath(folder_, tapwright::ReplayBook::fileName(kTask, 100, 250));

    version_ = "5.1.0";
    // The saved file was made with 5.0.1, so under 5.1.0 no step replays and one warning line
    // names both versions.
    EXPECT_EQ(run(steps), (std::vector<bool>{false, false}));
    EXPECT_EQ(console_.str(), "Warning: replay ignored, recorded with cn.samsclub.app 5.0.1, the phone has 5.1.0\n");

    console_.str("");
    // A file with a format field but no usable paths is reported as not a replay file and is never
    // rewritten.
    ASSERT_TRUE(platform::writeFileAtomic(file, "{\"format\": 1, \"paths\": 3}"));
    EXPECT_EQ(run(steps), (std::vector<bool>{false, false}));
    EXPECT_EQ(console_.str(), "Warning: replay ignored, cannot read " + file + ": not a replay file\n");
    EXPECT_EQ(platform::readFile(file), "{\"format\": 1, \"paths\": 3}") << "left as it was";
}

TEST_F(ReplayerTest, AScreenThatIsNotAPictureIsNeitherReplayedNorRecorded) {
    auto r = replayer();
    // A nullopt screen, such as a capture that was no picture, gets no action. Ending the run as
    // finished saves nothing, so folder_ is never created.
    EXPECT_FALSE(r.beforeStep(std::nullopt, kApp, kPackage).action);
    r.afterStep(action("finish", std::nullopt, "好了"));
    r.endRun(true);
    EXPECT_FALSE(platform::fileExists(folder_));
}

}  // namespace
