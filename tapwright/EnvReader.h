#pragma once
#include <map>
#include <string>
#include <string_view>

namespace tapwright {

// Finds and parses config.ini (KEY=VALUE lines; sections are ignored).
class EnvReader {
public:
    // Created on first use, which runs the default search.
    static EnvReader& sharedInstance();
    // Makes the values of this file the only values (warning on standard error when it cannot be read).
    static void loadFromFile(const std::string& path);
    // The line syntax.
    static std::map<std::string, std::string> parse(std::string_view text);

    const std::map<std::string, std::string>& envValues() const { return envValues_; }

private:
    EnvReader();
    std::map<std::string, std::string> envValues_;
};

}  // namespace tapwright
