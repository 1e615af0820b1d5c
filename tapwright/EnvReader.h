#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tapwright {

// Finds and parses config.ini (KEY=VALUE lines; sections are ignored).
class EnvReader {
public:
    using Values = std::map<std::string, std::string>;

    // Created on first use, which runs the default search.
    static EnvReader& sharedInstance();
    // Makes the values of this file the only values (warning on standard error when it cannot be read).
    static void loadFromFile(const std::string& path);
    // The line syntax.
    static Values parse(std::string_view text);

    // The parsed file; none when it is missing, not a regular file, unreadable or not UTF-8.
    static std::optional<Values> readConfigFile(const std::string& path);
    // The values of the first usable candidate; empty when none is.
    static Values loadFirstUsable(const std::vector<std::string>& candidates);
    // ./config.ini, beside the executable, in its parent directory, in the home directory.
    static std::vector<std::string> defaultCandidates();

    const Values& envValues() const { return envValues_; }

private:
    EnvReader();
    Values envValues_;
};

}  // namespace tapwright
