/*
 * Checks the ActionParser readers that turn a model's reply into ActionResult records, and renders
 * each record as one line through describe so every expectation is a plain string.
 * parseMultipleFromResponse runs through recordsOf, which also requires needsRestatement to be set
 * exactly when no record came back. It then goes through describeAll, which requires isFinish to
 * match an actionType of "finish". Narrower tests call the lower readers on their own:
 * tryStructuralJSONParse, parseActionText, extractQuotedValue, findAllJSONArrayRanges and
 * tryParseJSONArray. The last two tests feed megabyte-sized and deeply nested replies to show that
 * kMaxActionsPerReply, kMaxJsonNesting and kMaxArraysTried bound the work and the output.
 */
#include "tapwright/parsing/ActionParser.h"

#include <gtest/gtest.h>

namespace tapwright {
namespace {

using namespace ActionParser;

// Prints a point as "[x,y]" with no spaces, whatever spacing the reply used, so "[5, 6]" and
// "[5,6]" describe alike. The optional is dereferenced directly, so callers pass it only once they
// know it is set, as describe does.
std::string describePoint(const std::optional<Point>& point) {
    return "[" + std::to_string((*point)[0]) + "," + std::to_string((*point)[1]) + "]";
}

// Every field that is set, in a fixed order; "think=" (empty) and no think at all differ.
std::string describe(const ActionResult& r) {
    // An unset action type or action prints "-", so a record the parser could not name starts "-
    // -", as the "nothing" and "<answer>" cases expect.
    std::string s = r.actionType.value_or("-") + " " + r.action.value_or("-");
    const auto add = [&s](const char* key, const std::optional<std::string>& value) {
        // Only set fields are appended, each as " key=value". A value holding spaces or quotes is
        // printed as it stands, so expectations quote the parser's text exactly.
        if (value) s += std::string(" ") + key + "=" + *value;
    };
    add("app", r.app);
    add("text", r.text);
    if (r.element) s += " element=" + describePoint(r.element);
    if (r.start) s += " start=" + describePoint(r.start);
    if (r.end) s += " end=" + describePoint(r.end);
    add("duration", r.duration);
    add("message", r.message);
    add("instruction", r.instruction);
    add("think", r.think);
    add("raw", r.rawAction);
    return s;
}

// The records of a reply; the parser asks for a restatement exactly when it found none.
std::vector<ActionResult> recordsOf(std::string_view reply, const std::optional<std::string>& thinking) {
    // Every reply case passes through here, so each one also checks the restatement flag; "prose
    // only", for example, must both yield no records and ask for a restatement.
    auto parsed = parseMultipleFromResponse(reply, thinking);
    EXPECT_EQ(parsed.needsRestatement, parsed.records.empty());
    return std::move(parsed.records);
}

std::vector<std::string> describeAll(const std::vector<ActionResult>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // Checked per record, with the description as the failure message, so a record that says
        // finish without the flag, or the reverse, is named.
        EXPECT_EQ(r.isFinish, r.actionType == "finish") << describe(r);
        out.push_back(describe(r));
    }
    return out;
}

// One reply, the separate reasoning text handed to the parser as thinking (unset when there is
// none), and the descriptions expected in order; an empty list means no record.
struct ReplyCase {
    const char* name;
    std::string reply;
    std::optional<std::string> thinking;
    std::vector<std::string> expected;
};

TEST(ActionParserTest, ParseMultipleFromResponse) {
    // Used by several cases: a Tap at [1,2] followed by a Back, where every record read from it
    // carries the whole array text as raw.
    const std::string twoActions = R"([{"name":"Tap","parameters":{"element":[1,2]}},{"name":"Back"}])";
    // A non-empty thinking argument replaces the think block and an empty one does not; with no
    // think block the prose before the first answer tag is the think, empty when the answer comes
    // first. An array inside an answer block, or forming the whole reply, yields only its first
    // action, while one found after prose yields every action and no think. Unreadable answer
    // blocks are skipped, a finish call is preferred over an earlier do call, and invalid UTF-8
    // becomes the replacement character in both field and raw.
    const ReplyCase cases[] = {
        {"think block and one answer", "<think>看到首页</think>\n<answer>{\"name\":\"Back\"}</answer>", {},
         {R"(do Back think=看到首页 raw={"name":"Back"})"}},
        {"two answer blocks share the think",
         "plan\n<answer>{\"name\":\"Home\"}</answer> then <answer>\n do(action=\"Tap\", element=[5,6]) \n</answer>",
         {},
         {R"(do Home think=plan raw={"name":"Home"})", R"(do Tap element=[5,6] think=plan raw=do(action="Tap", element=[5,6]))"}},
        {"thinking wins over the think block", "<think>mine</think><answer>{\"name\":\"Home\"}</answer>",
         "from reasoning", {R"(do Home think=from reasoning raw={"name":"Home"})"}},
        {"empty thinking is ignored", "<think>mine</think><answer>{\"name\":\"Home\"}</answer>", "",
         {R"(do Home think=mine raw={"name":"Home"})"}},
        {"answer first gives an empty think", "<answer>{\"name\":\"Home\"}</answer> trailing", {},
         {R"(do Home think= raw={"name":"Home"})"}},
        {"empty and unreadable blocks are dropped",
         "x <answer>  </answer><answer>tap the search box</answer><answer>{\"name\":\"Back\"}</answer>", {},
         {R"(do Back think=x raw={"name":"Back"})"}},
        {"nested open tag inside a block is removed", "<answer><answer>{\"name\":\"Back\"}</answer>", {},
         {R"(do Back think= raw={"name":"Back"})"}},
        {"array in an answer gives its first action", "<answer>" + twoActions + "</answer>", {},
         {"do Tap element=[1,2] think= raw=" + twoActions}},
        {"bare array gives its first action", "  " + twoActions + "\n", {}, {"do Tap element=[1,2] raw=" + twoActions}},
        {"array after prose gives every action", "Plan: " + twoActions, {},
         {"do Tap element=[1,2] raw=" + twoActions, "do Back raw=" + twoActions}},
        {"array in an unclosed answer block", "Plan:\n<answer>I will " + twoActions, {},
         {"do Tap element=[1,2] raw=" + twoActions, "do Back raw=" + twoActions}},
        {"bracket tags are skipped", R"(Plan <[{"name":"A"}]> then [{"name":"B"}])", {},
         {R"(do B raw=[{"name":"B"}])"}},
        {"a bracket inside a string spoils the array", R"(Plan: [{"name":"Type","parameters":{"text":"a]b"}}])",
         {}, {}},
        {"bare function call", "do(action=\"Back\")", {}, {R"(do Back think= raw=do(action="Back"))"}},
        {"function call after prose", "I go back.\ndo(action=\"Back\")", "because",
         {R"(do Back think=because raw=do(action="Back"))"}},
        {"finish call wins over do call", "do(action=\"Back\") finish(message=\"ok\")", {},
         {R"(finish - message=ok think=do(action="Back") raw=finish(message="ok"))"}},
        {"only the first call is read", "do(action=\"Tap\", element=[1,2]) do(action=\"Back\")", {},
         {R"(do Tap element=[1,2] think= raw=do(action="Tap", element=[1,2]) )"}},
        {"unclosed answer tag", "<think>t</think><answer>{\"name\":\"Home\"}", {},
         {R"(do Home think=t raw={"name":"Home"})"}},
        {"unescaped quotes in a message",
         R"(<answer>{"name":"finish","parameters":{"message":"He said "hi" to me"}}</answer>)", {},
         {R"(finish finish message=He said "hi" to me think= raw={"name":"finish","parameters":{"message":"He said "hi" to me"}})"}},
        {"done, nothing to do", "<answer>done, nothing to do</answer>", {}, {"do - think= raw=done, nothing to do"}},
        {"replayed previous action", "<answer><lastStepAction>{\"name\":\"Home\"}</lastStepAction></answer>", {},
         {R"(do Home think= raw={"name":"Home"})"}},
        {"only the replay tags", "<answer><lastStepAction> </lastStepAction></answer>", {}, {}},
        {"prose only", "tap the search box", {}, {}},
        {"JSON that no reader takes", R"(<answer>{"name": 5}</answer>)", {}, {}},
        {"empty reply", "", {}, {}},
        {"invalid UTF-8 is replaced", "<answer>{\"name\":\"Type\",\"parameters\":{\"text\":\"a\xff\"}}</answer>", {},
         {"do Type text=a\xEF\xBF\xBD think= raw={\"name\":\"Type\",\"parameters\":{\"text\":\"a\xEF\xBF\xBD\"}}"}},
    };
    for (const auto& c : cases) {
        // The trace stays in force through recordsOf and describeAll, so their EXPECTs also report
        // which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeAll(recordsOf(c.reply, c.thinking)), c.expected);
    }
}

TEST(ActionParserTest, ParseFromResponseRules) {
    // parseFromResponse returns one record whatever the reply. Only the first answer block is
    // read, so the Back is ignored, and the think block plus the prose after it make "a b". A lone
    // "<answer>" still gives an empty think and raw, and plain prose gives a record with only raw
    // set rather than no record. With two finish calls the first is read, and raw runs up to the
    // start of the second.
    const std::pair<std::string, std::string> cases[] = {
        {"<think>a</think> b <answer> {\"name\":\"Home\"} </answer><answer>{\"name\":\"Back\"}</answer>",
         R"(do Home think=a b raw={"name":"Home"})"},
        {"<answer>", "- - think= raw="},
        {"thinking... finish(message=\"x\") and finish(message=\"y\")",
         R"(finish - message=x think=thinking... raw=finish(message="x") and )"},
        {"  {\"name\":\"Home\"}  ", R"(do Home raw={"name":"Home"})"},
        {"nothing", "- - raw=nothing"},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(describe(parseFromResponse(reply)), expected);
    }
}

struct ActionTextCase {
    const char* text;
    std::string expected;
};

TEST(ActionParserTest, StructuralJSONReader) {
    // tryStructuralJSONParse reads text a JSON parser would refuse. A point with a full-width
    // digit, a number past 64 bits or a negative coordinate is dropped, while top-level start and
    // end are still read. The text value stops at the escaped quote and keeps its backslash, and
    // an empty app stays unset. The message runs on to the last "}} in the text, and a message
    // with no closing "}} is dropped. An empty name sets nothing, not even raw.
    const ActionTextCase cases[] = {
        {R"({"name":"Tap","parameters":{"element":[-5,3]}})", R"(do Tap raw={"name":"Tap","parameters":{"element":[-5,3]}})"},
        {R"({"name":"Tap","parameters":{"element":[５00,3]}, "x": })", R"(do Tap raw={"name":"Tap","parameters":{"element":[５00,3]}, "x": })"},
        {R"({"name" : "Swipe", "start": [1, 2], "end":[3,4], "element":[99999999999999999999,1], "note": })",
         R"(do Swipe start=[1,2] end=[3,4] raw={"name" : "Swipe", "start": [1, 2], "end":[3,4], "element":[99999999999999999999,1], "note": })"},
        {R"({"name":"Type","parameters":{"text":"a\"b","app":"","duration":"2 seconds",}})",
         R"(do Type text=a\ duration=2 seconds raw={"name":"Type","parameters":{"text":"a\"b","app":"","duration":"2 seconds",}})"},
        {R"({"name":"finish","parameters":{"message":"x"}} trailing "}} ")",
         R"(finish finish message=x"}} trailing  raw={"name":"finish","parameters":{"message":"x"}} trailing "}} ")"},
        {R"({"name":"finish","parameters":{"message":"no close"})", R"(finish finish raw={"name":"finish","parameters":{"message":"no close"})"},
        {R"({"name":"","x":1,})", "- -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ActionResult record;
        // The return value is not checked in the loop; what was read shows in the description.
        tryStructuralJSONParse(record, c.text);
        EXPECT_EQ(describe(record), c.expected);
    }

    ActionResult record;
    // An unquoted key is refused outright: false comes back and no action type is set.
    EXPECT_FALSE(tryStructuralJSONParse(record, R"({name: "Tap"})"));
    EXPECT_FALSE(record.actionType);

    // Valid JSON never reaches the structural reader; a negative point is refused there too, as the
    // function-call form refuses it.
    ActionResult negative;
    parseActionText(negative, R"({"name":"Tap","parameters":{"element":[-5,3]}})");
    EXPECT_EQ(negative.action, "Tap");
    EXPECT_FALSE(negative.element);
    ActionResult functionCall;
    parseActionText(functionCall, R"(do(action="Tap", element=[-5,3]))");
    EXPECT_EQ(functionCall.action, "Tap");
    EXPECT_FALSE(functionCall.element);
}

// A finish call's message runs to the last quote before the closing parenthesis, so inner quoted
// words and even ") message=" survive. With several message= keys the last wins. An unquoted
// message leaves the whole call text as the message, and an unterminated one is trimmed and loses
// a trailing </ANSWER> whatever its letter case. A do call naming finish gets both action and type
// "finish", while finish(...) leaves the action unset.
TEST(ActionParserTest, FunctionCallReaders) {
    // A do call's quoted value ends at a quote followed by a space, ASCII or ideographic, so "a,
    // b" stays whole but "He said "hi" there" stops after hi. An unterminated value runs to the
    // closing parenthesis and keeps a trailing backslash. Escapes are decoded, a point may be a
    // quoted string, and subtext= also supplies text because the key is found anywhere. A
    // coordinate with a full-width digit or past 64 bits reads as 0 and the point is kept, while a
    // negative one drops it.
    const ActionTextCase cases[] = {
        {R"(do(action="Tap", element=[500,320]))", "do Tap element=[500,320]"},
        {R"(do(action="Tap", element="[500, 320]"))", "do Tap element=[500,320]"},
        {R"(do(action='Type', text='hello'))", "do Type text=hello"},
        {R"(do(action="Type", text="a, b"))", "do Type text=a, b"},
        {R"(do(action="Type", text="He said "hi" there"))", R"(do Type text=He said "hi)"},
        {R"(do(action="Type", text="C:\\path\"x"))", R"(do Type text=C:\path"x)"},
        {R"(do(action="Type", text="unterminated)", "do Type text=unterminated"},
        {R"(do(action="Type", text="ends in \)", R"(do Type text=ends in \)"},
        {"do(action=\"Type\", text=\"a\"\u3000b\")", "do Type text=a"},
        {R"(do(action="Type", subtext="a"))", "do Type text=a"},
        {R"(do(action = "Launch" , app = '淘宝'))", "do Launch app=淘宝"},
        {R"(do(action="Swipe", start=[10,800], end=[10,200]))", "do Swipe start=[10,800] end=[10,200]"},
        {R"(do(action="Swipe", start=[-10,800], end=[10,200]))", "do Swipe end=[10,200]"},
        {R"(do(action="Tap", element=[５00,320]))", "do Tap element=[0,320]"},
        {R"(do(action="Tap", element=[99999999999999999999,1]))", "do Tap element=[0,1]"},
        {R"(do(action="Tap", element=[1,2], message="确认付款"))", "do Tap element=[1,2] message=确认付款"},
        {R"(do(action="Wait", duration="2 seconds", instruction="x"))", "do Wait duration=2 seconds instruction=x"},
        {R"(do(action="finish", message="done"))", "finish finish message=done"},
        {R"(finish(message="Found 3 items: "A", "B" and "C""))", R"(finish - message=Found 3 items: "A", "B" and "C")"},
        {"finish(message=\"line one\nline two\")", "finish - message=line one\nline two"},
        {"finish(message=\"  padded </ANSWER>\n", "finish - message=padded"},
        {R"(finish(message=done))", "finish - message=finish(message=done)"},
        {R"(finish(message='single'))", "finish - message=single"},
        {R"(finish(message="a\nb"))", "finish - message=a\nb"},
        {"finish(message=\"ok\"\n)", "finish - message=ok"},
        {"finish(message=\"x\nmessage=\"y\")", "finish - message=y"},
        {R"(finish(message="a") message="b"))", R"(finish - message=a") message="b)"},
        {"finish(message='it\\'s') ", "finish - message=it's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ActionResult record;
        parseActionText(record, c.text);
        EXPECT_EQ(describe(record), c.expected);
        // Every form must keep isFinish in step with the action type, including the do call that
        // names finish.
        EXPECT_EQ(record.isFinish, record.actionType == "finish");
    }
}

// A double-quoted value is preferred even when a single-quoted one comes first. An unquoted value
// gives nullopt rather than the bare word, and an empty quoted value comes back as an empty
// string, not nullopt.
TEST(ActionParserTest, ExtractQuotedValuePrefersDoubleQuotes) {
    EXPECT_EQ(extractQuotedValue(R"(text='a' text="b")", "text"), "b");
    EXPECT_EQ(extractQuotedValue(R"(text='a')", "text"), "a");
    EXPECT_EQ(extractQuotedValue(R"(text=a)", "text"), std::nullopt);
    EXPECT_EQ(extractQuotedValue(R"(te.t="a" text="b")", "te.t"), "a");  // the name is literal
    EXPECT_EQ(extractQuotedValue(R"(text="")", "text"), "");
}

TEST(ActionParserTest, FindAllJSONArrayRanges) {
    // Only arrays at the top level are returned, not the ones nested inside them, and an unclosed
    // "[" yields nothing after it. A stray "]" is not ignored: it shifts the bracket count so a
    // later "[x]" no longer stands at the top level. That is why "x ] [[1]]" yields only the inner
    // "[1]" and "x ] [1] [2]" yields nothing.
    const std::pair<const char*, std::vector<std::string_view>> cases[] = {
        {"a [1,[2]] b [3]", {"[1,[2]]", "[3]"}},
        {"x ] [1] [2]", {}},
        {"x ] [[1]]", {"[1]"}},
        {"[1] ] [2] [[3]]", {"[1]", "[3]"}},
        {"[unclosed [2]", {}},
        {"no brackets", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(findAllJSONArrayRanges(text), expected);
    }
}

TEST(ActionParserTest, TryParseJSONArray) {
    // Objects without a name are skipped rather than failing the array, and each record carries
    // the whole array as raw. The array is refused when any element is not an object, when no
    // element names an action, or when it is empty, not an array, or not complete JSON.
    const auto records = tryParseJSONArray(R"([{"name":"A"},{"x":1},{"name":"B"}])");
    ASSERT_TRUE(records);
    EXPECT_EQ(describeAll(*records), (std::vector<std::string>{R"(do A raw=[{"name":"A"},{"x":1},{"name":"B"}])",
                                                               R"(do B raw=[{"name":"A"},{"x":1},{"name":"B"}])"}));
    EXPECT_FALSE(tryParseJSONArray(R"([{"name":"A"}, 1])"));
    EXPECT_FALSE(tryParseJSONArray("[]"));
    EXPECT_FALSE(tryParseJSONArray(R"([{"x":1}])"));
    EXPECT_FALSE(tryParseJSONArray(R"({"name":"A"})"));
    EXPECT_FALSE(tryParseJSONArray(R"([{"name":"A"})"));
}

// Replies built to make a careless reader slow or greedy; each must come back with a sane result.
TEST(ActionParserTest, LargeHostileRepliesStayBounded) {
    // Builds a reply by repeating a piece; reserving first keeps each megabyte-sized build to one
    // allocation.
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string s;
        s.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    constexpr std::size_t kMegabyte = 1 << 20;

    // None of these five replies has anything readable, so each must come back empty: 131072 bare
    // answer tags, 524288 "<[" pairs or empty arrays, a megabyte of "[", and an object of 131072
    // name keys without values.
    EXPECT_TRUE(recordsOf(repeat("<answer>", kMegabyte / 8), {}).empty());
    EXPECT_TRUE(recordsOf(repeat("<[", kMegabyte / 2), {}).empty());
    EXPECT_TRUE(recordsOf(repeat("[]", kMegabyte / 2), {}).empty());
    EXPECT_TRUE(recordsOf(repeat("[", kMegabyte), {}).empty());
    EXPECT_TRUE(recordsOf("{" + repeat("\"name\" ", kMegabyte / 8), {}).empty());

    // A finish call followed by 116508 unclosed message= openers still gives exactly one finish
    // record.
    const auto finishes = recordsOf("finish(" + repeat("message=\"", kMegabyte / 9), {});
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_TRUE(finishes[0].isFinish);

    const auto structural = recordsOf(
        "{\"name\":\"finish\",\"parameters\":{\"message\":\"" + repeat("\"}}", kMegabyte / 3), {});
    ASSERT_EQ(structural.size(), 1u);
    // The message runs to the last "}}. 349525 repeats of three bytes make 1048575 bytes; the
    // final repeat closes the object, which leaves 1048572 for the message.
    EXPECT_EQ(structural[0].message->size(), kMegabyte / 3 * 3 - 3);

    // Every record carries its own copy of the think and action texts, so their number is capped.
    const auto manyBlocks =
        recordsOf(repeat("x", kMegabyte / 2) + repeat("<answer>{\"name\":\"Back\"}</answer>", 20000), {});
    // 20000 blocks, all sharing the 524288-byte prose before them as their think, are cut to
    // kMaxActionsPerReply records.
    EXPECT_EQ(manyBlocks.size(), kMaxActionsPerReply);
    // 50000 named objects and a trailing nameless {}: the nameless one is skipped as in
    // tryParseJSONArray, and the named ones are cut to kMaxActionsPerReply.
    const auto bigArray = recordsOf("Plan: [" + repeat("{\"name\":\"Back\"},", 50000) + "{}]", {});
    EXPECT_EQ(bigArray.size(), kMaxActionsPerReply);
}

// Only absurd replies meet the bounds: up to the nesting bound JSON is read as JSON (escapes
// decoded), past it the pattern reader answers (escapes kept as written); arrays without objects
// (points in the reasoning, say) cost no parse and do not count towards the arrays tried.
TEST(ActionParserTest, NestingAndArrayBounds) {
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string s;
        for (std::size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    // The object is one level, its "pad" member the others.
    const auto nested = [&](std::size_t depth) {
        // The object counts as one level and the "pad" array holds depth - 1 nested brackets, so
        // nested(kMaxJsonNesting) reaches the bound exactly. The message's escaped quotes then
        // show which reader answered: the JSON reader decodes them, the pattern reader keeps them.
        return R"({"name":"finish","pad":)" + repeat("[", depth - 1) + repeat("]", depth - 1) +
               R"(,"parameters":{"message":"a \"b\""}})";
    };
    const auto arrays = [&](std::size_t withObjects, std::size_t points) {
        // Prose first, then point arrays, then arrays of nameless objects, with the one named
        // array last. With kMaxArraysTried - 1 nameless arrays the named one is the
        // kMaxArraysTried-th tried and is read; with kMaxArraysTried it is never reached and the
        // reply gives nothing.
        return "Plan: " + repeat("[500, 300] ", points) + repeat(R"([{"x":1}] )", withObjects) + R"([{"name":"Back"}])";
    };
    const struct {
        const char* name;
        std::string reply;
        std::optional<std::string> message;  // of the one record; none: no record
    } cases[] = {
        {"nested to the bound", nested(kMaxJsonNesting), "a \"b\""},
        {"nested past the bound", nested(kMaxJsonNesting + 1), R"(a \"b\")"},
        {"arrays of objects below the bound", arrays(kMaxArraysTried - 1, 0), "-"},
        {"arrays of objects at the bound", arrays(kMaxArraysTried, 0), std::nullopt},
        {"arrays of points do not count", arrays(0, 10 * kMaxArraysTried), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = recordsOf(c.reply, {});
        if (!c.message) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        // A Back record has no message, which value_or turns into "-", the expectation of the
        // array cases.
        EXPECT_EQ(records[0].message.value_or("-"), *c.message);
    }
}

}  // namespace
}  // namespace tapwright
