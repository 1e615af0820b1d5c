#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace basketeer {

// One stored product: the payload is the JSON text {"record":...,"raw":...}; times are ISO 8601 UTC.
struct CacheEntry {
    std::string name;
    std::string detailInfo;
    std::string cachedAt;
    std::string expiresAt;
};

struct CachedDetail {
    std::string record;
    std::string rawOutput;
};

// Collected product details kept in <cacheDir>/product_info.json, keyed by the normalised product
// name. The file is read once on creation and rewritten whole after every change, so it is meant
// for one process at a time. A file that cannot be read or written is reported on the console; one
// that cannot be read is moved aside (product_info.json.bad-<UTC time>), never overwritten, and an
// entry that cannot be read is skipped alone. A cache folder that another user owns or may write
// is not used at all.
class ProductCache {
public:
    ProductCache(std::string cacheDir, std::int64_t ttlHours, std::ostream& console, platform::Clock& clock);

    // A live entry's payload; an expired entry is removed (and the file rewritten).
    std::optional<CachedDetail> get(std::string_view name);
    // Stores or replaces the entry under the name's key and saves the file.
    void set(std::string_view name, std::string_view record, std::string_view rawOutput);

    const std::string& cacheFile() const { return cacheFile_; }

    // "2026-03-01T08:05:09Z"; parsing also takes a numeric offset instead of Z.
    static std::string formatTime(std::chrono::sys_seconds time);
    static std::optional<std::chrono::sys_seconds> parseTime(std::string_view text);

private:
    void load();
    void setAside();
    void save();
    bool isExpired(const CacheEntry& entry);

    std::string cacheDir_;
    std::string cacheFile_;
    std::int64_t ttlHours_;
    std::ostream& console_;
    platform::Clock& clock_;
    std::map<std::string, CacheEntry> cache_;
    bool usable_ = true;  // false: the folder or an unreadable file kept in place forbids writing
};

}  // namespace basketeer
