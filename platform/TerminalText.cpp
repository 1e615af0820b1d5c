#include "platform/TerminalText.h"

namespace platform {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBell = 0x07;
constexpr unsigned char kCancel = 0x18;      // CAN and SUB abandon a sequence on a terminal
constexpr unsigned char kSubstitute = 0x1A;

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Introducers of the sequences that run up to BEL or ST: "ESC ]" and U+009D (OSC), "ESC P" and
// U+0090 (DCS), "ESC X" and U+0098 (SOS), "ESC ^" and U+009E (PM), "ESC _" and U+009F (APC).
bool startsStringAfterEscape(unsigned char byte) {
    return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}
bool startsStringAsC1(unsigned char byte) {
    return byte == 0x9D || byte == 0x90 || byte == 0x98 || byte == 0x9E || byte == 0x9F;
}

}  // namespace

bool TerminalTextFilter::step(unsigned char byte, std::string& shown) {
    switch (state_) {
    case State::text:
        return stepText(byte, shown);
    case State::continuation:
    case State::afterC2:
        return stepCharacter(byte, shown);
    case State::escape:
    case State::escapeTail:
    case State::controlString:
        return stepEscape(byte);
    case State::commandString:
    case State::stringEscape:
    case State::stringC2:
        return stepString(byte);
    }
    return true;
}

bool TerminalTextFilter::stepText(unsigned char byte, std::string& shown) {
    if (byte == '\n' || byte == '\t') {
        shown += static_cast<char>(byte);
    } else if (byte == kEscape) {
        state_ = State::escape;
    } else if (byte < 0x20 || byte == 0x7F || in(byte, 0x80, 0x9F)) {
        // A C0 control, DEL, or a C1 byte outside any character: dropped.
    } else if (byte == 0xC2) {
        state_ = State::afterC2;
    } else {
        shown += static_cast<char>(byte);
        pending_ = in(byte, 0xC3, 0xDF) ? 1 : in(byte, 0xE0, 0xEF) ? 2 : in(byte, 0xF0, 0xF4) ? 3 : 0;
        if (pending_ > 0) state_ = State::continuation;
    }
    return true;
}

bool TerminalTextFilter::stepCharacter(unsigned char byte, std::string& shown) {
    const bool afterC2 = state_ == State::afterC2;
    state_ = State::text;
    if (!afterC2) {
        if (!in(byte, 0x80, 0xBF)) return false;  // the character was cut short
        shown += static_cast<char>(byte);
        if (--pending_ > 0) state_ = State::continuation;
        return true;
    }
    if (in(byte, 0xA0, 0xBF)) {
        shown += '\xC2';
        shown += static_cast<char>(byte);
        return true;
    }
    if (!in(byte, 0x80, 0x9F)) return false;  // a lone 0xC2 is no character: dropped
    if (byte == 0x9B) state_ = State::controlString;
    else if (startsStringAsC1(byte)) state_ = State::commandString;
    return true;
}

bool TerminalTextFilter::stepEscape(unsigned char byte) {
    switch (state_) {
    case State::escape:
        if (byte == '[') state_ = State::controlString;
        else if (startsStringAfterEscape(byte)) state_ = State::commandString;
        else if (in(byte, 0x20, 0x2F)) state_ = State::escapeTail;
        else if (in(byte, 0x30, 0x7E)) state_ = State::text;
        else return state_ = State::text, false;
        return true;
    case State::escapeTail:
        if (in(byte, 0x20, 0x2F)) return true;
        state_ = State::text;
        return in(byte, 0x30, 0x7E);
    default:  // controlString
        if (in(byte, 0x20, 0x3F)) return true;
        state_ = State::text;
        return in(byte, 0x40, 0x7E);
    }
}

bool TerminalTextFilter::stepString(unsigned char byte) {
    switch (state_) {
    case State::commandString:
        if (byte == kBell || byte == kCancel || byte == kSubstitute) state_ = State::text;
        else if (byte == kEscape) state_ = State::stringEscape;
        else if (byte == 0xC2) state_ = State::stringC2;
        else if (byte == '\n') return state_ = State::text, false;
        return true;
    case State::stringEscape:
        // "ESC \" is ST; any other escape ends the string and begins a sequence of its own.
        if (byte == '\\') return state_ = State::text, true;
        return state_ = State::escape, false;
    default:  // stringC2
        if (byte == 0x9C) return state_ = State::text, true;
        return state_ = State::commandString, false;
    }
}

std::string TerminalTextFilter::filter(std::string_view piece) {
    std::string shown;
    shown.reserve(piece.size());
    for (const char c : piece) {
        // A byte that ends a sequence without belonging to it is looked at again in the new state.
        while (!step(static_cast<unsigned char>(c), shown)) {
        }
    }
    return shown;
}

std::string terminalSafe(std::string_view text) {
    TerminalTextFilter filter;
    return filter.filter(text);
}

std::string escapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto hex = [](unsigned char byte) { return std::string{kHex[byte >> 4], kHex[byte & 0xF]}; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A whole multi-byte character is copied: its continuation bytes may lie in 0x80..0x9F.
        const std::size_t length = in(byte, 0xC2, 0xDF) ? 2 : in(byte, 0xE0, 0xEF) ? 3 : in(byte, 0xF0, 0xF4) ? 4 : 1;
        std::size_t whole = 1;
        while (whole < length && i + whole < text.size() && in(static_cast<unsigned char>(text[i + whole]), 0x80, 0xBF))
            ++whole;
        if (length > 1 && whole == length) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            out += byte == 0xC2 && second <= 0x9F ? "\\u00" + hex(second) : std::string(text.substr(i, length));
            i += length;
            continue;
        }
        if (byte == '\\') out += "\\\\";
        else if (byte == '\n') out += "\\n";
        else if (byte == '\t') out += "\\t";
        else if (byte == '\r') out += "\\r";
        else if (byte < 0x20 || byte == 0x7F || in(byte, 0x80, 0x9F)) out += "\\x" + hex(byte);
        else out += static_cast<char>(byte);
        ++i;
    }
    return out;
}

std::string shellWord(std::string_view text) {
    const bool bare = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_.,:/@%+=") == std::string_view::npos;
    if (bare) return std::string(text);
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace platform
