#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Text that came from elsewhere (a model, a screen, a child program) made safe to show on a
// terminal: every control character and escape sequence is removed, line feed and tab excepted.
// A terminal acts on what it receives, so a reply could otherwise clear the screen, retitle the
// window or write the clipboard (OSC 52).
//
// Removed: C0 controls and DEL; ESC with the sequence it introduces (CSI "ESC [" up to its final
// byte; OSC "ESC ]", DCS "ESC P", SOS "ESC X", PM "ESC ^" and APC "ESC _" up to their terminator
// BEL or ST; any other escape up to its final byte); C1 controls U+0080..U+009F, which introduce
// the same sequences (U+009B CSI, U+009D OSC, ...), and bytes 0x80..0x9F that belong to no UTF-8
// character, which an 8-bit terminal would take for them. Bytes 0x80..0x9F inside a multi-byte
// character are kept: they are not controls.
//
// A line feed always ends whatever sequence is open, and is kept: one unterminated sequence hides
// at most the rest of its line, never the text after it.
//
// Pure and incremental: text may arrive in pieces split anywhere, even inside a sequence or a
// character, and what is shown is the same as for the whole text at once.
class TerminalTextFilter {
public:
    // The part of `piece` that can be shown now. A lone 0xC2 at its end (the first half of a
    // C1 control, or of an ordinary character) is held until the next piece.
    std::string filter(std::string_view piece);

private:
    enum class State : std::uint8_t {
        text,
        continuation,   // inside a multi-byte character: pending_ bytes to go
        afterC2,        // 0xC2 held: a C1 control or a character from U+00A0 to U+00BF
        escape,         // after ESC
        escapeTail,     // after ESC and intermediate bytes, before the final byte
        controlString,  // CSI parameters and intermediates
        commandString,  // OSC, DCS, SOS, PM, APC: up to BEL or ST
        stringEscape,   // ESC inside a string: ST when "\" follows
        stringC2,       // 0xC2 inside a string: ST when 0x9C follows
    };

    // Handles one byte; false when it ended a sequence without belonging to it, so it is handled
    // again as text.
    bool step(unsigned char byte, std::string& shown);
    // The same, by what the byte arrives in: plain text, a character begun, an escape sequence,
    // or a string sequence (OSC and its kind).
    bool stepText(unsigned char byte, std::string& shown);
    bool stepCharacter(unsigned char byte, std::string& shown);
    bool stepEscape(unsigned char byte);
    bool stepString(unsigned char byte);

    State state_ = State::text;
    int pending_ = 0;
};

// `text` with its controls and escape sequences removed, as TerminalTextFilter does for a whole text.
std::string terminalSafe(std::string_view text);

// `text` with every control character made visible instead of removed, for a value that is echoed
// back to whoever gave it (a setting in a warning): C0 controls and DEL as \n, \t, \r or \xNN,
// C1 controls (U+0080..U+009F) as \u0080..\u009F, bytes 0x80..0x9F outside any character as
// \xNN, and a backslash as \\, so that no value can pass for another or forge a line.
std::string escapeControls(std::string_view text);

// `text` as one word for a POSIX shell, as the shell reads it back: for commands printed to be
// pasted, and for the words adb joins into one command line for the phone's shell. Left bare when
// it holds only letters, digits and -_.,:/@%+=, otherwise (the empty word too) in single quotes,
// a quote inside as '\''.
std::string shellWord(std::string_view text);

}  // namespace platform
