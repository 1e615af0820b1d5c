#include "platform/Terminal.h"

#include <cstdio>

namespace platform {

namespace {

class StandardInput final : public LineReader {
public:
    std::optional<std::string> readLine(std::size_t maxChars) override {
        std::string line;
        while (line.size() < maxChars) {
            const int c = std::getc(stdin);
            if (c == EOF) break;
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        // Like fgets: end of input (or an error) before any character gives nothing.
        if (line.empty() && maxChars > 0) return std::nullopt;
        return line;
    }
};

}  // namespace

LineReader& standardInput() {
    static StandardInput reader;
    return reader;
}

}  // namespace platform
