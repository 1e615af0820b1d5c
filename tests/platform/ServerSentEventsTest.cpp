/*
 * Tests the SSE pipeline: SseEventSplitter takes arbitrary chunks and calls back with each
 * complete event (the text before a blank line), keeping the unfinished tail until finish.
 * forEachChatDelta reads one event's data lines as chat JSON and calls back per delta with
 * reasoning, content and refusal, stopping when the callback returns false. StreamReader chains
 * the two and records each non-empty piece with a reasoning flag, so the tests can compare what a
 * stream yields for any chunking.
 */
#include "platform/ServerSentEvents.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Piece = std::pair<std::string, bool>;  // text, isReasoning

// Reads a stream the way the chat clients do: splitter, then the deltas of each event,
// reasoning before content.
struct StreamReader {
    platform::SseEventSplitter splitter;
    // Pieces in arrival order. Within one delta, reasoning comes before content.
    std::vector<Piece> pieces;

    // Empty strings add no piece, so null, empty and missing members all leave pieces unchanged.
    // Returning true lets later data lines in the same event be read.
    void readEvent(std::string_view event) {
        platform::forEachChatDelta(event, [&](const platform::ChatDelta& delta) {
            if (!delta.reasoning.empty()) pieces.emplace_back(delta.reasoning, true);
            if (!delta.content.empty()) pieces.emplace_back(delta.content, false);
            return true;
        });
    }
    // A feed may hand on zero or more events. Whatever is left is only read by finish.
    void feed(std::string_view chunk) {
        splitter.feed(chunk, [&](std::string_view event) { readEvent(event); });
    }
    void finish() {
        splitter.finish([&](std::string_view event) { readEvent(event); });
    }
};

// The whole stream goes in as one chunk, then finish, which gives the reference result for the
// chunking tests.
std::vector<Piece> readWhole(std::string_view stream) {
    StreamReader reader;
    reader.feed(stream);
    reader.finish();
    return reader.pieces;
}

// Builds one event: a data line whose choices[0].delta has member set to text, followed by "\n\n".
// The text is inserted as is, so it must already be valid inside a JSON string.
std::string deltaEvent(const std::string& member, const std::string& text) {
    return R"(data: {"choices":[{"index":0,"delta":{")" + member + R"(":")" + text + R"("}}]})" + "\n\n";
}

// Each event view is copied into a std::string so the results can be compared after the call.
std::vector<std::string> collectEvents(platform::SseEventSplitter& splitter, std::string_view chunk) {
    std::vector<std::string> events;
    splitter.feed(chunk, [&](std::string_view event) { events.emplace_back(event); });
    return events;
}

std::vector<std::string> finishEvents(platform::SseEventSplitter& splitter) {
    std::vector<std::string> events;
    splitter.finish([&](std::string_view event) { events.emplace_back(event); });
    return events;
}

// Trace: "da" is the unfinished tail (2 bytes). Adding "ta: c\n" still has no blank line. The lone
// "\n" completes "data: c" and empties the buffer. In "x\n\n\ny" the first two line feeds end "x",
// and the rest, "\ny", is only handed on by finish.
TEST(ServerSentEventsTest, SplitsAtBlankLinesKeepingOnlyTheUnfinishedTail) {
    platform::SseEventSplitter splitter;
    EXPECT_EQ(collectEvents(splitter, "data: a\n\ndata: b\n\nda"), (std::vector<std::string>{"data: a", "data: b"}));
    EXPECT_EQ(splitter.pendingBytes(), 2u);
    EXPECT_EQ(collectEvents(splitter, "ta: c\n"), std::vector<std::string>{});
    // The separator's second line feed arrives alone.
    EXPECT_EQ(collectEvents(splitter, "\n"), std::vector<std::string>{"data: c"});
    EXPECT_EQ(splitter.pendingBytes(), 0u);
    // Three line feeds: the third starts the next event.
    EXPECT_EQ(collectEvents(splitter, "x\n\n\ny"), std::vector<std::string>{"x"});
    EXPECT_EQ(finishEvents(splitter), std::vector<std::string>{"\ny"});
    EXPECT_EQ(splitter.pendingBytes(), 0u);
}

// cut lands one byte into the three-byte "二".
TEST(ServerSentEventsTest, ChunkEndingInsideACharacterWaitsForTheRest) {
    platform::SseEventSplitter splitter;
    const std::string stream = "data: 一\n\ndata: 二\n\n";
    const auto cut = stream.find("二") + 1;  // inside the second character
    // Nothing is handed on while the bytes so far do not decode, not even the complete first event.
    EXPECT_EQ(collectEvents(splitter, stream.substr(0, cut)), std::vector<std::string>{});
    EXPECT_EQ(collectEvents(splitter, stream.substr(cut)), (std::vector<std::string>{"data: 一", "data: 二"}));

    // The rest of the character comes without a line feed: the event held back is handed on now.
    platform::SseEventSplitter held;
    // The three bytes sent one at a time make up one character. Only once the bytes after it
    // arrive is "data: a" released, and 4 bytes (that character and 'x') stay pending.
    EXPECT_EQ(collectEvents(held, "data: a\n\n\xe4"), std::vector<std::string>{});
    EXPECT_EQ(collectEvents(held, "\xb8"), std::vector<std::string>{});
    EXPECT_EQ(collectEvents(held, "\x80x"), std::vector<std::string>{"data: a"});
    EXPECT_EQ(held.pendingBytes(), 4u);
}

// After "\xff" arrives, no later event is handed on, nothing is buffered, and finish yields
// nothing. A character cut off at the end of the stream loses the earlier complete "data: a" event
// as well.
TEST(ServerSentEventsTest, UndecodableBytesHoldBackEveryLaterEventAndAreDropped) {
    platform::SseEventSplitter splitter;
    EXPECT_EQ(collectEvents(splitter, "data: a\n\n"), std::vector<std::string>{"data: a"});
    EXPECT_EQ(collectEvents(splitter, "data: \xff\n\ndata: b\n\n"), std::vector<std::string>{});
    EXPECT_EQ(collectEvents(splitter, "data: c\n\n"), std::vector<std::string>{});
    EXPECT_EQ(splitter.pendingBytes(), 0u);  // nothing more is kept once it can never decode
    EXPECT_EQ(finishEvents(splitter), std::vector<std::string>{});

    platform::SseEventSplitter truncated;
    EXPECT_EQ(collectEvents(truncated, "data: a\n\ndata: \xe4\xb8"), std::vector<std::string>{});
    EXPECT_EQ(finishEvents(truncated), std::vector<std::string>{});
}

// Chunk sizes 1 to 7 split separators and multi-byte characters at every position. Because the
// stream ends with a blank line, every piece must arrive before finish, and finish must add
// nothing. The keep-alive comment and "[DONE]" add no pieces.
TEST(ServerSentEventsTest, SameCallbacksWhateverTheChunkSize) {
    // The "x" delimiter is needed because the payload contains )" which would end a plain raw
    // string.
    const std::string stream = ": keep-alive\n\n" + deltaEvent("reasoning_content", "先打开设置，") +
                               deltaEvent("reasoning_content", "再点击“蓝牙”。") +
                               R"x(data: {"choices":[{"delta":{"reasoning_content":"好","content":"do(action=\"Tap\")"}}]})x" +
                               "\n\n" + deltaEvent("content", "，完成✓") + "data: [DONE]\n\n";
    // The JSON escapes are decoded.
    const std::vector<Piece> expected = {
        {"先打开设置，", true}, {"再点击“蓝牙”。", true}, {"好", true}, {R"x(do(action="Tap"))x", false}, {"，完成✓", false}};
    ASSERT_EQ(readWhole(stream), expected);

    for (std::size_t size = 1; size <= 7; ++size) {
        SCOPED_TRACE("chunk size " + std::to_string(size));
        StreamReader reader;
        for (std::size_t pos = 0; pos < stream.size(); pos += size) reader.feed(std::string_view(stream).substr(pos, size));
        EXPECT_EQ(reader.pieces, expected);  // everything arrived before the end of the stream
        reader.finish();
        EXPECT_EQ(reader.pieces, expected);
    }
}

// An event is handed on as soon as its blank line is fed. The second has none, so it waits for
// finish.
TEST(ServerSentEventsTest, PiecesArriveAsSoonAsTheirEventIsComplete) {
    StreamReader reader;
    reader.feed(deltaEvent("content", "a"));
    EXPECT_EQ(reader.pieces, (std::vector<Piece>{{"a", false}}));
    reader.feed(R"(data: {"choices":[{"delta":{"content":"b"}}]})");
    EXPECT_EQ(reader.pieces.size(), 1u);
    // A final event without a blank line is read at the end of the stream.
    reader.finish();
    EXPECT_EQ(reader.pieces, (std::vector<Piece>{{"a", false}, {"b", false}}));
}

TEST(ServerSentEventsTest, ReadsStreamsTheWayTheServiceSendsThem) {
    const std::string ab = R"({"choices":[{"delta":{"content":"A"}}]})";
    const std::string bb = R"({"choices":[{"delta":{"content":"B"}}]})";
    struct Case {
        const char* name;
        std::string stream;
        std::vector<Piece> expected;
    };
    // One space after "data:" is removed, so "data:  " still leaves valid JSON. Indented lines and
    // other fields are tolerated. A payload that is not usable yields nothing and does not stop
    // later events; a choices array containing a non-object yields nothing at all, not even its
    // valid first delta. "[DONE]" skips the rest of its own event only.
    const std::vector<Case> cases = {
        {"reasoning before content in one delta",
         R"(data: {"choices":[{"delta":{"reasoning_content":"a","content":"b"}}]})" "\n\n",
         {{"a", true}, {"b", false}}},
        {"[DONE] stops only its own event",
         "data: " + ab + "\ndata: [DONE]\ndata: " + bb + "\n\ndata: " + bb + "\n\n",
         {{"A", false}, {"B", false}}},
        {"several data lines in one event", "data: " + ab + "\ndata: " + bb + "\n\n", {{"A", false}, {"B", false}}},
        // The format makes the space optional; only one is taken away.
        {"data line without the space", "data:" + ab + "\n\ndata:  " + bb + "\n\n", {{"A", false}, {"B", false}}},
        {"other fields and comments", "event: message\nid: 7\n: ping\ndata: " + ab + "\n\n", {{"A", false}}},
        {"indented data line", "  \tdata: " + ab + "  \n\n", {{"A", false}}},
        {"empty, null and missing pieces",
         R"(data: {"choices":[{"delta":{"content":"","reasoning_content":null}}]})" "\n\n"
         R"(data: {"choices":[{"delta":{"content":null}}]})" "\n\n"
         R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n\n",
         {}},
        {"unusable payloads",
         "data: not json\n\ndata: [1,2]\n\n"
         R"(data: {"choices":[]})" "\n\n"
         R"(data: {"choices":[{"delta":{"content":"x"}}, 3]})" "\n\n"
         R"(data: {"choices":[{"delta":"x"}]})" "\n\n"
         R"(data: {"choices":{"delta":{"content":"x"}}})" "\n\n"
         "data: " + bb + "\n\n",
         {{"B", false}}},
        {"not an event stream", R"({"error":{"message":"bad key"}})", {}},
        // CRLF never forms a blank line: the events are read at the end, and the carriage
        // return after "[DONE]" makes it an undecodable payload, so the line after it counts.
        {"CRLF separators", "data: " + ab + "\r\n\r\ndata: [DONE]\r\ndata: " + bb + "\r\n\r\n",
         {{"A", false}, {"B", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readWhole(c.stream), c.expected);
    }
}

// "\r\n\r\n" contains no "\n\n", so feed hands on nothing and only finish reads the event.
TEST(ServerSentEventsTest, CrlfStreamIsReadOnlyAtTheEnd) {
    StreamReader reader;
    reader.feed("data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\r\n\r\n");
    EXPECT_TRUE(reader.pieces.empty());
    reader.finish();
    EXPECT_EQ(reader.pieces, (std::vector<Piece>{{"A", false}}));
}

// A string error, or an object's message, becomes the refusal. An object without a message gives
// its compact JSON text, and a null error gives no refusal. Each payload here produces exactly one
// callback.
TEST(ServerSentEventsTest, AnErrorPayloadIsTheServicesRefusal) {
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"OpenAI's error object", R"({"error":{"message":"The model `x` does not exist","type":"invalid_request_error"}})",
         "The model `x` does not exist"},
        {"a bare string", R"({"error":"quota exceeded"})", "quota exceeded"},
        {"an object without a message", R"({"error":{"code":1211}})", R"({"code":1211})"},
        {"null is no error", R"({"error":null,"choices":[{"delta":{"content":"A"}}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<std::string>> seen;
        platform::forEachChatDelta("data:" + c.payload, [&](const platform::ChatDelta& delta) {
            seen.push_back(delta.refusal);
            return true;
        });
        EXPECT_EQ(seen, std::vector<std::optional<std::string>>{c.refusal});
    }
}

// The event is passed without a separator, just as the splitter hands it on. Returning false after
// "A" means the second data line is never read.
TEST(ServerSentEventsTest, OnDeltaCanStopTheEvent) {
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n"
                              "data: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}";
    std::vector<std::string> seen;
    platform::forEachChatDelta(event, [&](const platform::ChatDelta& delta) {
        seen.push_back(delta.content);
        return false;
    });
    EXPECT_EQ(seen, std::vector<std::string>{"A"});
}

}  // namespace
