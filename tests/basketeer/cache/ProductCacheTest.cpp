/*
 * Tests ProductCache, a JSON file of product details keyed by normalised product name, whose
 * entries expire a fixed number of hours after they are written. A FakeClock makes every time
 * exact, and each step opens a fresh ProductCache over a private temporary folder. Comparing a new
 * instance with the one still open separates what reached the file from what is only held for the
 * current run. Console messages go to an ostringstream and are compared verbatim. The tests cover
 * the exact file layout, expiry on lookup, unreadable files, bad entries, folders that others can
 * change, and UTC time formatting.
 */
#include "basketeer/cache/ProductCache.h"

#include <chrono>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Files.h"

namespace basketeer {
namespace {

using namespace std::chrono_literals;

// sleepFor advances the stored time instead of blocking, so any waiting inside the cache costs no
// real time and stays reproducible.
class FakeClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point time;
    std::chrono::system_clock::time_point now() override { return time; }
    void sleepFor(std::chrono::milliseconds duration) override { time += duration; }
};

// 2026-03-01T08:05:09.250Z
const auto kStart = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772352309250));

class ProductCacheTest : public testing::Test {
protected:
    // Each test starts at kStart, a time 250 ms past a whole second. That fraction is what lets
    // the expiry rows probe the truncation to whole seconds.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        clock.time = kStart;
    }
    std::string cacheDir() const { return platform::joinPath(dir.path(), "cache"); }
    std::string cacheFile() const { return platform::joinPath(cacheDir(), "product_info.json"); }
    std::string fileText() const { return platform::readFile(cacheFile()).value_or("<none>"); }
    void writeFile(const std::string& text) {
        ASSERT_TRUE(platform::createDirectories(cacheDir()));
        ASSERT_TRUE(platform::writeFileAtomic(cacheFile(), text));
    }
    // The lifetime of 24 is in hours, as the expiry rows confirm. Each call builds a new instance
    // that loads from disk.
    ProductCache open() { return ProductCache(cacheDir(), 24, console, clock); }

    platform::PrivateTempDir dir{"product-cache-test"};
    FakeClock clock;
    std::ostringstream console;
};

// The key is the normalised name with its spaces removed, while "name" keeps the raw text.
// detailInfo is itself a JSON string holding record and raw. Slashes are written as \/, and times
// are UTC whole seconds: the 250 ms is dropped and expiresAt is exactly 24 hours after cachedAt.
TEST_F(ProductCacheTest, FileShape) {
    auto cache = open();
    cache.set("牛奶 1L/瓶", "规格: 1L/瓶\n\"好评\"", "");
    EXPECT_EQ(cacheFile(), cache.cacheFile());
    EXPECT_EQ(fileText(),
              R"({"牛奶1L\/瓶":{"name":"牛奶 1L\/瓶","detailInfo":"{\"record\":\"规格: 1L\\\/瓶\\n\\\"好评\\\"\",\"raw\":\"\"}",)"
              R"("cachedAt":"2026-03-01T08:05:09Z","expiresAt":"2026-03-02T08:05:09Z"}})");
    // Whatever the escaping, the entry reads back as it was stored.
    const auto hit = open().get("牛奶 1L/瓶");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->record, "规格: 1L/瓶\n\"好评\"");
    EXPECT_EQ(hit->rawOutput, "");
    EXPECT_EQ(console.str(), "");
}

// Worked boundary: cachedAt is floored to the second, so expiresAt equals kStart + 24h − 250ms. At
// that age, now equals expiresAt and the entry still hits. At 249 ms it is 1 ms past, so the entry
// is a miss and that lookup also removes the entry from the file.
TEST_F(ProductCacheTest, EntriesExpireOnLookup) {
    struct Case {
        const char* name;
        std::chrono::system_clock::duration age;
        bool hit;
    };
    const Case cases[] = {
        {"23 hours", 23h, true},
        {"exactly the lifetime (to the second)", 24h - 250ms, true},
        {"just after the lifetime", 24h - 249ms, false},
        {"25 hours", 25h, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.time = kStart;
        // Removing the file first gives every row a clean start, regardless of what an earlier row
        // left behind.
        platform::removeFile(cacheFile());
        open().set("香蕉", "banana", "");
        open().set("苹果", "apple", "");
        clock.time = kStart + c.age;
        auto cache = open();
        EXPECT_EQ(cache.get("苹果").has_value(), c.hit);
        // Parsing with exceptions off turns unreadable text into a discarded value, so contains()
        // returns false instead of throwing.
        const auto file = nlohmann::json::parse(fileText(), nullptr, false);
        EXPECT_EQ(file.contains("苹果"), c.hit);
        // Expiry is applied only to the entry being looked up. Other stale entries stay in the
        // file until someone asks for them.
        EXPECT_TRUE(file.contains("香蕉"));  // untouched until looked up
        EXPECT_EQ(open().get("苹果").has_value(), c.hit);
    }
}

// Only a full date-time with whole seconds and either Z or a numeric offset is accepted. A date
// alone, an impossible calendar day or fractional seconds all count as expired. Such a lookup
// misses and rewrites the file without the entry, leaving "{}".
TEST_F(ProductCacheTest, UnreadableExpiryCountsAsExpired) {
    struct Case {
        const char* name;
        const char* expiresAt;
        bool hit;
    };
    const Case cases[] = {
        {"not a date", "tomorrow", false},
        {"date only", "2099-01-01", false},
        {"impossible day", "2099-02-30T00:00:00Z", false},
        {"fractional seconds", "2099-01-01T00:00:00.5Z", false},
        {"offset", "2099-01-01T00:00:00+08:00", true},
        {"far future", "9999-12-31T23:59:59Z", true},
        {"past", "2020-01-01T00:00:00Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(std::string(R"({"苹果":{"name":"苹果","detailInfo":"{\"record\":\"r\",\"raw\":\"\"}",)") +
                  R"("cachedAt":"2026-01-01T00:00:00Z","expiresAt":")" + c.expiresAt + R"("}})");
        auto cache = open();
        EXPECT_EQ(cache.get("苹果").has_value(), c.hit);
        if (!c.hit) {
            EXPECT_EQ(fileText(), "{}");
        }
    }
}

// What cannot be read at all is kept for a fix by hand, never written over.
TEST_F(ProductCacheTest, UnreadableFileIsMovedAsideNotOverwritten) {
    // The three inputs are truncated JSON, a JSON array (well-formed but not an object) and bytes
    // that are not UTF-8. All three get the same "not a valid JSON object" handling.
    const char* cases[] = {"{\"苹果\": {\"name\": \"苹果\"", "[]", "\xff\xfe"};
    // The aside name is the cache path plus ".bad-" and the clock's time in compact whole-second
    // UTC form. The fake clock never moves here, so every row produces the same name.
    const auto aside = cacheFile() + ".bad-20260301T080509Z";
    for (const auto* text : cases) {
        SCOPED_TRACE(text);
        writeFile(text);
        // The aside left by the previous row is removed, so the rename can succeed again.
        platform::removeFile(aside);
        console.str("");
        auto cache = open();
        EXPECT_FALSE(cache.get("苹果"));
        cache.set("香蕉", "banana", "");
        EXPECT_EQ(console.str(), "加载缓存失败: " + cacheFile() + " 不是有效的 JSON 对象\n已将它移到 " + aside + "\n");
        // The aside must hold the original bytes exactly, and the cache file then holds only the
        // newly set entry.
        EXPECT_EQ(platform::readFile(aside), text);
        const auto file = nlohmann::json::parse(fileText(), nullptr, false);
        ASSERT_TRUE(file.is_object());
        EXPECT_EQ(file.size(), 1u);
        EXPECT_TRUE(file.contains("香蕉"));
    }

    // When it cannot be moved aside (its new name is taken), this run writes nothing over it.
    writeFile("[]");
    console.str("");
    auto cache = open();
    cache.set("香蕉", "banana", "");
    EXPECT_EQ(console.str(), "加载缓存失败: " + cacheFile() + " 不是有效的 JSON 对象\n无法移走它，本次不写缓存\n");
    EXPECT_EQ(fileText(), "[]");
    // Although nothing is written to disk, set still keeps the entry in memory, so get serves it
    // for the rest of this run.
    EXPECT_EQ(cache.get("香蕉")->record, "banana") << "kept for this run";
}

// Entries missing expiresAt, or with a non-string detailInfo, are skipped one by one, with a
// message for each. The control character in a key is printed escaped as \x1b instead of raw. The
// messages follow the sorted key order of nlohmann::json objects.
TEST_F(ProductCacheTest, ABadEntryIsSkippedAndTheOthersKept) {
    const std::string good = R"("梨":{"name":"梨","detailInfo":"{\"record\":\"pear\",\"raw\":\"\"}",)"
                             R"("cachedAt":"2026-03-01T08:05:09Z","expiresAt":"2026-03-02T08:05:09Z"})";
    writeFile("{" + good + R"(,"苹\u001b[2J果":{"name":"苹果","detailInfo":5,"cachedAt":"x","expiresAt":"y"},)" +
              R"("桃":{"name":"桃","detailInfo":"{}","cachedAt":"2026-03-01T08:05:09Z"}})");
    auto cache = open();
    EXPECT_EQ(console.str(),
              "缓存条目 \"桃\" 格式无效，已跳过\n"
              "缓存条目 \"苹\\x1b[2J果\" 格式无效，已跳过\n");
    EXPECT_EQ(cache.get("梨")->record, "pear");
    cache.set("香蕉", "banana", "");
    const auto file = nlohmann::json::parse(fileText(), nullptr, false);
    // The next write drops the skipped entries and keeps the good one with its detailInfo text
    // unchanged, alongside the new entry.
    EXPECT_EQ(file.size(), 2u);
    EXPECT_EQ(file["梨"]["detailInfo"], R"({"record":"pear","raw":""})");
    EXPECT_TRUE(file.contains("香蕉"));
}

// Another user's folder, or one anyone may write in, could hold planted entries or a link in
// place of the file: neither read nor written.
TEST_F(ProductCacheTest, AFolderOthersCanChangeIsNotUsed) {
    writeFile("{\"苹果\":{\"name\":\"苹果\",\"detailInfo\":\"{\\\"record\\\":\\\"planted\\\"}\","
              "\"cachedAt\":\"2026-03-01T08:05:09Z\",\"expiresAt\":\"2026-03-02T08:05:09Z\"}}");
    const auto planted = fileText();
    struct Case {
        const char* name;
        mode_t mode;
        bool ownedByNobody;
        std::string message;
    };
    const Case cases[] = {
        {"writable by all", 0777, false,
         "缓存目录 " + cacheDir() + " 可被其他用户写入，本次不使用缓存（请执行: chmod go-w " + cacheDir() + "）\n"},
        {"another user's", 0777, true, "缓存目录 " + cacheDir() + " 属于其他用户，本次不使用缓存（请删除它，或在自己的目录中运行）\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Handing the folder to another owner needs root, so without it that row is skipped rather
        // than failed.
        if (c.ownedByNobody && ::geteuid() != 0) continue;  // only root can give the folder away
        ASSERT_EQ(::chmod(cacheDir().c_str(), c.mode), 0);
        if (c.ownedByNobody) {
            ASSERT_EQ(::chown(cacheDir().c_str(), 65534, 65534), 0);
        }
        console.str("");
        auto cache = open();
        EXPECT_FALSE(cache.get("苹果"));
        cache.set("香蕉", "banana", "");
        EXPECT_EQ(console.str(), c.message);
        EXPECT_EQ(fileText(), planted);
    }
}

// Both names normalise to the same key, so the second set replaces the first and stores the later
// raw name. A lookup that ends in "..." normalises to that key too.
TEST_F(ProductCacheTest, NamesWithOneKeyShareAnEntry) {
    auto cache = open();
    cache.set("有机牛奶（1L）", "first", "");
    cache.set("有机 牛奶 (1L)…", "second", "");
    const auto file = nlohmann::json::parse(fileText(), nullptr, false);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file["有机牛奶(1L)"]["name"], "有机 牛奶 (1L)…");
    EXPECT_EQ(open().get("有机牛奶(1L)...")->record, "second");
}

// A payload counts as a hit only when it parses as an object whose record and raw are both strings
// and at least one is non-empty. Unlike expiry, such a miss leaves the stored entry untouched.
TEST_F(ProductCacheTest, PayloadsWithoutTextAreMisses) {
    struct Case {
        const char* name;
        const char* detailInfo;
        bool hit;
    };
    const Case cases[] = {
        {"both empty", R"({\"record\":\"\",\"raw\":\"\"})", false},
        {"raw only", R"({\"record\":\"\",\"raw\":\"out\"})", true},
        {"members not text", R"({\"record\":1,\"raw\":null})", false},
        {"not JSON", "record", false},
        {"array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = std::string(R"({"苹果":{"name":"苹果","detailInfo":")") + c.detailInfo +
                          R"(","cachedAt":"2026-03-01T08:05:09Z","expiresAt":"2026-03-02T08:05:09Z"})" + "}";
        writeFile(text);
        EXPECT_EQ(open().get("苹果").has_value(), c.hit);
        EXPECT_EQ(fileText(), text);  // a miss of this kind leaves the entry alone
    }
    auto cache = open();
    // Storing two empty texts therefore gives nothing that get will return.
    cache.set("梨", "", "");
    EXPECT_FALSE(cache.get("梨"));
}

// The cache path runs through a regular file, so the folder can never be created. The save fails
// with a message, yet the entry is still served from memory.
TEST_F(ProductCacheTest, UnwritableDirectoryKeepsEntriesForThisRun) {
    ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(dir.path(), "file"), "x"));
    ProductCache cache(platform::joinPath(dir.path(), "file/cache"), 24, console, clock);
    cache.set("苹果", "apple", "");
    const auto messages = console.str();
    // rfind with position 0 is a prefix test: it returns 0 only when the messages begin with the
    // save-failure text.
    EXPECT_EQ(messages.rfind("保存缓存失败: ", 0), 0u) << messages;
    ASSERT_TRUE(cache.get("苹果"));
    EXPECT_EQ(cache.get("苹果")->record, "apple");
}

// An offset is folded into UTC, so 16:05:09+08:00 equals 08:05:09Z. 29 February parses only in a
// leap year, and hour 24 and the empty string are both rejected.
TEST(ProductCacheTimeTest, FormatsAndParsesUtcSeconds) {
    EXPECT_EQ(ProductCache::formatTime(std::chrono::floor<std::chrono::seconds>(kStart)), "2026-03-01T08:05:09Z");
    EXPECT_EQ(ProductCache::parseTime("2026-03-01T08:05:09Z"), std::chrono::floor<std::chrono::seconds>(kStart));
    EXPECT_EQ(ProductCache::parseTime("2026-03-01T16:05:09+08:00"), std::chrono::floor<std::chrono::seconds>(kStart));
    EXPECT_EQ(ProductCache::parseTime("2024-02-29T00:00:00Z").has_value(), true);
    EXPECT_EQ(ProductCache::parseTime("2025-02-29T00:00:00Z").has_value(), false);
    EXPECT_EQ(ProductCache::parseTime("2026-03-01T24:00:00Z").has_value(), false);
    EXPECT_EQ(ProductCache::parseTime("").has_value(), false);
}

}  // namespace
}  // namespace basketeer
