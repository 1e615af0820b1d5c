#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace tapwright {

// The apps the agent can start by name, and how it names the one in the foreground: display names
// (Chinese and English, with the spellings models use) and the Android package each stands for.
// Matching is exact and case-sensitive, which is why one package is listed under several names.
struct AppEntry {
    std::string_view name;
    std::string_view package;
};

// Every entry, in the order listed; names are unique, a package may have several.
std::span<const AppEntry> appTable();

// The package listed under this display name; none for a name not in the table.
std::optional<std::string_view> packageForApp(std::string_view name);
// The first display name listed for this package; none for a package not in the table.
std::optional<std::string_view> appForPackage(std::string_view package);

// Dot-separated segments of letters, digits and underscores, each starting with a letter; at least
// two segments, as Android requires of an app's package.
bool isValidPackageName(std::string_view name);

}  // namespace tapwright
