#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/Regex.h"

#include <pcre2.h>

#include <cstdint>
#include <stdexcept>

#include "platform/Utf8.h"

namespace platform {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

// PCRE2's match limit restarts at every start position, so a pattern that is merely quadratic
// over a large subject would stay within it and still run for hours. Every pattern is therefore
// compiled with automatic callouts, and one budget of steps is shared by all start positions
// of a search (and by all searches of one findAll).
constexpr std::uint64_t kStepBudget = 20'000'000;
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 128 * 1024;

int countStep(pcre2_callout_block*, void* data) {
    auto& stepsLeft = *static_cast<std::uint64_t*>(data);
    if (stepsLeft == 0) return PCRE2_ERROR_CALLOUT;  // abandons the whole search
    --stepsLeft;
    return 0;
}

// Subjects are checked once per search; invalid bytes are then matched as if each were the
// control character SUB (like U+FFFD: not a word, digit or space character, but matched by "."
// and [\s\S]), so that offsets stay those of the original subject. PCRE2's own handling of
// invalid UTF-8 re-scans the rest of the subject on every call, which made findAll quadratic.
class Subject {
public:
    explicit Subject(std::string_view text) : view_(text) {
        for (std::size_t pos = 0; pos < text.size();) {
            const Utf8Char c = decodeUtf8At(text, pos);
            if (!c.valid) {
                if (copy_.empty()) copy_.assign(text);
                copy_[pos] = '\x1A';
            }
            pos += c.length;
        }
        if (!copy_.empty()) view_ = copy_;
    }
    std::string_view view() const { return view_; }
    // The first character boundary at or after pos.
    std::size_t boundary(std::size_t pos) const {
        while (pos < view_.size() && (static_cast<unsigned char>(view_[pos]) & 0xC0) == 0x80) ++pos;
        return pos;
    }

private:
    std::string_view view_;
    std::string copy_;  // only when the text held invalid bytes
};

}  // namespace

struct Regex::Impl {
    CodePtr code;
    std::uint32_t captureCount = 0;

    std::optional<Match> search(const Subject& subject, std::size_t startOffset, std::uint64_t& stepsLeft) const {
        const std::string_view text = subject.view();
        if (startOffset > text.size()) return std::nullopt;
        startOffset = subject.boundary(startOffset);
        MatchContextPtr context(pcre2_match_context_create(nullptr));
        MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        if (!context || !data) return std::nullopt;
        pcre2_set_match_limit(context.get(), kMatchLimit);
        pcre2_set_depth_limit(context.get(), kDepthLimit);
        pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
        pcre2_set_callout(context.get(), countStep, &stepsLeft);
        const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), startOffset,
                                   PCRE2_NO_UTF_CHECK, data.get(), context.get());
        // No match, a limit hit, an exhausted budget and any other error all read as no match.
        if (rc <= 0) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        Match match;
        match.begin = ovector[0];
        match.end = ovector[1];
        if (match.end < match.begin) return std::nullopt;  // \K in a lookahead; not used by our patterns
        match.groups.resize(captureCount + 1);
        for (std::uint32_t i = 1; i <= captureCount && i < static_cast<std::uint32_t>(rc); ++i) {
            if (ovector[2 * i] == PCRE2_UNSET || ovector[2 * i + 1] < ovector[2 * i]) continue;
            match.groups[i] = std::make_pair(ovector[2 * i], ovector[2 * i + 1]);
        }
        return match;
    }

    template <typename Visit>
    void forEach(std::string_view text, Visit visit) const {
        const Subject subject(text);
        std::uint64_t stepsLeft = kStepBudget;
        std::size_t offset = 0;
        while (offset <= text.size()) {
            auto match = search(subject, offset, stepsLeft);
            if (!match) break;
            offset = match->end;
            // After an empty match, the next search starts one character further on.
            if (match->end == match->begin) offset = offset >= text.size() ? text.size() + 1 : subject.boundary(offset + 1);
            visit(std::move(*match));
        }
    }
};

Regex::Regex(std::string_view pattern, int options) : impl_(std::make_unique<Impl>()) {
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_AUTO_CALLOUT;
    if (options & DotAll) flags |= PCRE2_DOTALL;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    impl_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errorCode,
                                    &errorOffset, nullptr));
    if (!impl_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        throw std::logic_error("invalid regular expression at offset " + std::to_string(errorOffset) + ": " +
                               reinterpret_cast<const char*>(message));
    }
    pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl_->captureCount);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<std::string_view> Regex::Match::group(std::size_t index, std::string_view subject) const {
    if (index == 0) return subject.substr(begin, end - begin);
    if (index >= groups.size() || !groups[index]) return std::nullopt;
    const auto [from, to] = *groups[index];
    if (to > subject.size()) return std::nullopt;
    return subject.substr(from, to - from);
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t startOffset) const {
    std::uint64_t stepsLeft = kStepBudget;
    return impl_->search(Subject(subject), startOffset, stepsLeft);
}

std::vector<Regex::Match> Regex::findAll(std::string_view subject) const {
    std::vector<Match> matches;
    impl_->forEach(subject, [&](Match&& match) { matches.push_back(std::move(match)); });
    return matches;
}

std::size_t Regex::count(std::string_view subject) const {
    std::size_t matches = 0;
    impl_->forEach(subject, [&](Match&&) { ++matches; });
    return matches;
}

}  // namespace platform
