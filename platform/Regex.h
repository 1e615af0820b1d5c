#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// PCRE2 (8-bit, UTF and UCP) with ICU-like meaning: \d, \s and \w are Unicode-aware, lazy
// quantifiers, [\s\S]. Compile once (a static), match from any thread. Matching is bounded
// by match and depth limits and by a budget of steps per search (per findAll); a limit hit counts
// as no match. Invalid UTF-8 bytes in a subject match like a character that is not a word, digit
// or space character (as U+FFFD would); offsets always refer to the subject as given.
class Regex {
public:
    enum Options { None = 0, DotAll = 1 };
    // A pattern that does not compile is a programming error: throws std::logic_error.
    explicit Regex(std::string_view pattern, int options = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    struct Match {
        std::size_t begin = 0, end = 0;  // byte offsets of the whole match
        // Byte spans of the capture groups (index 1..n at [1..n]); none when the group did not take part.
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
        std::optional<std::string_view> group(std::size_t index, std::string_view subject) const;
    };

    std::optional<Match> search(std::string_view subject, std::size_t startOffset = 0) const;
    std::vector<Match> findAll(std::string_view subject) const;  // non-overlapping, in order
    std::size_t count(std::string_view subject) const;           // how many findAll would return

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
