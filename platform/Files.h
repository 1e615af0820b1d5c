#pragma once
#include <cstddef>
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
    bool tooLarge = false;               // refused for passing its bound (error: tooLargeError)
};

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNoReaderOnPipe = "nobody is reading the named pipe";
inline constexpr std::string_view kWriteTimedOut = "timed out: nobody took the data";
inline constexpr std::string_view kWriteInterrupted = "interrupted";

// How much a read takes at most. Files read back (a trace's run.json, the product cache, a finish
// or record file, a screenshot) stay far below 64 MiB in real use; a settings file below 1 MiB.
// A file over its bound is refused whole (tooLargeError), never allocated by its apparent size: a
// sparse file can claim terabytes.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;
inline constexpr std::size_t kSettingsReadLimit = std::size_t{1} << 20;
std::string tooLargeError(std::size_t limit);  // "too large (more than N bytes)"

// Only regular files are read: a device, pipe or socket named as a file would never end or never
// answer (kNotRegularFile); a directory gives "Is a directory"; more than `limit` bytes gives
// tooLargeError(limit).
ReadResult readFileWithReason(const std::string& path, std::size_t limit = kDefaultReadLimit);
// The same, without the reason.
std::optional<std::string> readFile(const std::string& path, std::size_t limit = kDefaultReadLimit);

// Who may read what is written: `Usual` leaves it to the umask; `Private` makes files 0600 and the
// folders created 0700 whatever the umask, for what holds a phone's screens, chats and payments.
enum class Access { Usual, Private };

// Replaces a regular file, or creates a missing one, atomically: writes a temporary file in the
// same directory, then renames it over the path. With `Usual` access a file that exists keeps its
// permission bits and a new one gets what a plain create gives (0666 less the umask, applied by
// the kernel, so the process-wide umask is never touched); with `Private` either is 0600. A
// symbolic link is replaced itself when it leads to a regular file or nowhere; its target is left
// as it was.
// Anything else that exists at the path (directly or through a link) is never replaced: a
// character device (/dev/null, a terminal) or a named pipe is written through, as shell
// redirection would (a pipe nobody reads fails at once with kNoReaderOnPipe rather than
// waiting); a directory, a block device or a socket is refused. So is a descriptor the process
// holds, named by a link through /proc (/dev/stdout, /dev/fd/2): it is written through, whatever
// it leads to (one of this process's own descriptors at its position, another one appended to),
// so that a redirected output gets the text after what was printed, and the link itself stays.
// What is written through to a terminal passes through TerminalTextFilter first, as the console's
// text does (TerminalText.h). Writing through is bounded: a reader that takes nothing for kWriteStallTimeout, or has not
// taken everything by kWriteTotalTimeout, ends it with kWriteTimedOut; a stop signal caught
// meanwhile (Interrupt.h) with kWriteInterrupted.
FileResult writeFileAtomic(const std::string& path, std::string_view data, Access access = Access::Usual);
// Opens an existing file and appends; when there is nothing at the path, creates it with the data.
// Character devices and named pipes are written as above; block devices and sockets are refused.
FileResult appendToFile(const std::string& path, std::string_view data);
inline constexpr int kWriteStallTimeoutMs = 10'000;
inline constexpr int kWriteTotalTimeoutMs = 60'000;
// With intermediate directories; true if it exists. Folders it creates get 0700 with `Private`;
// those that exist are left as they are.
bool createDirectories(const std::string& path, Access access = Access::Usual);
// Creates the directory chain above `path` when nothing exists there; false when that failed.
bool createParentDirectories(const std::string& path);
bool fileExists(const std::string& path);         // anything at the path
bool isRegularFile(const std::string& path);
bool removeFile(const std::string& path);
std::string parentDirectory(std::string_view path);  // the path with its last component removed
std::string joinPath(std::string_view directory, std::string_view name);
std::optional<std::string> homeDirectory();
std::string currentDirectory();              // without a trailing separator
// The path as it is when it starts with "/", otherwise joined to the current directory.
std::string absolutePath(std::string_view path);
std::optional<std::string> executablePath(); // the running program (Linux and macOS differ)

// Whether a folder that exists may hold this user's private files, judged by what the path leads
// to: another user who owns it, or anyone but its owner who may write in it, could rename, swap
// or plant files there (a link in place of a file we are about to write, a poisoned file we are
// about to read).
enum class FolderTrust { Trusted, Missing, NotAFolder, OtherOwner, OthersMayWrite };
FolderTrust folderTrust(const std::string& path);
// A fresh folder of mode 0700 inside `parent`, named `prefix` and six random characters; empty
// when it could not be made (errno says why).
std::string makePrivateFolder(std::string_view parent, std::string_view prefix);
// The system's folder for temporary files: $TMPDIR, else /tmp.
std::string systemTempDirectory();
// Removes a folder and all it holds (links inside are removed, never followed); false on failure.
bool removeTree(const std::string& path);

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
