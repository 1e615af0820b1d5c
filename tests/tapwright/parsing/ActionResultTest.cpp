/*
 * Checks ActionResult's own readers apart from any reply parsing. parseJSONObject builds a record
 * from an object nlohmann has already parsed, copyFields moves the action fields from one record
 * to another, and unescapeString decodes backslash escapes. Every record parseJSONObject returns
 * here must leave think and raw text unset.
 */
#include "tapwright/parsing/ActionResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tapwright {
namespace {

using nlohmann::json;

// gives says whether a record comes back; the remaining fields are compared only when it does.
struct ObjectCase {
    const char* name;
    const char* object;
    bool gives;
    std::optional<std::string> action, actionType;
    std::optional<Point> element;
    std::optional<std::string> message;
};

TEST(ActionResultTest, ParseJSONObjectReadsNameAndParameters) {
    // The type is "finish" only for the exact lower-case name, and "do" otherwise. A point needs
    // at least two members, all of them numbers; the first two must be whole, non-negative and in
    // range (-0 and 500.0 pass, 18446744073709551615 does not). Further members are ignored unless
    // one is not a number, which drops the point. A parameter of the wrong JSON type is dropped
    // but the record kept; only a missing or non-string name gives no record.
    const ObjectCase cases[] = {
        {"finish with message", R"({"name":"finish","parameters":{"message":"all done"}})", true, "finish", "finish",
         std::nullopt, "all done"},
        {"finish is case-sensitive", R"({"name":"Finish"})", true, "Finish", "do", std::nullopt, std::nullopt},
        {"no parameters", R"({"name":"Back"})", true, "Back", "do", std::nullopt, std::nullopt},
        {"parameters not an object", R"({"name":"Back","parameters":[1,2]})", true, "Back", "do", std::nullopt,
         std::nullopt},
        {"extra coordinates ignored", R"({"name":"Tap","parameters":{"element":[500,320,7]}})", true, "Tap", "do",
         Point{500, 320}, std::nullopt},
        {"one coordinate", R"({"name":"Tap","parameters":{"element":[500]}})", true, "Tap", "do", std::nullopt,
         std::nullopt},
        {"fractional coordinate", R"({"name":"Tap","parameters":{"element":[500.5,320]}})", true, "Tap", "do",
         std::nullopt, std::nullopt},
        {"integral float coordinate", R"({"name":"Tap","parameters":{"element":[500.0,3]}})", true, "Tap", "do",
         Point{500, 3}, std::nullopt},
        // The grid has no negative points; the function-call form reads only digits.
        {"negative x", R"({"name":"Tap","parameters":{"element":[-5,1200]}})", true, "Tap", "do", std::nullopt,
         std::nullopt},
        {"negative y", R"({"name":"Tap","parameters":{"element":[5,-1200.0]}})", true, "Tap", "do", std::nullopt,
         std::nullopt},
        {"negative zero", R"({"name":"Tap","parameters":{"element":[-0,0]}})", true, "Tap", "do", Point{0, 0},
         std::nullopt},
        {"negative among the ignored members", R"({"name":"Tap","parameters":{"element":[5,6,-1]}})", true, "Tap",
         "do", Point{5, 6}, std::nullopt},
        {"non-number among the ignored members", R"({"name":"Tap","parameters":{"element":[1,2,"x"]}})", true, "Tap",
         "do", std::nullopt, std::nullopt},
        {"boolean coordinate", R"({"name":"Tap","parameters":{"element":[true,2]}})", true, "Tap", "do", std::nullopt,
         std::nullopt},
        {"beyond 64 bits", R"({"name":"Tap","parameters":{"element":[18446744073709551615,2]}})", true, "Tap", "do",
         std::nullopt, std::nullopt},
        {"message of the wrong type", R"({"name":"Tap","parameters":{"message":7}})", true, "Tap", "do", std::nullopt,
         std::nullopt},
        {"name not a string", R"({"name":5})", false, {}, {}, {}, {}},
        {"empty object", R"({})", false, {}, {}, {}, {}},
        {"no name", R"({"parameters":{}})", false, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ActionResult::parseJSONObject(json::parse(c.object));
        // ASSERT leaves the whole test on a mismatch, since the field checks below need a record.
        ASSERT_EQ(result.has_value(), c.gives);
        if (!result) continue;
        EXPECT_EQ(result->action, c.action);
        EXPECT_EQ(result->actionType, c.actionType);
        EXPECT_EQ(result->isFinish, c.actionType == "finish");
        EXPECT_EQ(result->element, c.element);
        EXPECT_EQ(result->message, c.message);
        EXPECT_FALSE(result->think);
        EXPECT_FALSE(result->rawAction);
    }
}

// Parameters are read whatever the action is called, and unknown keys are ignored. Each field is
// taken only in its own JSON type, so the numeric duration 3 leaves duration unset.
TEST(ActionResultTest, ParseJSONObjectReadsEveryParameterOfItsType) {
    const auto result = ActionResult::parseJSONObject(json::parse(R"({"name":"RecordAndSwipe","parameters":{
        "start":[1,2],"end":[3,4],"message":"m","text":"t","app":"a","instruction":"i","duration":"2 seconds",
        "unknown":"x"}})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->start, (Point{1, 2}));
    EXPECT_EQ(result->end, (Point{3, 4}));
    EXPECT_EQ(result->message, "m");
    EXPECT_EQ(result->text, "t");
    EXPECT_EQ(result->app, "a");
    EXPECT_EQ(result->instruction, "i");
    EXPECT_EQ(result->duration, "2 seconds");

    const auto numericDuration = ActionResult::parseJSONObject(json::parse(R"({"name":"Wait","parameters":{"duration":3}})"));
    ASSERT_TRUE(numericDuration);
    EXPECT_FALSE(numericDuration->duration);
}

// copyFields copies every action field, unset ones included, so to.text goes from "overwritten" to
// unset. to.think stays "mine" and rawAction is not copied.
TEST(ActionResultTest, CopyFieldsKeepsThinkAndRawAction) {
    ActionResult from;
    from.action = "finish";
    from.actionType = "finish";
    from.isFinish = true;
    from.message = "done";
    from.element = Point{1, 2};
    from.think = "their reasoning";
    from.rawAction = "their text";

    ActionResult to;
    to.think = "mine";
    to.text = "overwritten";
    to.copyFields(from);
    EXPECT_EQ(to.action, "finish");
    EXPECT_EQ(to.actionType, "finish");
    EXPECT_TRUE(to.isFinish);
    EXPECT_EQ(to.message, "done");
    EXPECT_EQ(to.element, (Point{1, 2}));
    EXPECT_FALSE(to.text);
    EXPECT_EQ(to.think, "mine");
    EXPECT_FALSE(to.rawAction);
}

// \n, \r, \t, backslash and both quotes are decoded. An unknown escape such as \x, a lone trailing
// backslash, and a backslash before a multi-byte character all stay as written. Pairs are consumed
// left to right, so "\\n" is an escaped backslash followed by n.
TEST(ActionResultTest, UnescapeString) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(a\nb)", "a\nb"},
        {R"(\r\t)", "\r\t"},
        {R"(\x)", R"(\x)"},
        {R"(\\)", R"(\)"},
        {R"(say \"hi\" \'x\')", R"(say "hi" 'x')"},
        {R"(end\)", R"(end\)"},
        {R"(\\n)", R"(\n)"},
        {"\\中", "\\中"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(ActionResult::unescapeString(input), expected);
    }
}

}  // namespace
}  // namespace tapwright
