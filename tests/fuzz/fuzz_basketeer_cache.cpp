// libFuzzer entry: the product cache's file and what is done with it. The input gives the file's
// content (any bytes; empty means there is none) and then a run of stores and look-ups. Whatever
// the file held, loading must not fail; every entry that can be read is kept when the cache saves,
// and a file that cannot be read is moved aside whole; whatever was stored reads back the same,
// in the same process and from the saved file in a new one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "basketeer/analysis/ProductNames.h"
#include "basketeer/cache/ProductCache.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/basketeer/StageFakes.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using basketeer::CachedDetail;
using basketeer::ProductCache;

constexpr const char* kProbeName = "探针 probe/1";

const std::string& cacheDir() {
    static platform::PrivateTempDir dir("fuzz-product-cache");
    static const std::string path = platform::joinPath(dir.path(), "cache");
    return path;
}

std::string cacheFile() { return platform::joinPath(cacheDir(), "product_info.json"); }
std::string savedText() { return platform::readFile(cacheFile()).value_or(""); }

bool same(const std::optional<CachedDetail>& a, const std::optional<CachedDetail>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->record == b->record && a->rawOutput == b->rawOutput);
}

// The entries of a file that would load, as they would load (an entry that cannot be read is
// skipped alone): none when the file is no JSON object. `whole` says whether every entry loads.
std::optional<nlohmann::json> loadableEntries(const std::string& text, bool& whole) {
    whole = true;
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    auto entries = nlohmann::json::object();
    for (const auto& [key, entry] : parsed.items()) {
        bool good = entry.is_object();
        for (const char* member : {"name", "detailInfo", "cachedAt", "expiresAt"})
            good = good && entry.contains(member) && entry[member].is_string();
        if (good) entries[key] = entry;
        whole = whole && good;
    }
    return entries;
}

// What a file that would not load became: moved aside whole, its bytes kept.
void checkSetAside(const std::string& content) {
    std::error_code error;
    int found = 0;
    for (const auto& file : std::filesystem::directory_iterator(cacheDir(), error)) {
        if (!file.path().filename().string().starts_with("product_info.json.bad-")) continue;
        FUZZ_CHECK(platform::readFile(file.path().string()) == content);
        platform::removeFile(file.path().string());
        ++found;
    }
    FUZZ_CHECK(found == 1);
}

// Loading kept every entry of the file: saving again writes each back with the same four members.
void checkKept(const nlohmann::json& entries, const std::string& saved) {
    const auto written = nlohmann::json::parse(saved, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(written.is_object());
    const auto probeKey = basketeer::normalizeProductName(kProbeName);
    for (const auto& [key, entry] : entries.items()) {
        if (key == probeKey) continue;
        FUZZ_CHECK(written.contains(key));
        for (const char* member : {"name", "detailInfo", "cachedAt", "expiresAt"})
            FUZZ_CHECK(written[key][member] == entry[member]);
    }
}

// A time that reads is written in the form it reads back from (years of four digits).
void checkTime(const std::string& text) {
    const auto time = ProductCache::parseTime(text);
    if (!time) return;
    const auto written = ProductCache::formatTime(*time);
    if (written.size() == 20) FUZZ_CHECK(ProductCache::parseTime(written) == time);
    if (text.ends_with('Z') && written.size() == 20) FUZZ_CHECK(written == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string fileContent = input.ConsumeRandomLengthString(4096);
    platform::removeFile(cacheFile());
    FUZZ_CHECK(platform::createDirectories(cacheDir(), platform::Access::Private));
    if (!fileContent.empty()) FUZZ_CHECK(platform::writeFileAtomic(cacheFile(), fileContent));

    basketeer::fakes::FakeClock clock;
    std::ostringstream console;
    ProductCache cache(cacheDir(), 24, console, clock);
    const bool loadedClean = console.str().empty();
    bool whole = true;
    const auto entries = loadableEntries(fileContent, whole);
    FUZZ_CHECK(loadedClean == (fileContent.empty() || (entries.has_value() && whole)));
    if (!fileContent.empty() && !entries) checkSetAside(fileContent);

    cache.set(kProbeName, "record", "raw");
    if (entries) checkKept(*entries, savedText());

    // Product names come from the model's JSON, so they are always whole UTF-8; records and raw
    // agent output may hold any bytes.
    std::vector<std::string> names{kProbeName};
    if (entries) {
        for (const auto& [key, entry] : entries->items()) {
            names.push_back(entry["name"].get<std::string>());
            for (const char* member : {"cachedAt", "expiresAt"}) checkTime(entry[member].get<std::string>());
        }
    }
    while (input.remaining_bytes() > 0) {
        const auto name = platform::repairUtf8(input.ConsumeRandomLengthString(64));
        names.push_back(name);
        if (input.ConsumeBool()) {
            const auto record = input.ConsumeRandomLengthString(256);
            const auto raw = input.ConsumeRandomLengthString(256);
            cache.set(name, record, raw);
            const auto stored = cache.get(name);
            if (record.empty() && raw.empty()) {
                FUZZ_CHECK(!stored);
            } else {
                FUZZ_CHECK(stored.has_value());
                if (platform::isValidUtf8(record)) FUZZ_CHECK(stored->record == record);
                if (platform::isValidUtf8(raw)) FUZZ_CHECK(stored->rawOutput == raw);
            }
        } else {
            (void)cache.get(name);
        }
    }

    // The probe's entry may have been replaced by a name that normalises alike: store it again,
    // so that the new process below can repeat the last store and expect the same file.
    cache.set(kProbeName, "record", "raw");
    std::vector<std::optional<CachedDetail>> found;
    for (const auto& name : names) found.push_back(cache.get(name));
    const std::string saved = savedText();

    std::ostringstream reopenedConsole;
    ProductCache reopened(cacheDir(), 24, reopenedConsole, clock);
    FUZZ_CHECK(reopenedConsole.str().empty());
    for (std::size_t i = 0; i < names.size(); ++i) FUZZ_CHECK(same(reopened.get(names[i]), found[i]));
    FUZZ_CHECK(reopenedConsole.str().empty());

    // Saving what was loaded writes the same file again.
    reopened.set(kProbeName, "record", "raw");
    FUZZ_CHECK(savedText() == saved);
    return 0;
}
