#include "platform/Files.h"
#include "platform/Interrupt.h"
#include "platform/TerminalText.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__linux__)
#include <sys/vfs.h>
#endif

namespace platform {

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

FileResult success() {
    return {true, {}};
}

FileResult failure(std::string_view error) {
    return {false, std::string(error)};
}

FileResult failureFromErrno() {
    return failure(std::strerror(errno));
}

// Why an open with O_NONBLOCK failed. ENXIO names a named pipe nobody reads (for writing) or a
// socket, which open() cannot open at all.
std::string openError(const std::string& path) {
    const int error = errno;
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0) {
        return std::string(S_ISFIFO(info.st_mode) ? kNoReaderOnPipe : kNotRegularFile);
    }
    return std::strerror(error);
}

// Writes to a descriptor a reader may never drain, so that a slow reader is waited for, but never
// longer than the bounds, and a stop signal is seen at once (poll returns on it, and looks at the
// flag at least four times a second in case the signal came just before). The descriptor may be
// blocking (a copy of one of the process's own): each write waits for room first and is at most
// PIPE_BUF bytes, which a pipe that reported room takes without blocking.
FileResult writeThrough(UniqueFd fd, std::string_view data) {
    // A file path can lead to a terminal as surely as the console does (/dev/tty, /dev/stdout, a
    // descriptor's link): what reaches one is filtered the same way, so that no text we were
    // handed can retitle the window, clear the screen or write the clipboard.
    std::string shown;
    if (::isatty(fd.get())) {
        shown = terminalSafe(data);
        data = shown;
    }
    using Clock = std::chrono::steady_clock;
    constexpr int kSliceMs = 250;
    const auto started = Clock::now();
    auto lastProgress = started;
    while (!data.empty()) {
        if (interruptRequested()) return failure(kWriteInterrupted);
        pollfd waitFor{fd.get(), POLLOUT, 0};
        if (::poll(&waitFor, 1, kSliceMs) > 0) {
            const ssize_t n = ::write(fd.get(), data.data(), std::min<std::size_t>(data.size(), PIPE_BUF));
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                lastProgress = Clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return failureFromErrno();
        }
        const auto now = Clock::now();
        const auto elapsed = [now](Clock::time_point since) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
        };
        if (elapsed(lastProgress) >= kWriteStallTimeoutMs || elapsed(started) >= kWriteTotalTimeoutMs)
            return failure(kWriteTimedOut);
    }
    if (!fd.close()) return failureFromErrno();
    return success();
}

// Whether the path reaches what it names through the kernel's folder of descriptors (/dev/stdout
// is a link to /proc/self/fd/1 on Linux, to /dev/fd/1 on macOS): such an entry stands for a
// descriptor, not for a name in a folder, and replacing it would replace the system's link (as
// root) or fail. When the descriptor is one of this process's own, its number is given: writing
// to a copy of it shares its position, where opening the link anew would write over what the
// process printed there since.
struct HeldDescriptor {
    bool found = false;
    std::optional<int> own;
};

// A descriptor number as a link names it ("1" in /dev/fd/1); none for any other name.
std::optional<int> descriptorNumber(std::string_view name) {
    if (name.empty() || name.size() > 8 || name.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoi(std::string(name));
}

// Whether `directory` is the kernel's folder of descriptors: /proc on Linux (which /dev/fd leads
// to there), /dev/fd itself on macOS and the BSDs, where its entries report the attributes of what
// the descriptor is open on (a redirected output shows as the regular file it went to).
bool isDescriptorFolder(const std::string& directory) {
#if defined(__linux__)
    constexpr long kProcSuperMagic = 0x9fa0;
    struct statfs system {};
    return ::statfs(directory.empty() ? "." : directory.c_str(), &system) == 0 &&
           static_cast<long>(system.f_type) == kProcSuperMagic;
#else
    char resolved[PATH_MAX];
    return ::realpath(directory.empty() ? "." : directory.c_str(), resolved) && std::string_view(resolved) == "/dev/fd";
#endif
}

// Whether `directory` lists this process's own descriptors.
bool isOwnDescriptorFolder(const std::string& directory) {
    char resolved[PATH_MAX];
    if (!::realpath(directory.empty() ? "." : directory.c_str(), resolved)) return false;
#if defined(__linux__)
    return std::string_view(resolved) == "/proc/" + std::to_string(::getpid()) + "/fd";
#else
    return std::string_view(resolved) == "/dev/fd";
#endif
}

HeldDescriptor heldDescriptor(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        const std::string directory = parentDirectory(current);
        const std::string name = current.substr(current.find_last_of('/') + 1);
        if (isDescriptorFolder(directory)) {
            struct stat info {};
            // Linux's entries are links; elsewhere they are the descriptors themselves.
#if defined(__linux__)
            if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
#else
            if (::stat(current.c_str(), &info) != 0) return {};
#endif
            HeldDescriptor held{true, std::nullopt};
            if (isOwnDescriptorFolder(directory)) held.own = descriptorNumber(name);
            return held;
        }
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) return {};
        const std::string next(target, static_cast<std::size_t>(n));
        current = next.front() == '/' ? next : joinPath(directory, next);
    }
    return {};
}

// Six letters or digits for a temporary name; O_EXCL at the open makes a clash harmless.
std::string randomSuffix() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kAlphabet[engine() % kAlphabet.size()];
    return suffix;
}

// Creates a file of its own next to `path` (".name.tmpXXXXXX"), its name written to `temp`.
UniqueFd createTemporary(const std::string& path, mode_t mode, std::string& temp) {
    const std::string directory = parentDirectory(path);
    const auto slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = joinPath(directory, "." + base + ".tmp" + randomSuffix());
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

}  // namespace

std::string tooLargeError(std::size_t limit) {
    return "too large (more than " + std::to_string(limit) + " bytes)";
}

ReadResult readFileWithReason(const std::string& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below anyway).
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {std::nullopt, openError(path), false};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return {std::nullopt, std::strerror(errno), false};
    if (S_ISDIR(info.st_mode)) return {std::nullopt, std::strerror(EISDIR), false};
    // Only regular files: a device or a pipe named as a file would never end or never answer.
    if (!S_ISREG(info.st_mode)) return {std::nullopt, std::string(kNotRegularFile), false};
    const auto size = static_cast<std::uintmax_t>(info.st_size > 0 ? info.st_size : 0);
    if (size > limit) return {std::nullopt, tooLargeError(limit), true};
    // Straight into the string, sized by the file and grown only if the file grows meanwhile: a
    // screenshot is megabytes, and a buffer to copy from or a string that regrows copies it again.
    // One byte more than the limit tells a file that grew past it from one that just fills it.
    std::string content(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (used > limit) return {std::nullopt, tooLargeError(limit), true};
            content.resize(std::min(content.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {std::nullopt, std::strerror(errno), false};
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return {std::nullopt, tooLargeError(limit), true};
    content.resize(used);
    return {std::move(content), {}, false};
}

std::optional<std::string> readFile(const std::string& path, std::size_t limit) {
    return readFileWithReason(path, limit).content;
}

FileResult writeFileAtomic(const std::string& path, std::string_view data, Access access) {
    // What the path leads to decides: replaced, written through, or refused.
    std::optional<mode_t> keptMode;
    struct stat info {};
    if (const auto held = heldDescriptor(path); held.found) {
        UniqueFd fd(held.own ? ::fcntl(*held.own, F_DUPFD_CLOEXEC, 0)
                             : ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) return failure(openError(path));
        if (::fstat(fd.get(), &info) != 0) return failureFromErrno();
        if (S_ISDIR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode)) return failure(kNotRegularFile);
        return writeThrough(std::move(fd), data);
    }
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return failure(std::strerror(EISDIR));
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd) return failure(openError(path));
            struct stat opened {};
            // Whatever took its place since has not been asked for.
            if (::fstat(fd.get(), &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode)))
                return failure(kNotRegularFile);
            return writeThrough(std::move(fd), data);
        }
        if (!S_ISREG(info.st_mode)) return failure(kNotRegularFile);
        keptMode = info.st_mode & 0777;
        if (access == Access::Private) keptMode = 0600;
    } else if (errno != ENOENT) {
        return failureFromErrno();  // a path that cannot be looked at (no permission, a file as folder)
    }

    std::string temp;
    // An existing file's mode is set once the temporary is ours; a new one is created as any file
    // is, and a private one made 0600 even under a umask that would take from the owner.
    if (!keptMode && access == Access::Private) keptMode = 0600;
    UniqueFd fd = createTemporary(path, keptMode ? 0600 : 0666, temp);
    if (!fd) return failureFromErrno();
    const bool written = (!keptMode || ::fchmod(fd.get(), *keptMode) == 0) && writeAll(fd.get(), data) &&
                         fd.close() && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!written) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure(std::strerror(error));
    }
    return success();
}

FileResult appendToFile(const std::string& path, std::string_view data) {
    // O_NONBLOCK: opening a named pipe must not wait for a reader.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const auto held = heldDescriptor(path);
    UniqueFd fd(held.own ? ::fcntl(*held.own, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), kFlags));
    // A file made here is made afresh, never through a link left at the path: a dangling link
    // would otherwise have the file created wherever it points.
    if (!fd && errno == ENOENT) fd = UniqueFd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd) return failure(openError(path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failureFromErrno();
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) return failure(kNotRegularFile);
    return writeThrough(std::move(fd), data);
}

bool createDirectories(const std::string& path, Access access) {
    if (path.empty()) return true;  // the current directory
    std::error_code error;
    if (access == Access::Usual) {
        std::filesystem::create_directories(path, error);
        return std::filesystem::is_directory(path, error);
    }
    // One level at a time, so that exactly the folders made here are made private.
    if (std::filesystem::is_directory(path, error)) return true;
    const std::string parent = parentDirectory(path);
    if (parent != path && !createDirectories(parent, access)) return false;
    if (::mkdir(path.c_str(), 0700) == 0) return ::chmod(path.c_str(), 0700) == 0;
    if (errno != EEXIST) return false;
    if (std::filesystem::is_directory(path, error)) return true;
    errno = ENOTDIR;  // a file where a folder should be, as create_directories would say
    return false;
}

bool createParentDirectories(const std::string& path) {
    const auto directory = parentDirectory(path);
    return directory.empty() || fileExists(directory) || createDirectories(directory);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string parentDirectory(std::string_view path) {
    // Trailing separators do not make a component of their own.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return "";  // a bare name: the current directory
    auto parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return "/";
    return std::string(parent);
}

std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string out(directory);
    if (out.back() != '/') out += '/';
    out.append(name);
    return out;
}

std::optional<std::string> homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return std::string(entry->pw_dir);
    }
    return std::nullopt;
}

std::string currentDirectory() {
    std::error_code error;
    std::string path = std::filesystem::current_path(error).string();
    if (error) return ".";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string absolutePath(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return joinPath(currentDirectory(), path);
}

std::optional<std::string> executablePath() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> raw(size + 1, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath(raw.data(), resolved)) return std::nullopt;
    return std::string(resolved);
#else
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
#endif
}

FolderTrust folderTrust(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? FolderTrust::Missing : FolderTrust::NotAFolder;
    if (!S_ISDIR(info.st_mode)) return FolderTrust::NotAFolder;
    if (info.st_uid != ::geteuid()) return FolderTrust::OtherOwner;
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return FolderTrust::OthersMayWrite;
    return FolderTrust::Trusted;
}

std::string makePrivateFolder(std::string_view parent, std::string_view prefix) {
    std::string pattern = joinPath(parent, std::string(prefix) + "XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder itself, 0700, and never one that exists (nor through a link).
    if (!::mkdtemp(name.data())) return {};
    return std::string(name.data());
}

std::string systemTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

bool removeTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

PrivateTempDir::PrivateTempDir(std::string_view prefix) : path_(makePrivateFolder(systemTempDirectory(), prefix)) {}

PrivateTempDir::~PrivateTempDir() {
    if (!path_.empty()) removeTree(path_);
}

}  // namespace platform
