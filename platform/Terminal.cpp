#include "platform/Terminal.h"

#include "platform/Interrupt.h"

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

class StandardInput final : public LineReader {
public:
    std::optional<std::string> readLine(std::size_t maxChars) override {
        std::string line;
        bool any = false;
        for (;;) {
            // Checked between characters too: an endless line would never let a read fail.
            if (interruptRequested()) return std::string();
            errno = 0;
            const int c = std::getc(stdin);
            if (c == EOF) {
                // A signal cuts a read at the terminal short: Ctrl-C ends it, anything else does not.
                if (std::ferror(stdin) && errno == EINTR) {
                    std::clearerr(stdin);
                    continue;
                }
                break;
            }
            any = true;
            if (line.size() < maxChars) line += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (!any) return std::nullopt;
        return line;
    }
};

}  // namespace

LineReader& standardInput() {
    static StandardInput reader;
    return reader;
}

SafeConsole::SafeConsole(std::ostream& console) : console_(console), buffer_(console.rdbuf()) {
    console_.rdbuf(&buffer_);
}

SafeConsole::~SafeConsole() {
    console_.flush();
    console_.rdbuf(buffer_.target());
}

SafeConsole::Buffer::int_type SafeConsole::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize SafeConsole::Buffer::xsputn(const char* data, std::streamsize size) {
    const auto shown = filter_.filter({data, static_cast<std::size_t>(size)});
    const auto length = static_cast<std::streamsize>(shown.size());
    // The caller wrote `size` bytes; what was left out of them is not a failure.
    return target_->sputn(shown.data(), length) == length ? size : 0;
}

int SafeConsole::Buffer::sync() { return target_->pubsync(); }

}  // namespace platform
