#include "tapwright/config/ConfigFile.h"

#include "platform/ConfigLines.h"
#include "platform/Files.h"
#include "platform/TerminalText.h"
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

Loaded loadWithSource(const std::optional<std::string>& path, std::ostream& console,
                      const std::vector<std::string>& candidates) {
    Loaded loaded;
    loaded.named = path.has_value();
    loaded.searched = path ? std::vector<std::string>{*path} : candidates;
    for (const auto& candidate : loaded.searched) {
        if (auto values = readConfigFile(candidate)) {
            loaded.values = std::move(*values);
            loaded.file = candidate;
            return loaded;
        }
    }
    // One reason: a file that is there but cannot be read (/dev/zero, a folder, no permission) was
    // found, so "not found" would send the user looking in the wrong place.
    if (path) {
        const auto shown = platform::escapeControls(*path);
        if (auto reason = unreadableReason(*path))
            console << "Warning: " << shown << " exists but cannot be read: " << *reason << "\n";
        else
            console << "Warning: Config file not found at " << shown << "\n";
    }
    return loaded;
}

Values load(const std::optional<std::string>& path, std::ostream& console) {
    return loadWithSource(path, console).values;
}

std::string sourceLine(const Loaded& loaded) {
    // "./config.ini" depends on where the program was started: the folder is shown too.
    const auto shown = [](const std::string& place) {
        if (place.starts_with('/')) return place;
        const std::string_view relative = place.starts_with("./") ? std::string_view(place).substr(2) : place;
        return place + " (" + platform::joinPath(platform::currentDirectory(), relative) + ")";
    };
    if (loaded.file) return "Settings were read from " + shown(*loaded.file) + "; set PHONE_AGENT_API_KEY there";
    if (loaded.named) return "Looked only at " + shown(loaded.searched.front()) + ", the file named with -c";
    std::string line = "No usable config.ini; looked at";
    for (std::size_t i = 0; i < loaded.searched.size(); ++i) line += (i == 0 ? " " : ", ") + shown(loaded.searched[i]);
    return line + ". Copy config.ini.example to one of them and fill in the keys";
}

void applyEnvironment(Values& values, const std::function<const char*(const char*)>& lookup) {
    for (const auto key : kEnvironmentKeys) {
        const std::string name(key);
        if (const char* value = lookup(name.c_str())) values[name] = value;
    }
}

}  // namespace tapwright::ConfigFile
