#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/FunctionRef.h"
#include "platform/TokenUsage.h"

namespace platform {

// Splits a server-sent-event stream into events (separated by a blank line, "\n\n").
// Only the unfinished tail is kept between chunks. The text before a boundary is handed
// on only while the bytes received so far are valid UTF-8: a chunk that ends inside a
// multi-byte character waits for the next one, and bytes that never decode hold back
// every later event (they are dropped at the end).
class SseEventSplitter {
public:
    // Called during feed() or finish() only; a lambda is passed without being copied.
    using EventHandler = FunctionRef<void(std::string_view event)>;
    // Costs about the same per byte whether the stream comes in one piece or byte by byte.
    void feed(std::string_view chunk, EventHandler onEvent);
    // End of the stream: whatever is left (when it is valid UTF-8) is split at "\n\n" and
    // every piece, the last one included, is handed on. The buffer is then empty.
    void finish(EventHandler onEvent);
    // Bytes held back so far (an unfinished event); lets the owner bound its memory.
    std::size_t pendingBytes() const { return buffer_.size(); }

private:
    void emitCompleteEvents(EventHandler onEvent);

    std::string buffer_;
    std::size_t checked_ = 0;   // leading bytes of buffer_ known to be whole UTF-8 characters
    std::size_t scanned_ = 0;   // no separator starts before this offset
    bool invalid_ = false;      // an undecodable byte arrived: nothing more is handed on
    bool newLine_ = false;      // a line feed arrived since events were last looked for
};

// The text of a plain chat-completions reply: choices (a non-empty array of objects) → first →
// message (an object) → content (a string) and, when it is a string, reasoning_content (kept
// even when empty). None when the reply does not have that shape.
struct ChatReplyText {
    std::string content;
    std::optional<std::string> reasoning;
};
std::optional<ChatReplyText> readChatReply(const nlohmann::json& reply);

// One chat-completions streaming delta: the non-empty pieces of "reasoning_content" and "content"
// found in choices[0].delta (an empty string when absent, not a string or empty).
struct ChatDelta {
    std::string reasoning;
    std::string content;
    std::optional<TokenUsage> usage;  // a "usage" member of the same payload (often a last, choice-less one)
    // The service's refusal: a payload with an "error" member (several services answer a streamed
    // request they refuse with status 200 and this one event). Its message, or the member as JSON.
    std::optional<std::string> refusal;
};

// The message of a chat-completions error: error.message when error is an object with a string
// message, error itself when it is a string, else the member as compact JSON. None without "error".
std::optional<std::string> readRefusal(const nlohmann::json& payload);

// The "usage" member of a reply or stream payload: prompt_tokens and completion_tokens (whole
// numbers of 0 or more), with the cached and reasoning details when present. None without both counts.
std::optional<TokenUsage> readTokenUsage(const nlohmann::json& reply);

// Reads the event the way both chat clients do: the event is trimmed (an empty one is skipped),
// split at "\n", each line trimmed of spaces and tabs; only lines starting with "data:" count (the
// space after the colon is optional in the format, and some servers leave it out); a payload of
// exactly "[DONE]" ends this event; a payload that is not a JSON object with choices[0].delta as an
// object is skipped, unless it carries usage or a refusal (then the pieces are empty). onDelta is
// called once per usable data line and returns false to stop reading the rest of the event.
void forEachChatDelta(std::string_view event, const std::function<bool(const ChatDelta&)>& onDelta);

}  // namespace platform
