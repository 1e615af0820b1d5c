#include "tapwright/config/ConfigFile.h"

#include "platform/ConfigLines.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace tapwright::ConfigFile {

namespace {

constexpr std::string_view kNotUtf8 = "not UTF-8 text";

}  // namespace

Values parse(std::string_view text) {
    Values values;
    platform::forEachConfigLine(text, [&values](std::string_view line) {
        if (auto assignment = platform::splitAssignment(line))
            values[std::move(assignment->key)] = std::move(assignment->value);
    });
    return values;
}

std::optional<Values> readConfigFile(const std::string& path) {
    // Only a regular file (or a link to one) is read: a device such as /dev/zero never ends and a
    // pipe may never be written, so either would stall start-up or exhaust memory.
    if (!platform::isRegularFile(path)) return std::nullopt;
    auto text = platform::readFile(path, platform::kSettingsReadLimit);
    if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
    return parse(*text);
}

std::optional<std::string> unreadableReason(const std::string& path) {
    if (!platform::fileExists(path)) return std::nullopt;
    auto read = platform::readFileWithReason(path, platform::kSettingsReadLimit);
    if (!read.content) return read.error;
    if (!platform::isValidUtf8(*read.content)) return std::string(kNotUtf8);
    return std::nullopt;
}

Values loadFirstUsable(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        if (auto values = readConfigFile(path)) return std::move(*values);
    }
    return {};
}

std::vector<std::string> defaultCandidates() {
    constexpr std::string_view kFileName = "config.ini";
    std::vector<std::string> candidates{"./config.ini"};
    if (auto executable = platform::executablePath()) {
        auto directory = platform::parentDirectory(*executable);
        candidates.push_back(platform::joinPath(directory, kFileName));
        candidates.push_back(platform::joinPath(platform::parentDirectory(directory), kFileName));
    }
    if (auto home = platform::homeDirectory()) candidates.push_back(platform::joinPath(*home, kFileName));
    return candidates;
}

Values load(const std::optional<std::string>& path, std::ostream& console) {
    if (!path) return loadFirstUsable(defaultCandidates());
    if (auto values = readConfigFile(*path)) return std::move(*values);
    console << "Warning: Config file not found at " << *path << "\n";
    if (auto reason = unreadableReason(*path))
        console << "Warning: " << *path << " exists but cannot be read: " << *reason << "\n";
    return {};
}

}  // namespace tapwright::ConfigFile
