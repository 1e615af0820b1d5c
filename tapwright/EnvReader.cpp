/*
 * Finds, reads and parses the KEY=VALUE config file into a map held by one shared instance. The
 * constructor runs on the first use of sharedInstance and takes the values of the first candidate
 * that readConfigFile accepts. loadFromFile later replaces those values with the values of one
 * named file. readConfigFile is the single gate: only regular, readable, valid UTF-8 files reach
 * parse.
 */
#include "tapwright/EnvReader.h"

#include <iostream>

#include "platform/Files.h"
#include "platform/Text.h"

namespace tapwright {

EnvReader::EnvReader() : envValues_(loadFirstUsable(defaultCandidates())) {}

EnvReader& EnvReader::sharedInstance() {
    static EnvReader instance;
    return instance;
}

void EnvReader::loadFromFile(const std::string& path) {
    auto& reader = sharedInstance();
    // Clears first, so a file that cannot be read leaves no values at all, rather than those found
    // by the default search.
    reader.envValues_.clear();
    if (auto values = readConfigFile(path)) {
        reader.envValues_ = std::move(*values);
        return;
    }
    std::cerr << "Warning: Config file not found at " << path << "\n";
}

// Example: "A = b=c" splits at the first '=' into key "A" and value "b=c". Section headers and
// other lines without '=' are skipped. A repeated key overwrites the earlier one, and "=x" stores
// the empty key.
EnvReader::Values EnvReader::parse(std::string_view text) {
    Values values;
    for (const auto& rawLine : platform::splitLines(text)) {
        auto line = platform::trimHorizontal(rawLine);
        if (line.empty() || line.front() == '#') continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = platform::trimHorizontal(std::string_view(line).substr(0, equals));
        values[key] = platform::trimHorizontal(std::string_view(line).substr(equals + 1));
    }
    return values;
}

std::optional<EnvReader::Values> EnvReader::readConfigFile(const std::string& path) {
    // Only a regular file (or a link to one) is read: a device such as /dev/zero never ends and a
    // pipe may never be written, so either would stall start-up or exhaust memory.
    if (!platform::isRegularFile(path)) return std::nullopt;
    auto text = platform::readFile(path);
    if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
    return parse(*text);
}

// Candidates that cannot be used are passed over silently; their order alone decides which file
// wins.
EnvReader::Values EnvReader::loadFirstUsable(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        if (auto values = readConfigFile(path)) return std::move(*values);
    }
    return {};
}

std::vector<std::string> EnvReader::defaultCandidates() {
    constexpr std::string_view kFileName = "config.ini";
    std::vector<std::string> candidates{"./config.ini"};
    // The two candidates near the executable, and the one in the home folder, are left out when
    // that path is unknown.
    if (auto executable = platform::executablePath()) {
        auto directory = platform::parentDirectory(*executable);
        candidates.push_back(platform::joinPath(directory, kFileName));
        candidates.push_back(platform::joinPath(platform::parentDirectory(directory), kFileName));
    }
    if (auto home = platform::homeDirectory()) candidates.push_back(platform::joinPath(*home, kFileName));
    return candidates;
}

}  // namespace tapwright
