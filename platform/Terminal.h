#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Answers typed by the user at the terminal.
class LineReader {
public:
    virtual ~LineReader() = default;
    // Reads one whole line, up to and including its line break or the end of input, and returns
    // its first maxChars bytes, the line break kept when it fits. The rest of a longer line is
    // discarded (memory stays bounded however long it is), so it can never answer the next
    // question. A line that never ends keeps the read waiting, as an answer the user never
    // finished would.
    // None: standard input is closed or at its end (nothing, not even a line break, before it). A
    // program started without a terminal gets none for every question.
    // Interrupted (see Interrupt.h) before the line ended: an empty line, never none, so that a
    // caller for whom a closed input means "go ahead" stops instead; interruptRequested() says so.
    virtual std::optional<std::string> readLine(std::size_t maxChars) = 0;
};

LineReader& standardInput();

}  // namespace platform
