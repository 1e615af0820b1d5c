#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Regex.h"
#include "tapwright/parsing/ActionResult.h"

namespace tapwright::ActionParser {

// Turning model text into action records. Pure: no reader sends a request or prints anything.

// What the readers made of one reply.
struct ParsedReply {
    // In the order they stand in the reply, each with actionType set; at most kMaxActionsPerReply.
    std::vector<ActionResult> records;
    // No reader found an action: only a restatement by the fallback model can still give one.
    bool needsRestatement = false;
};

// Reads one model reply; `thinking` is the reply's separate reasoning text, if any. Readers are
// tried from the strictest to the most lenient; invalid UTF-8 is replaced by U+FFFD first.
ParsedReply parseMultipleFromResponse(std::string_view reply, const std::optional<std::string>& thinking);

// More actions than this in one reply is not a plan but noise; each record carries its own copy of
// the think and action texts, so an unbounded count would cost memory quadratic in the reply.
inline constexpr std::size_t kMaxActionsPerReply = 32;

// JSON nested deeper than this is no action a model meant, and is not handed to the JSON parser
// (which would build a node for every bracket before failing); the pattern readers still look at it.
inline constexpr std::size_t kMaxJsonNesting = 512;
// A reply that offers this many arrays of objects, none of them actions, has no action array:
// each would cost a parse of its own, and a megabyte holds a hundred thousand tiny ones.
inline constexpr std::size_t kMaxArraysTried = 64;

// The readers below expect valid UTF-8 (the entry point above repairs its input).

// One action from the whole reply; actionType stays absent when nothing could be read.
ActionResult parseFromResponse(std::string_view reply);
// Classifies one action text (JSON, do(...), finish(...)) and fills `record`; unchanged when nothing applies.
void parseActionText(ActionResult& record, std::string_view actionText);
// JSON object, or the first object of an array; falls back to tryStructuralJSONParse.
bool tryParseAsJSON(ActionResult& record, std::string_view text);
// Reads the fields of JSON-like text with patterns, so that unescaped quotes in a message survive.
bool tryStructuralJSONParse(ActionResult& record, std::string_view text);
// The first JSON array of action objects anywhere in the text (or in its first answer block).
std::vector<ActionResult> parseJSONFormat(std::string_view text);
// The outermost bracketed spans, in the order they close; they point into `text`.
std::vector<std::string_view> findAllJSONArrayRanges(std::string_view text);
// A JSON array whose members are all objects; none when it gives no record.
std::optional<std::vector<ActionResult>> tryParseJSONArray(std::string_view text);

// The function-call form: do(action="Tap", element=[500,320]) and finish(message="...").
void parseDoAction(ActionResult& record, std::string_view actionText);
void parseFinishAction(ActionResult& record, std::string_view actionText);
// The value of name="..." or name='...' (escapes decoded); none when the parameter is not there.
std::optional<std::string> extractQuotedValue(std::string_view text, std::string_view name);
// The two groups of the first match of `pattern` as a point (a group that is no int64 reads as 0).
std::optional<Point> extractArrayPattern(std::string_view text, const platform::Regex& pattern);

}  // namespace tapwright::ActionParser
