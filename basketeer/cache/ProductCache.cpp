#include "basketeer/cache/ProductCache.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "basketeer/analysis/ProductNames.h"
#include "platform/Files.h"
#include "platform/JsonSplice.h"
#include "platform/TerminalText.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

using nlohmann::ordered_json;
using Seconds = std::chrono::seconds;

// Compact JSON as the cache file has always been written: UTF-8 kept as it is, "/" escaped.
std::string encode(const ordered_json& value) {
    auto text = platform::dumpJson(value);
    // Structural characters never include "/", so every one of them sits inside a string.
    return platform::replaceAll(text, "/", "\\/");
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<CacheEntry> entryFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    CacheEntry entry;
    const std::pair<const char*, std::string*> fields[] = {{"name", &entry.name},
                                                           {"detailInfo", &entry.detailInfo},
                                                           {"cachedAt", &entry.cachedAt},
                                                           {"expiresAt", &entry.expiresAt}};
    for (const auto& [key, field] : fields) {
        const auto member = value.find(key);
        if (member == value.end() || !member->is_string()) return std::nullopt;
        *field = member->get<std::string>();
    }
    return entry;
}

}  // namespace

ProductCache::ProductCache(std::string cacheDir, std::int64_t ttlHours, std::ostream& console, platform::Clock& clock)
    : cacheDir_(std::move(cacheDir)), ttlHours_(ttlHours), console_(console), clock_(clock) {
    cacheFile_ = platform::joinPath(cacheDir_, "product_info.json");
    const auto trust = platform::folderTrust(cacheDir_);
    if (trust == platform::FolderTrust::Missing) {
        platform::createDirectories(cacheDir_, platform::Access::Private);  // a failure shows up when saving
    } else if (trust == platform::FolderTrust::OtherOwner || trust == platform::FolderTrust::OthersMayWrite) {
        // Whoever else may change the folder could plant entries that steer this run, or swap the
        // file for a link to one of ours: the run goes on without the cache.
        usable_ = false;
        console_ << "缓存目录 " << cacheDir_
                 << (trust == platform::FolderTrust::OtherOwner
                         ? " 属于其他用户，本次不使用缓存（请删除它，或在自己的目录中运行）\n"
                         : " 可被其他用户写入，本次不使用缓存（请执行: chmod go-w " + platform::shellWord(cacheDir_) + "）\n")
                 << std::flush;
        return;
    }
    load();
}

void ProductCache::load() {
    if (!platform::fileExists(cacheFile_)) return;
    auto read = platform::readFileWithReason(cacheFile_);
    if (!read.content) {
        console_ << "加载缓存失败: 无法读取文件 " << cacheFile_;
        // Too large is named; other causes keep the line as it always was.
        if (read.tooLarge) console_ << ": " << read.error;
        console_ << "\n" << std::flush;
        setAside();
        return;
    }
    const auto text = std::move(read.content);
    const auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        console_ << "加载缓存失败: " << cacheFile_ << " 不是有效的 JSON 对象\n" << std::flush;
        setAside();
        return;
    }
    // One entry spoilt (by hand, by another version) costs that entry alone: the others are
    // kept, and written back with the next change.
    for (const auto& [key, value] : parsed.items()) {
        if (auto entry = entryFromJson(value)) {
            cache_.emplace(key, std::move(*entry));
        } else {
            console_ << "缓存条目 \"" << platform::escapeControls(key) << "\" 格式无效，已跳过\n" << std::flush;
        }
    }
}

void ProductCache::setAside() {
    // A file that cannot be read is never written over: it may hold days of collected details
    // that a fix by hand can bring back. Kept beside it under a name of its own, or, when it
    // cannot be moved, left where it is and this run saves nothing.
    const auto utc = std::chrono::floor<Seconds>(clock_.now());
    auto stamp = formatTime(utc);
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    const auto aside = cacheFile_ + ".bad-" + stamp;
    if (!platform::fileExists(aside) && std::rename(cacheFile_.c_str(), aside.c_str()) == 0) {
        console_ << "已将它移到 " << aside << "\n" << std::flush;
        return;
    }
    usable_ = false;
    console_ << "无法移走它，本次不写缓存\n" << std::flush;
}

void ProductCache::save() {
    if (!usable_) return;
    ordered_json file = ordered_json::object();
    for (const auto& [key, entry] : cache_) {
        file[key] = ordered_json{{"name", entry.name},
                                 {"detailInfo", entry.detailInfo},
                                 {"cachedAt", entry.cachedAt},
                                 {"expiresAt", entry.expiresAt}};
    }
    // Replaced atomically: a run stopped mid-write leaves the old file, not half of a new one.
    if (!platform::writeFileAtomic(cacheFile_, encode(file), platform::Access::Private))
        console_ << "保存缓存失败: 无法写入文件 " << cacheFile_ << "\n" << std::flush;
}

bool ProductCache::isExpired(const CacheEntry& entry) {
    const auto expiresAt = parseTime(entry.expiresAt);
    if (!expiresAt) return true;
    // Compared in whole seconds: a far-off date must not overflow a finer clock.
    const auto now = clock_.now();
    const auto nowSeconds = std::chrono::floor<Seconds>(now);
    return nowSeconds > *expiresAt || (nowSeconds == *expiresAt && now > nowSeconds);
}

std::optional<CachedDetail> ProductCache::get(std::string_view name) {
    const auto key = normalizeProductName(name);
    const auto found = cache_.find(key);
    if (found == cache_.end()) return std::nullopt;
    if (isExpired(found->second)) {
        cache_.erase(found);
        save();
        return std::nullopt;
    }
    const auto payload = nlohmann::json::parse(found->second.detailInfo, nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) return std::nullopt;
    auto text = [&](const char* member) {
        const auto it = payload.find(member);
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    CachedDetail detail{text("record"), text("raw")};
    if (detail.record.empty() && detail.rawOutput.empty()) return std::nullopt;
    return detail;
}

void ProductCache::set(std::string_view name, std::string_view record, std::string_view rawOutput) {
    const auto key = normalizeProductName(name);
    const auto payload = encode(ordered_json{{"record", std::string(record)}, {"raw", std::string(rawOutput)}});
    const auto now = std::chrono::floor<Seconds>(clock_.now());
    // Beyond a few thousand years the addition would leave the dates that can be written.
    constexpr std::int64_t kMaxHours = 24LL * 366 * 5000;
    const auto expires = (ttlHours_ > -kMaxHours && ttlHours_ < kMaxHours) ? now + std::chrono::hours(ttlHours_) : now;
    cache_[key] = CacheEntry{std::string(name), payload, formatTime(now), formatTime(expires)};
    save();
}

std::string ProductCache::formatTime(std::chrono::sys_seconds time) {
    const auto moment = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm utc{};
    if (!gmtime_r(&moment, &utc)) return {};
    char buffer[64];
    const auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, length);
}

std::optional<std::chrono::sys_seconds> ProductCache::parseTime(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z or an offset (+hh:mm, +hhmm, +hh).
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    if (*day > kDaysInMonth[*month - 1] + (*month == 2 && isLeap(*year) ? 1 : 0)) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::int64_t offsetSeconds = 0;
    const auto zone = text.substr(19);
    if (zone != "Z") {
        if (zone.front() != '+' && zone.front() != '-') return std::nullopt;
        const auto offsetHour = digits(zone, 1, 2);
        std::optional<int> offsetMinute = 0;
        if (zone.size() == 6 && zone[3] == ':') {
            offsetMinute = digits(zone, 4, 2);
        } else if (zone.size() == 5) {
            offsetMinute = digits(zone, 3, 2);
        } else if (zone.size() != 3) {
            return std::nullopt;
        }
        if (!offsetHour || !offsetMinute || *offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
        offsetSeconds = (*offsetHour * 3600 + *offsetMinute * 60) * (zone.front() == '-' ? -1 : 1);
    }
    const auto days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const auto total = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return std::chrono::sys_seconds(Seconds(total));
}

}  // namespace basketeer
