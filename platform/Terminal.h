#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Answers typed by the user at the terminal.
class LineReader {
public:
    virtual ~LineReader() = default;
    // Reads one line the way fgets into a buffer of maxChars + 1 bytes does: at most maxChars
    // characters, the line break kept when it fits; the rest of a longer line stays for the next
    // read. None at end of input.
    virtual std::optional<std::string> readLine(std::size_t maxChars) = 0;
};

LineReader& standardInput();

}  // namespace platform
