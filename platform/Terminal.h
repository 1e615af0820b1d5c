#pragma once
#include <cstddef>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/TerminalText.h"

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

// Everything written to a console stream passes through TerminalTextFilter on its way: whatever
// path model text, a screen's text or a child's output takes to the console, no control sequence
// reaches the terminal. Files and traces are written elsewhere and keep their text as received.
// Installed by main for the life of the program; the stream gets its own buffer back when this
// ends. Nothing is buffered here: every write goes on at once, and a flush flushes the stream's
// own buffer.
class SafeConsole {
public:
    explicit SafeConsole(std::ostream& console);
    ~SafeConsole();
    SafeConsole(const SafeConsole&) = delete;
    SafeConsole& operator=(const SafeConsole&) = delete;

private:
    class Buffer final : public std::streambuf {
    public:
        explicit Buffer(std::streambuf* target) : target_(target) {}
        std::streambuf* target() const { return target_; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
        int sync() override;

    private:
        std::streambuf* target_;
        TerminalTextFilter filter_;
    };

    std::ostream& console_;
    Buffer buffer_;
};

}  // namespace platform
