// libFuzzer entry: any bytes as a server-sent-event stream of a streamed chat reply. The stream is
// fed whole, one byte at a time, and in pieces whose sizes the bytes themselves choose; wherever
// the cuts fall, the splitter must hand on the same events and the client gather the same reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChatCompletions.h"
#include "platform/Http.h"
#include "platform/ServerSentEvents.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using Pieces = std::vector<std::string_view>;
using Events = std::vector<std::string>;

Pieces cutWhole(std::string_view stream) { return stream.empty() ? Pieces{} : Pieces{stream}; }

Pieces cutBytes(std::string_view stream) {
    Pieces pieces;
    for (std::size_t i = 0; i < stream.size(); ++i) pieces.push_back(stream.substr(i, 1));
    return pieces;
}

// Sizes from 1 to 8 bytes, each read from the byte where the piece starts.
Pieces cutByContent(std::string_view stream) {
    Pieces pieces;
    for (std::size_t i = 0; i < stream.size();) {
        const std::size_t size = static_cast<unsigned char>(stream[i]) % 8 + 1;
        pieces.push_back(stream.substr(i, size));
        i += size;
    }
    return pieces;
}

Events feedSplitter(const Pieces& pieces) {
    Events events;
    platform::SseEventSplitter splitter;
    const auto collect = [&events](std::string_view event) { events.emplace_back(event); };
    for (const auto piece : pieces) splitter.feed(piece, collect);
    splitter.finish(collect);
    FUZZ_CHECK(splitter.pendingBytes() == 0);
    return events;
}

// The events as the stream's documentation describes them: the text between blank lines, left to
// right, and the non-empty rest at the end.
Events referenceEvents(std::string_view stream, bool withRest) {
    Events events;
    std::size_t start = 0;
    for (auto found = stream.find("\n\n"); found != std::string_view::npos; found = stream.find("\n\n", start)) {
        events.emplace_back(stream.substr(start, found - start));
        start = found + 2;
    }
    if (withRest && start < stream.size()) events.emplace_back(stream.substr(start));
    return events;
}

bool isPrefix(const Events& part, const Events& whole) {
    if (part.size() > whole.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != whole[i]) return false;
    }
    return true;
}

bool sameUsage(const std::optional<platform::TokenUsage>& a, const std::optional<platform::TokenUsage>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->promptTokens == b->promptTokens && a->completionTokens == b->completionTokens &&
           a->cachedTokens == b->cachedTokens && a->reasoningTokens == b->reasoningTokens;
}

bool sameReply(const platform::ChatReply& a, const platform::ChatReply& b) {
    return a.content == b.content && a.reasoning == b.reasoning && sameUsage(a.usage, b.usage);
}

// Hands the scripted pieces to the client's chunk handler, as a service would send them.
class ScriptedStream final : public platform::HttpClient {
public:
    explicit ScriptedStream(Pieces pieces) : pieces_(std::move(pieces)) {}
    platform::HttpResponse post(const platform::HttpRequest&, const platform::ChunkHandler& onChunk) override {
        platform::HttpResponse response;
        response.status = 200;
        for (const auto piece : pieces_) {
            response.bodyReceived = true;
            if (!onChunk(piece)) {
                response.cancelled = true;
                break;
            }
        }
        return response;
    }

private:
    Pieces pieces_;
};

// The pieces the caller was shown, content and reasoning apart.
struct Echo {
    std::string content;
    std::string reasoning;
};

// The client's result: a reply, or the service's refusal when an event held an "error".
platform::ChatResult streamedResult(const Pieces& pieces, Echo& echoed, bool mayBeCompletion) {
    ScriptedStream http(pieces);
    platform::ChatCompletionsClient client(http);
    platform::ChatStreaming streaming;
    streaming.onPiece = [&echoed](std::string_view piece, bool isReasoning) {
        FUZZ_CHECK(!piece.empty());
        (isReasoning ? echoed.reasoning : echoed.content) += piece;
    };
    const auto result = client.send({"http://service.invalid", "key"}, "{\"stream\":true}", &streaming);
    FUZZ_CHECK(result.reply.has_value() != result.error.has_value());
    FUZZ_CHECK(result.reply.has_value() || result.hasErrorKind(platform::ChatErrorKind::refused) || mayBeCompletion);
    return result;
}

// The reply as the client is documented to gather it from these events.
platform::ChatReply referenceReply(const Events& events) {
    platform::ChatReply reply;
    for (const auto& event : events) {
        platform::forEachChatDelta(event, [&reply](const platform::ChatDelta& delta) {
            if (delta.usage) reply.usage = delta.usage;
            if (!delta.reasoning.empty()) reply.reasoning = reply.reasoning.value_or("") + delta.reasoning;
            reply.content += delta.content;
            return true;
        });
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const bool valid = platform::isValidUtf8(stream);
    const Pieces cuts[] = {cutWhole(stream), cutBytes(stream), cutByContent(stream)};

    const Events expected = referenceEvents(stream, true);
    for (const auto& pieces : cuts) {
        const Events events = feedSplitter(pieces);
        if (valid) {
            FUZZ_CHECK(events == expected);
        } else {
            // Events completed before the first undecodable byte may already have been handed on,
            // nothing after it; fed whole, nothing at all.
            FUZZ_CHECK(isPrefix(events, referenceEvents(stream, false)));
            if (pieces.size() <= 1) FUZZ_CHECK(events.empty());
        }
        for (const auto& event : events) FUZZ_CHECK(platform::isValidUtf8(event));
    }

    const auto expectedReply = referenceReply(expected);
    // A body that opens as a JSON object may be a plain completion sent in answer to a streamed
    // request, read as one when no event of the stream made sense: it may fail as a completion does.
    const auto start = stream.find_first_not_of(" \t\r\n");
    const bool mayBeCompletion = start != std::string_view::npos && stream[start] == '{';
    std::optional<bool> refused;  // the same for every cut of a valid stream
    for (const auto& pieces : cuts) {
        Echo echoed;
        const auto result = streamedResult(pieces, echoed, mayBeCompletion);
        if (mayBeCompletion) continue;
        if (valid) {
            if (refused) FUZZ_CHECK(*refused == !result.reply);
            refused = !result.reply;
        }
        if (!result.reply) continue;
        const auto& reply = *result.reply;
        FUZZ_CHECK(echoed.content == reply.content && echoed.reasoning == reply.reasoning.value_or(""));
        if (valid) FUZZ_CHECK(sameReply(reply, expectedReply));
        FUZZ_CHECK(platform::isValidUtf8(reply.content));
        if (reply.reasoning) FUZZ_CHECK(!reply.reasoning->empty() && platform::isValidUtf8(*reply.reasoning));
    }
    return 0;
}
