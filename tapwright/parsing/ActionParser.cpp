#include "tapwright/parsing/ActionParser.h"

#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/Regex.h"
#include "platform/Text.h"

namespace tapwright::ActionParser {

namespace {

using nlohmann::json;
using platform::Regex;

constexpr std::string_view kAnswerOpen = "<answer>";
constexpr std::string_view kAnswerClose = "</answer>";
constexpr std::string_view kFinishCall = "finish(message=";
constexpr std::string_view kDoCall = "do(action=";

// --- UTF-8 -------------------------------------------------------------------------------------

using platform::repairUtf8;

// Model text is meant to be UTF-8; whatever is not becomes U+FFFD, so no reader meets invalid input.
std::optional<std::string> repairUtf8(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return repairUtf8(std::string_view(*text));
}

bool isSpaceAt(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto c = platform::decodeUtf8At(text, pos);
    length = c.length;
    return c.valid && platform::isUnicodeWhiteSpace(c.codePoint);
}

// Where "." without the dot-all option stops: the first line terminator at or after `pos`.
std::size_t lineEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && platform::lineBreakLengthAt(text, pos) == 0) ++pos;
    return pos;
}

// --- small text helpers ------------------------------------------------------------------------

std::string removeAll(std::string_view text, std::string_view tag) { return platform::replaceAll(text, tag, ""); }

std::string withoutThinkTags(std::string_view text) { return removeAll(removeAll(text, "<think>"), "</think>"); }

std::string removeAllIgnoringCase(std::string_view text, std::string_view tag) {
    const auto lower = platform::toLowerAscii(text);
    std::string result;
    std::size_t pos = 0;
    for (std::size_t found; (found = lower.find(tag, pos)) != std::string::npos; pos = found + tag.size())
        result.append(text.substr(pos, found - pos));
    result.append(text.substr(pos));
    return result;
}

// One <answer>...</answer> block, lazy and crossing line breaks. Plain searching instead of a
// pattern: a pattern retried from every unclosed "<answer>" would rescan the tail each time.
struct AnswerBlock {
    std::size_t begin = 0;
    std::string_view content;
    std::size_t end = 0;
};

std::optional<AnswerBlock> nextAnswerBlock(std::string_view text, std::size_t from) {
    const auto open = text.find(kAnswerOpen, from);
    if (open == std::string_view::npos) return std::nullopt;
    const auto contentBegin = open + kAnswerOpen.size();
    const auto close = text.find(kAnswerClose, contentBegin);
    if (close == std::string_view::npos) return std::nullopt;  // no later block can close either
    return AnswerBlock{open, text.substr(contentBegin, close - contentBegin), close + kAnswerClose.size()};
}

// Removes every "<[" + (no "]")* + "]>" span. The next "]" is remembered, so the scan stays linear
// where a pattern would look ahead again from every "<[".
std::string removeBracketTags(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t nextClose = 0;  // position of the first "]" at or after the last lookup
    bool closeKnown = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '[') {
            if (!closeKnown || nextClose < i + 2) {
                nextClose = text.find(']', i + 2);
                closeKnown = true;
            }
            if (nextClose == std::string_view::npos) {  // no "]" left: nothing more to remove
                result.append(text.substr(i));
                return result;
            }
            if (nextClose + 1 < text.size() && text[nextClose + 1] == '>') {
                i = nextClose + 2;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

std::optional<std::int64_t> readInteger(std::optional<std::string_view> digits) {
    if (!digits) return std::nullopt;
    return platform::parseInt64(*digits);
}

// --- JSON ----------------------------------------------------------------------------------------

// Whether the brackets of `text` outside its strings nest deeper than kMaxJsonNesting. Strings
// are told apart as the JSON parser does ('"' opens and closes, a backslash escapes the next
// byte), so for JSON text this is exactly its depth; text that is not JSON would not parse anyway.
bool nestsTooDeeply(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonNesting) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The JSON value of the text, discarded when it is not JSON or nests absurdly deep.
json parseJson(std::string_view text) {
    if (nestsTooDeeply(text)) return json(json::value_t::discarded);
    return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool isNonEmptyArrayOfObjects(const json& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const auto& member : value)
        if (!member.is_object()) return false;
    return true;
}

// --- function-call readers ---------------------------------------------------------------------

// The quote of a value closes it at the end of the text or before ",", ")" or white space.
bool closesQuotedValue(std::string_view text, std::size_t after) {
    if (after >= text.size()) return true;
    if (text[after] == ',' || text[after] == ')') return true;
    std::size_t length = 0;
    return isSpaceAt(text, after, length);
}

std::string escapeForPattern(std::string_view literal) {
    std::string escaped;
    for (const char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u)) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

Regex makeOpener(std::string_view name, char quote) {
    return Regex(escapeForPattern(name) + R"(\s*=\s*)" + quote);
}

// name\s*=\s*" and name\s*=\s*' for the keys of the function-call form, compiled once.
const Regex* knownOpener(std::string_view name, char quote) {
    struct Openers {
        std::string_view name;
        Regex doubleQuoted, singleQuoted;
    };
    static const auto openers = [] {
        std::vector<Openers> list;
        for (const std::string_view key : {"action", "app", "text", "duration", "message", "instruction"})
            list.push_back({key, makeOpener(key, '"'), makeOpener(key, '\'')});
        return list;
    }();
    for (const auto& entry : openers)
        if (entry.name == name) return quote == '"' ? &entry.doubleQuoted : &entry.singleQuoted;
    return nullptr;
}

// The hand-written matchers below read \s as Unicode white space, line breaks included.
std::size_t skipSpaces(std::string_view text, std::size_t pos) {
    std::size_t length = 0;
    while (pos < text.size() && isSpaceAt(text, pos, length)) pos += length;
    return pos;
}

// Matches name\s*=\s*<quote> at `pos`; the position after the quote.
std::optional<std::size_t> openerAt(std::string_view text, std::size_t pos, std::string_view name, char quote) {
    if (text.substr(pos, name.size()) != name) return std::nullopt;
    pos = skipSpaces(text, pos + name.size());
    if (pos >= text.size() || text[pos] != '=') return std::nullopt;
    pos = skipSpaces(text, pos + 1);
    if (pos >= text.size() || text[pos] != quote) return std::nullopt;
    return pos + 1;
}

// Matches \s*\) at `pos`.
bool closesCall(std::string_view text, std::size_t pos) {
    pos = skipSpaces(text, pos);
    return pos < text.size() && text[pos] == ')';
}

// Rule one of finish(message=...): message\s*=\s*"(.*)"\s*\) without the dot-all option, so the value
// runs to the last quote on its line that is followed by optional space and ")". Written as one
// scan: a pattern would retry from every "message=" of a long line and rescan the line each time.

std::optional<std::string> greedyMessageOnLine(std::string_view text, char quote) {
    constexpr std::string_view kName = "message";
    std::optional<std::size_t> failedLineEnd;
    for (auto at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + 1)) {
        const auto valueBegin = openerAt(text, at, kName, quote);
        if (!valueBegin) continue;
        // A later start on a line that already failed sees a shorter part of the same line.
        if (failedLineEnd && *valueBegin <= *failedLineEnd) continue;
        const std::size_t end = lineEnd(text, *valueBegin);
        for (std::size_t q = end; q-- > *valueBegin;) {
            if (text[q] == quote && closesCall(text, q + 1))
                return std::string(text.substr(*valueBegin, q - *valueBegin));
        }
        failedLineEnd = end;
    }
    return std::nullopt;
}

// Matches "\s*\}\s*\} at `pos`.
bool closesTwoObjects(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '"') return false;
    pos = skipSpaces(text, pos + 1);
    if (pos >= text.size() || text[pos] != '}') return false;
    pos = skipSpaces(text, pos + 1);
    return pos < text.size() && text[pos] == '}';
}

}  // namespace

// --- pipeline ----------------------------------------------------------------------------------

ParsedReply parseMultipleFromResponse(std::string_view rawReply, const std::optional<std::string>& rawThinking) {
    const std::string reply = repairUtf8(rawReply);
    const auto thinking = repairUtf8(rawThinking);
    const bool hasThinking = thinking && !thinking->empty();

    const auto firstBlock = nextAnswerBlock(reply, 0);
    std::string think;
    if (hasThinking) think = *thinking;
    else if (firstBlock && firstBlock->begin != 0)
        think = platform::trim(withoutThinkTags(std::string_view(reply).substr(0, firstBlock->begin)));

    std::vector<ActionResult> records;
    for (auto block = firstBlock; block && records.size() < kMaxActionsPerReply;
         block = nextAnswerBlock(reply, block->end)) {
        const auto content =
            platform::trim(removeAll(removeAll(platform::trim(block->content), kAnswerOpen), kAnswerClose));
        if (content.empty()) continue;
        ActionResult record;
        record.think = think;
        record.rawAction = content;
        parseActionText(record, content);
        if (record.actionType) records.push_back(std::move(record));
    }
    if (!records.empty()) return {std::move(records)};

    auto single = parseFromResponse(reply);
    if (hasThinking) single.think = thinking;
    if (single.actionType) return {{std::move(single)}};

    if (auto fromArray = parseJSONFormat(reply); !fromArray.empty()) return {std::move(fromArray)};

    return {{}, true};
}

ActionResult parseFromResponse(std::string_view reply) {
    ActionResult record;
    const auto readAction = [&record](std::string actionText) {
        record.rawAction = actionText;
        parseActionText(record, actionText);
        return record;
    };
    // The piece between the first and the second occurrence of `separator` (or the end).
    const auto secondPiece = [reply](std::size_t first, std::string_view separator) {
        const auto begin = first + separator.size();
        const auto next = reply.find(separator, begin);
        return reply.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
    };

    if (const auto first = reply.find(kAnswerOpen); first != std::string_view::npos) {
        record.think = platform::trim(withoutThinkTags(reply.substr(0, first)));
        auto piece = secondPiece(first, kAnswerOpen);
        piece = piece.substr(0, piece.find(kAnswerClose));
        return readAction(platform::trim(piece));
    }
    for (const auto call : {kFinishCall, kDoCall}) {
        if (const auto first = reply.find(call); first != std::string_view::npos) {
            record.think = platform::trim(reply.substr(0, first));
            return readAction(std::string(call) + std::string(secondPiece(first, call)));
        }
    }
    return readAction(platform::trim(reply));
}

void parseActionText(ActionResult& record, std::string_view actionText) {
    auto text = platform::trim(actionText);
    if (text.empty()) return;
    if (platform::contains(text, "<lastStepAction>")) {
        text = platform::trim(removeAll(removeAll(text, "<lastStepAction>"), "</lastStepAction>"));
        if (text.empty()) return;
    }
    if ((text.front() == '{' || text.front() == '[') && tryParseAsJSON(record, text)) return;
    if (text.starts_with("do")) {
        record.actionType = "do";
        parseDoAction(record, text);
    } else if (text.starts_with("finish")) {
        record.isFinish = true;
        record.actionType = "finish";
        parseFinishAction(record, text);
    }
}

bool tryParseAsJSON(ActionResult& record, std::string_view text) {
    const auto document = parseJson(text);
    if (document.is_discarded() || !(document.is_object() || document.is_array()))
        return tryStructuralJSONParse(record, text);

    std::optional<ActionResult> parsed;
    if (document.is_object()) parsed = ActionResult::parseJSONObject(document);
    if (!parsed && isNonEmptyArrayOfObjects(document)) parsed = ActionResult::parseJSONObject(document.front());
    if (!parsed) return tryStructuralJSONParse(record, text);

    record.copyFields(*parsed);
    record.rawAction = std::string(text);
    return true;
}

namespace {

// Each pattern comes with the quoted key every match of it begins with (see searchAfterKey).
struct KeyPattern {
    std::string_view key;
    Regex pattern;
};

// The keys the structural reading looks for, each on its own.
struct StructuralPatterns {
    KeyPattern name;
    std::array<KeyPattern, 3> points;   // element, start, end
    std::array<KeyPattern, 4> strings;  // app, text, duration, instruction
    KeyPattern messageOpen;
};

const StructuralPatterns& structuralPatterns() {
    static const StructuralPatterns patterns{
        {R"("name")", Regex(R"re("name"\s*:\s*"([^"]+)")re")},
        {{
            {R"("element")", Regex(R"re("element"\s*:\s*\[\s*(\d+)\s*,\s*(\d+)\s*\])re")},
            {R"("start")", Regex(R"re("start"\s*:\s*\[\s*(\d+)\s*,\s*(\d+)\s*\])re")},
            {R"("end")", Regex(R"re("end"\s*:\s*\[\s*(\d+)\s*,\s*(\d+)\s*\])re")},
        }},
        {{
            {R"("app")", Regex(R"re("app"\s*:\s*"([^"]+)")re")},
            {R"("text")", Regex(R"re("text"\s*:\s*"([^"]+)")re")},
            {R"("duration")", Regex(R"re("duration"\s*:\s*"([^"]+)")re")},
            {R"("instruction")", Regex(R"re("instruction"\s*:\s*"([^"]+)")re")},
        }},
        {R"("message")", Regex(R"re("message"\s*:\s*")re")},
    };
    return patterns;
}

// No match can begin before the first place its key stands, so the search starts there, and a
// text without the key is not searched at all.
std::optional<Regex::Match> searchAfterKey(std::string_view text, const KeyPattern& entry) {
    const auto at = text.find(entry.key);
    if (at == std::string_view::npos) return std::nullopt;
    return entry.pattern.search(text, at);
}

// The message runs from its opening quote to the last quote that closes both objects, so
// unescaped quotes inside it are kept.
// Matches of "\s*\}\s*\} never overlap, so the last one is the one that begins last.
std::optional<std::string> structuralMessage(std::string_view text, const KeyPattern& messageOpen) {
    const auto open = searchAfterKey(text, messageOpen);
    if (!open) return std::nullopt;
    for (std::size_t q = text.size(); q-- > open->end;) {
        if (closesTwoObjects(text, q)) return std::string(text.substr(open->end, q - open->end));
    }
    return std::nullopt;
}

}  // namespace

bool tryStructuralJSONParse(ActionResult& record, std::string_view text) {
    const auto& patterns = structuralPatterns();
    const auto nameMatch = searchAfterKey(text, patterns.name);
    if (!nameMatch) return false;
    const auto name = nameMatch->group(1, text);
    if (!name) return false;

    record.action = std::string(*name);
    record.isFinish = actionKind(*name) == ActionKind::Finish;
    record.actionType = record.isFinish ? "finish" : "do";
    record.rawAction = std::string(text);

    const std::array<std::optional<Point>*, 3> pointFields{&record.element, &record.start, &record.end};
    for (std::size_t i = 0; i < patterns.points.size(); ++i) {
        const auto match = searchAfterKey(text, patterns.points[i]);
        if (!match) continue;
        const auto x = readInteger(match->group(1, text));
        const auto y = readInteger(match->group(2, text));
        if (x && y) *pointFields[i] = Point{*x, *y};
    }

    const std::array<std::optional<std::string>*, 4> stringFields{&record.app, &record.text, &record.duration,
                                                                  &record.instruction};
    for (std::size_t i = 0; i < patterns.strings.size(); ++i) {
        const auto match = searchAfterKey(text, patterns.strings[i]);
        if (!match) continue;
        if (const auto value = match->group(1, text)) *stringFields[i] = std::string(*value);
    }
    if (auto message = structuralMessage(text, patterns.messageOpen)) record.message = std::move(message);
    return true;
}

std::vector<ActionResult> parseJSONFormat(std::string_view text) {
    std::string_view scope = text;
    if (const auto block = nextAnswerBlock(text, 0)) scope = block->content;
    const auto cleaned = removeBracketTags(scope);
    std::size_t parsed = 0;
    for (const auto span : findAllJSONArrayRanges(cleaned)) {
        // Only an array with an object in it can give a record; the others are not worth a parse.
        if (span.find('{') == std::string_view::npos) continue;
        if (auto records = tryParseJSONArray(span); records && !records->empty()) return std::move(*records);
        if (++parsed == kMaxArraysTried) break;
    }
    return {};
}

std::vector<std::string_view> findAllJSONArrayRanges(std::string_view text) {
    std::vector<std::string_view> spans;
    std::int64_t depth = 0;
    bool open = false;
    std::size_t start = 0;
    // Byte by byte: "[" and "]" never occur inside a multi-byte UTF-8 character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') {
            if (depth == 0) {
                start = i;
                open = true;
            }
            ++depth;
        } else if (text[i] == ']') {
            --depth;
            if (depth == 0 && open) {
                spans.push_back(text.substr(start, i + 1 - start));
                open = false;
            }
        }
    }
    return spans;
}

std::optional<std::vector<ActionResult>> tryParseJSONArray(std::string_view text) {
    const auto document = parseJson(text);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    for (const auto& member : document)
        if (!member.is_object()) return std::nullopt;

    std::vector<ActionResult> records;
    for (const auto& member : document) {
        if (records.size() == kMaxActionsPerReply) break;
        auto record = ActionResult::parseJSONObject(member);
        if (!record) continue;
        record->rawAction = std::string(text);
        records.push_back(std::move(*record));
    }
    if (records.empty()) return std::nullopt;
    return records;
}

void parseDoAction(ActionResult& record, std::string_view text) {
    static const Regex elementPattern(R"re(element\s*=\s*"?\[\s*(\d+)\s*,\s*(\d+)\s*\]"?)re");
    static const Regex startPattern(R"re(start\s*=\s*"?\[\s*(\d+)\s*,\s*(\d+)\s*\]"?)re");
    static const Regex endPattern(R"re(end\s*=\s*"?\[\s*(\d+)\s*,\s*(\d+)\s*\]"?)re");
    const auto readQuoted = [text](std::string_view name, std::optional<std::string>& field) {
        if (auto value = extractQuotedValue(text, name)) field = std::move(*value);
    };
    const auto readPoint = [text](const Regex& pattern, std::optional<Point>& field) {
        if (const auto value = extractArrayPattern(text, pattern)) field = *value;
    };

    readQuoted("action", record.action);
    if (record.kind() == ActionKind::Finish) {
        record.isFinish = true;
        record.actionType = "finish";
        parseFinishAction(record, text);
        return;
    }
    readQuoted("app", record.app);
    readQuoted("text", record.text);
    readPoint(elementPattern, record.element);
    readPoint(startPattern, record.start);
    readPoint(endPattern, record.end);
    readQuoted("duration", record.duration);
    readQuoted("message", record.message);
    readQuoted("instruction", record.instruction);
}

void parseFinishAction(ActionResult& record, std::string_view text) {
    static const Regex doubleUpToQuote(R"re(message\s*=\s*"([^"]*))re");
    static const Regex singleUpToQuote(R"re(message\s*=\s*'([^']*))re");

    for (const char quote : {'"', '\''}) {
        if (auto value = greedyMessageOnLine(text, quote)) {
            record.message = ActionResult::unescapeString(*value);
            return;
        }
    }
    for (const auto* pattern : {&doubleUpToQuote, &singleUpToQuote}) {
        const auto match = pattern->search(text);
        if (!match) continue;
        const auto value = match->group(1, text);
        if (!value) continue;
        record.message = platform::trim(ActionResult::unescapeString(removeAllIgnoringCase(*value, kAnswerClose)));
        return;
    }
    record.message = std::string(text);
}

std::optional<std::string> extractQuotedValue(std::string_view text, std::string_view name) {
    for (const char quote : {'"', '\''}) {
        std::optional<Regex> ownOpener;
        const Regex* opener = knownOpener(name, quote);
        if (!opener) opener = &ownOpener.emplace(makeOpener(name, quote));
        const auto match = opener->search(text);
        if (!match) continue;

        // A backslash escapes the next character; a quote closes the value only where a parameter
        // list could go on, so quotes inside a sentence are kept.
        const std::size_t begin = match->end;
        std::size_t end = text.size();
        bool escaped = false;
        for (std::size_t i = begin; i < text.size(); ++i) {
            if (escaped) {
                escaped = false;
            } else if (text[i] == '\\') {
                escaped = true;
            } else if (text[i] == quote && closesQuotedValue(text, i + 1)) {
                end = i;
                break;
            }
        }
        return ActionResult::unescapeString(text.substr(begin, end - begin));
    }
    return std::nullopt;
}

std::optional<Point> extractArrayPattern(std::string_view text, const Regex& pattern) {
    const auto match = pattern.search(text);
    if (!match) return std::nullopt;
    const auto x = match->group(1, text);
    const auto y = match->group(2, text);
    if (!x || !y) return std::nullopt;
    return Point{readInteger(x).value_or(0), readInteger(y).value_or(0)};
}

}  // namespace tapwright::ActionParser
