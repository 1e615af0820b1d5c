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

}  // namespace platform
