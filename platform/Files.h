#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a write came to; `error` says why it failed, in strerror's words ("Permission denied",
// "Is a directory", "No such file or directory") or as one of the texts below.
struct FileResult {
    bool ok = false;
    std::string error;
    explicit operator bool() const { return ok; }
};

// The whole of a file, or why it cannot be had.
struct ReadResult {
    std::optional<std::string> content;  // none when unreadable
    std::string error;                   // why, when none (as for FileResult)
};

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNoReaderOnPipe = "nobody is reading the named pipe";

// Only regular files are read: a device, pipe or socket named as a file would never end or never
// answer (kNotRegularFile); a directory gives "Is a directory".
ReadResult readFileWithReason(const std::string& path);
std::optional<std::string> readFile(const std::string& path);  // the same, without the reason

// Replaces a regular file, or creates a missing one, atomically: writes a temporary file in the
// same directory, then renames it over the path. A file that exists keeps its permission bits; a
// new one gets what a plain create gives (0666 less the umask, applied by the kernel, so the
// process-wide umask is never touched). A symbolic link is replaced itself when it leads to a
// regular file or nowhere; its target is left as it was.
// Anything else that exists at the path (directly or through a link) is never replaced: a
// character device (/dev/null, a terminal) or a named pipe is written through, as shell
// redirection would (a pipe nobody reads fails at once with kNoReaderOnPipe rather than
// waiting); a directory, a block device or a socket is refused.
FileResult writeFileAtomic(const std::string& path, std::string_view data);
// Opens an existing file and appends; when there is nothing at the path, creates it with the data.
// Character devices and named pipes are written as above; block devices and sockets are refused.
FileResult appendToFile(const std::string& path, std::string_view data);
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
