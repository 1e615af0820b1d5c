#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> readFile(const std::string& path);  // whole file; none when unreadable
// Writes to a temporary file in the same directory, then renames it over the path.
bool writeFileAtomic(const std::string& path, std::string_view data);
// Opens an existing file and appends; when it cannot be opened, creates it with the data.
bool appendToFile(const std::string& path, std::string_view data);
bool createDirectories(const std::string& path);  // with intermediate directories; true if it exists
// Creates the directory chain above `path` when nothing exists there; false when that failed.
bool createParentDirectories(const std::string& path);
bool fileExists(const std::string& path);         // anything at the path
bool isRegularFile(const std::string& path);
bool removeFile(const std::string& path);
std::string parentDirectory(std::string_view path);  // the path with its last component removed
std::string joinPath(std::string_view directory, std::string_view name);
std::optional<std::string> homeDirectory();
std::string currentDirectory();              // without a trailing separator
std::optional<std::string> executablePath(); // the running program (Linux and macOS differ)

// A directory only this user can enter (mode 0700), removed with its contents on destruction.
class PrivateTempDir {
public:
    explicit PrivateTempDir(std::string_view prefix);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    const std::string& path() const { return path_; }  // empty when it could not be created
private:
    std::string path_;
};

}  // namespace platform
