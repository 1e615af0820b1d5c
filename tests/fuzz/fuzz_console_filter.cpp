// libFuzzer entry: the console filter and the two ways text is quoted for a terminal. Whatever the
// bytes, and wherever the text is cut into pieces, no escape, no C0 control but line feed and tab,
// no DEL and no C1 control (as a character or a stray byte) comes out of the filter, and the
// pieces give what the whole gives. An escaped value holds no control at all; a shell word reads
// back as the text it quotes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/TerminalText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// No byte a terminal would act on: bytes 0x80..0x9F only as continuation bytes of a character
// whose lead byte is not 0xC2 (U+0080..U+009F are the C1 controls).
bool safeForTerminal(std::string_view text, bool keepsLineBreaks) {
    std::size_t pending = 0;
    unsigned char lead = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (pending > 0 && in(byte, 0x80, 0xBF)) {
            if (lead == 0xC2 && byte <= 0x9F) return false;
            --pending;
            continue;
        }
        pending = 0;
        if (byte == '\n' || byte == '\t') {
            if (!keepsLineBreaks) return false;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F || in(byte, 0x80, 0x9F)) return false;
        lead = byte;
        pending = in(byte, 0xC2, 0xDF) ? 1 : in(byte, 0xE0, 0xEF) ? 2 : in(byte, 0xF0, 0xF4) ? 3 : 0;
    }
    return true;
}

// What a POSIX shell makes of one word as shellWord writes it: bare, or in single quotes with '\''
// for a quote.
std::string shellReads(std::string_view word) {
    if (word.empty() || word.front() != '\'') return std::string(word);
    std::string text;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\'') {
            quoted = !quoted;
        } else if (!quoted && word[i] == '\\' && i + 1 < word.size()) {
            text += word[++i];
        } else {
            text += word[i];
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, size);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::string_view whole(text);
    const std::size_t at = cut < whole.size() ? cut : whole.size();

    const auto shown = platform::terminalSafe(whole);
    FUZZ_CHECK(safeForTerminal(shown, true));
    platform::TerminalTextFilter filter;
    auto pieces = filter.filter(whole.substr(0, at));
    pieces += filter.filter(whole.substr(at));
    FUZZ_CHECK(pieces == shown);
    // What is already safe passes unchanged.
    FUZZ_CHECK(platform::terminalSafe(shown) == shown);

    FUZZ_CHECK(safeForTerminal(platform::escapeControls(whole), false));
    FUZZ_CHECK(shellReads(platform::shellWord(whole)) == text);
    return 0;
}
