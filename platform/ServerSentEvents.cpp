/*
 * Splits a chunked server-sent-event stream into events and reads chat-completions JSON out of
 * them. feed appends each chunk to one buffer, checks only the newly arrived bytes with scanUtf8,
 * and looks for events only once a line feed has arrived and the buffer is whole UTF-8. finish
 * hands on the rest and resets every field, so the splitter can be used again for another stream.
 * forEachChatDelta takes the data lines of one event, parses them as JSON and builds each
 * ChatDelta from firstDelta, readTokenUsage and readRefusal; readChatReply reads a non-streamed
 * reply with the same shape checks.
 */
#include "platform/ServerSentEvents.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::string_view kEventSeparator = "\n\n";
constexpr std::string_view kDataField = "data:";

// Incomplete differs from Invalid in that more bytes may still make the tail valid, so feed keeps
// the buffer and waits.
enum class Utf8Scan { Valid, Incomplete, Invalid };

// Checks text[from..] for UTF-8 validity. On Valid, `end` is text.size(); on Incomplete (the text
// ends inside a character that may still be completed), `end` is where that character starts.
// Sets `lineFeed` when a line feed was passed: one walk over the bytes serves both questions.
Utf8Scan scanUtf8(std::string_view text, std::size_t from, std::size_t& end, bool& lineFeed) {
    std::size_t i = from;
    // Scanning starts at `from`, so bytes already known to be whole characters are never walked
    // again; only an incomplete tail is rescanned when the next chunk arrives.
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            lineFeed |= c == '\n';
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        // Lead bytes 0x80–0xC1 and 0xF5–0xFF can never start a valid character and fall through to
        // Invalid.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;    // no overlong forms
            if (c == 0xED) high = 0x9F;   // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;   // nothing above U+10FFFF
        } else {
            return Utf8Scan::Invalid;
        }
        for (std::size_t k = 1; k < length; ++k) {
            // A truncated but so far valid prefix is Incomplete: with "\xE2\x82" at the end of the
            // buffer, end is set to the offset of 0xE2. An Invalid return leaves end untouched.
            if (i + k >= text.size()) {
                end = i;
                return Utf8Scan::Incomplete;
            }
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) return Utf8Scan::Invalid;
        }
        i += length;
    }
    end = text.size();
    return Utf8Scan::Valid;
}

// An empty array is rejected, so callers may always take front().
bool isArrayOfObjects(const nlohmann::json& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const auto& member : value) {
        if (!member.is_object()) return false;
    }
    return true;
}

// Returns an empty string when the key is missing or its value is not a string.
std::string nonEmptyString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

void SseEventSplitter::feed(std::string_view chunk, EventHandler onEvent) {
    // Once the stream held bytes that can never decode, no later event is handed on and the
    // buffer is dropped at the end anyway: keep nothing more.
    if (invalid_ || chunk.empty()) return;
    buffer_.append(chunk);

    // Only a line feed can complete a separator: until one came, events are not looked for, and
    // a chunk costs no more than its own bytes.
    std::size_t end = 0;
    // newLine_ accumulates across calls, so a line feed seen in a chunk that ended Incomplete
    // still triggers the search once the character is completed.
    switch (scanUtf8(buffer_, checked_, end, newLine_)) {
    case Utf8Scan::Invalid:
        invalid_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        return;
    case Utf8Scan::Incomplete:
        checked_ = end;
        return;  // the chunk ended inside a character: wait for the rest
    case Utf8Scan::Valid:
        checked_ = end;
        break;
    }
    // Events are looked for only after a Valid scan, so everything handed on lies within bytes
    // that have been checked.
    if (newLine_) emitCompleteEvents(onEvent);
}

void SseEventSplitter::emitCompleteEvents(EventHandler onEvent) {
    newLine_ = false;
    std::size_t start = 0;
    // The search resumes at scanned_ rather than at 0, but events are still cut from offset 0,
    // because the previous call already removed every complete event.
    std::size_t found = buffer_.find(kEventSeparator, scanned_);
    while (found != std::string::npos) {
        onEvent(std::string_view(buffer_).substr(start, found - start));
        start = found + kEventSeparator.size();
        found = buffer_.find(kEventSeparator, start);
    }
    // Dropping the emitted prefix shifts every offset: checked_ moves back by the number of erased
    // bytes so that it keeps pointing at the same unchecked byte.
    if (start > 0) {
        buffer_.erase(0, start);
        checked_ = checked_ > start ? checked_ - start : 0;
    }
    // A separator may still begin at the last byte once the next chunk arrives.
    scanned_ = buffer_.empty() ? 0 : buffer_.size() - 1;
}

// isValidUtf8 checks the whole buffer here, because an Incomplete tail from feed may never have
// been completed.
void SseEventSplitter::finish(EventHandler onEvent) {
    const bool usable = !invalid_ && !buffer_.empty() && isValidUtf8(buffer_);
    if (usable) {
        emitCompleteEvents(onEvent);
        onEvent(buffer_);
    }
    buffer_.clear();
    checked_ = 0;
    scanned_ = 0;
    invalid_ = false;
    newLine_ = false;
}

// Each step checks the JSON type before going deeper, so a malformed reply yields nullopt and
// nothing throws.
std::optional<ChatReplyText> readChatReply(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !isArrayOfObjects(*choices)) return std::nullopt;
    const auto& first = choices->front();
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;

    ChatReplyText text{content->get<std::string>(), std::nullopt};
    const auto reasoning = message->find("reasoning_content");
    if (reasoning != message->end() && reasoning->is_string()) text.reasoning = reasoning->get<std::string>();
    return text;
}

namespace {

// choices[0].delta when it is an object.
const nlohmann::json* firstDelta(const nlohmann::json& payload) {
    const auto choices = payload.find("choices");
    if (choices == payload.end() || !isArrayOfObjects(*choices)) return nullptr;
    const auto& first = choices->front();
    const auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return nullptr;
    return &*delta;
}

// Signed and unsigned JSON integers are both accepted only when they are 0 or more and fit in
// int64; floats, strings and negative numbers give nullopt.
std::optional<std::int64_t> tokenCount(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        // Unsigned is tested first because nlohmann also reports unsigned values as
        // is_number_integer, and get<int64_t> would wrap any value above INT64_MAX.
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer() && member->get<std::int64_t>() >= 0) return member->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> detailCount(const nlohmann::json& usage, const char* details, const char* key) {
    const auto member = usage.find(details);
    if (member == usage.end()) return std::nullopt;
    return tokenCount(*member, key);
}

}  // namespace

std::optional<TokenUsage> readTokenUsage(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto usage = reply.find("usage");
    if (usage == reply.end() || !usage->is_object()) return std::nullopt;
    const auto prompt = tokenCount(*usage, "prompt_tokens");
    const auto completion = tokenCount(*usage, "completion_tokens");
    if (!prompt || !completion) return std::nullopt;
    TokenUsage counts{*prompt, *completion, std::nullopt, std::nullopt};
    counts.cachedTokens = detailCount(*usage, "prompt_tokens_details", "cached_tokens");
    counts.reasoningTokens = detailCount(*usage, "completion_tokens_details", "reasoning_tokens");
    return counts;
}

std::optional<std::string> readRefusal(const nlohmann::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto error = payload.find("error");
    // An explicit null error counts as no refusal.
    if (error == payload.end() || error->is_null()) return std::nullopt;
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
        if (const auto message = error->find("message"); message != error->end() && message->is_string())
            return message->get<std::string>();
    }
    // The replace handler turns invalid UTF-8 inside the member into replacement characters
    // instead of throwing during dump.
    return error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void forEachChatDelta(std::string_view event, const std::function<bool(const ChatDelta&)>& onDelta) {
    const auto trimmed = trim(event);
    if (trimmed.empty()) return;
    for (const auto& rawLine : split(trimmed, "\n")) {
        const auto line = trimHorizontal(rawLine);
        // rfind with position 0 only tests whether the line starts with "data:".
        if (line.rfind(kDataField, 0) != 0) continue;
        auto payload = std::string_view(line).substr(kDataField.size());
        if (payload.starts_with(' ')) payload.remove_prefix(1);
        // Returning here also skips any data lines that follow in the same event.
        if (payload == "[DONE]") return;

        // With exceptions off, unparsable text yields a discarded value, which is not an object
        // and so is skipped below.
        const auto json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
        if (!json.is_object()) continue;
        ChatDelta piece;
        piece.usage = readTokenUsage(json);
        piece.refusal = readRefusal(json);
        const auto delta = firstDelta(json);
        // A usage-only or error-only payload still reaches onDelta even though choices are absent.
        if (!delta && !piece.usage && !piece.refusal) continue;
        if (delta) {
            piece.reasoning = nonEmptyString(*delta, "reasoning_content");
            piece.content = nonEmptyString(*delta, "content");
        }
        if (!onDelta(piece)) return;
    }
}

}  // namespace platform
