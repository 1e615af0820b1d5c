/*
 * Runs the file helpers against a real private temporary folder for each test. The tests cover
 * atomic replacement and appending, which kinds of path each write touches or refuses, bounded
 * reads with reasons, folder trust, permissions under different umasks, and path arithmetic. Each
 * FilesTest gets a fresh PrivateTempDir and builds its paths with at(). Results are checked
 * through raw stat, lstat, readdir and read calls rather than through the helpers under test.
 * Tests that change the process-wide umask restore it before their later checks.
 */
#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

namespace {

// Follows symbolic links, so a link to a folder counts as a folder; a failed stat reads as not a
// folder.
bool isDirectoryAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses lstat, so a link reports itself and not its target. The result is 0 when nothing is at the
// path, which the case tables use for a path that must stay absent.
mode_t typeAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Keeps only the nine permission bits and follows links; the result is 0 when stat fails.
mode_t permissionsAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A listening Unix socket bound at `path`; the descriptor is kept open by the caller.
UniqueFd bindSocket(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path. Any failure gives an empty UniqueFd,
    // which callers test with ASSERT_TRUE.
    if (!fd || path.size() >= sizeof address.sun_path) return UniqueFd();
    // Copies size() + 1 bytes so the terminating NUL is copied too.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    return fd;
}

// Every test gets a fresh private folder, which is removed, with whatever the test left in it,
// when the fixture is destroyed.
class FilesTest : public testing::Test {
protected:
    PrivateTempDir dir{"platform_files_"};
    std::string at(std::string_view name) const { return joinPath(dir.path(), name); }
    // Lists the folder's names in readdir order, leaving out . and ..; tests compare the list only
    // when one name is expected, so the order does not matter there.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.path().c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(d);
        }
        return names;
    }
};

TEST_F(FilesTest, PrivateTempDirIsPrivateAndRemovedWithItsContents) {
    std::string path;
    {
        PrivateTempDir temp("platform_private_");
        path = temp.path();
        ASSERT_FALSE(path.empty());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Only the owner may read, write or enter the folder.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // A nested folder and a file are made so that leaving the scope must remove a whole tree,
        // not an empty folder.
        ASSERT_TRUE(createDirectories(joinPath(path, "a/b")));
        ASSERT_TRUE(writeFileAtomic(joinPath(path, "a/b/f.txt"), "x"));
    }
    EXPECT_FALSE(fileExists(path));
}

TEST_F(FilesTest, WriteAtomicReplacesAndLeavesNoTemporaryFile) {
    const auto file = at("out.txt");
    ASSERT_TRUE(writeFileAtomic(file, "first"));
    // The explicit length keeps the embedded NUL; a plain C string would stop after sec.
    ASSERT_TRUE(writeFileAtomic(file, std::string("sec\0ond", 7)));
    EXPECT_EQ(readFile(file), std::string("sec\0ond", 7));
    // Only the final name remains, so the temporary file used for the replacement is gone.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // 0044 tests the group and other read bits, and at least one of them must be set.
    EXPECT_NE(info.st_mode & 0044, 0u) << "readable like a normally created file";

    // A missing parent folder is not created, a directory is refused, and neither failure leaves
    // anything behind, as the second listing checks.
    EXPECT_FALSE(writeFileAtomic(at("missing/out.txt"), "x"));
    EXPECT_FALSE(writeFileAtomic(dir.path(), "x")) << "a directory is not replaced";
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(FilesTest, AppendCreatesThenAppends) {
    const auto file = at("record.txt");
    // The first append creates the file; the second adds to its end instead of overwriting it.
    ASSERT_TRUE(appendToFile(file, "a"));
    ASSERT_TRUE(appendToFile(file, "b\n"));
    EXPECT_EQ(readFile(file), "ab\n");
}

TEST_F(FilesTest, AppendNeverCreatesThroughADanglingLink) {
    // Another user's link at the path, pointing at a file of ours yet to be made: no file there.
    const auto target = at("victim.txt");
    ASSERT_EQ(::symlink(target.c_str(), at("record.txt").c_str()), 0);
    EXPECT_FALSE(appendToFile(at("record.txt"), "page text"));
    // The link's target must still not exist, because the append refused instead of creating it.
    EXPECT_FALSE(fileExists(target));
}

// The probe's case: a finish message written with -f /dev/stdout while that is a terminal.
TEST_F(FilesTest, WhatIsWrittenThroughToATerminalIsFiltered) {
    // Opens a pseudo-terminal pair; the test reads from the master side what the helpers write to
    // the terminal's path.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const std::string terminal = ::ptsname(master.get());
    // Holding the terminal open gives the /dev/fd/N path below a descriptor to refer to.
    UniqueFd held(::open(terminal.c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(held);
    // Printable text around escape sequences; only done and ! should reach the terminal.
    const std::string hostile = "done\x1b]0;owned\x07\x1b[2J\x1b]52;c;cm0gLXJmIH4=\x07!";
    const std::string paths[] = {terminal, "/dev/fd/" + std::to_string(held.get())};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(writeFileAtomic(path, hostile));
        ASSERT_TRUE(appendToFile(path, hostile));
        // A terminal hands on what was written in as many reads as it likes.
        std::string shown;
        char buffer[256];
        pollfd ready{master.get(), POLLIN, 0};
        // Reads until the ten characters of done!done! have come, one copy from the write and one
        // from the append, or until five seconds pass with no data.
        while (shown.size() < 10 && ::poll(&ready, 1, 5000) > 0) {
            const auto n = ::read(master.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(shown, "done!done!");
    }
    // A pipe or a file keeps the text as it was handed over.
    ASSERT_TRUE(writeFileAtomic(at("finish.txt"), hostile));
    EXPECT_EQ(readFile(at("finish.txt")), hostile);
}

// Each case makes a folder, sets its mode and, for another owner, its uid and gid, then expects
// folderTrust's verdict. Group or world write makes even the sticky folder untrusted.
TEST_F(FilesTest, FolderTrustSaysWhoElseCouldChangeAFolder) {
    struct Case {
        const char* name;
        mode_t mode;
        bool ownedByNobody;  // needs root to hand the folder over
        FolderTrust trust;
    };
    const Case cases[] = {
        {"own, private", 0700, false, FolderTrust::Trusted},
        {"own, readable by all", 0755, false, FolderTrust::Trusted},
        {"own, group may write", 0770, false, FolderTrust::OthersMayWrite},
        {"own, all may write (sticky)", 01777, false, FolderTrust::OthersMayWrite},
        {"another user's, mode 777", 0777, true, FolderTrust::OtherOwner},
        {"another user's, private", 0700, true, FolderTrust::OtherOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ownedByNobody && ::geteuid() != 0) continue;  // only root can give a folder away
        const auto folder = at(c.name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // chmod after mkdir, because mkdir applies the umask and could strip the sticky or write
        // bits under test.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.ownedByNobody) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(folderTrust(folder), c.trust);
    }
    ASSERT_TRUE(writeFileAtomic(at("file"), "x"));
    // A path that is not a folder, or does not exist, gets its own verdict instead of Trusted.
    EXPECT_EQ(folderTrust(at("file")), FolderTrust::NotAFolder);
    EXPECT_EQ(folderTrust(at("missing")), FolderTrust::Missing);
    ASSERT_EQ(::symlink(dir.path().c_str(), at("link").c_str()), 0);
    EXPECT_EQ(folderTrust(at("link")), FolderTrust::Trusted) << "judged by what it leads to";
}

TEST_F(FilesTest, ANewFileGetsTheUmaskAndAnExistingOneKeepsItsMode) {
    // umask returns the previous mask, which is kept here so it can be restored afterwards.
    const mode_t mask = ::umask(022);
    const auto fresh = at("fresh.txt");
    ASSERT_TRUE(writeFileAtomic(fresh, "x"));
    // A new file asks for 0666, and umask 022 removes the group and other write bits to give 0644;
    // with 077 the result is 0600.
    EXPECT_EQ(permissionsAt(fresh), 0644u);
    ::umask(077);
    ASSERT_TRUE(writeFileAtomic(at("private.txt"), "x"));
    EXPECT_EQ(permissionsAt(at("private.txt")), 0600u);
    ::umask(mask);
    // Setting the mask again returns the current one, so equality proves the restore took effect
    // and leaves the mask unchanged.
    EXPECT_EQ(::umask(mask), mask) << "the umask is as it was";

    ASSERT_EQ(::chmod(fresh.c_str(), 0640), 0);
    // Replacing a file that exists keeps its 0640 mode instead of applying the umask.
    ASSERT_TRUE(writeFileAtomic(fresh, "y"));
    EXPECT_EQ(permissionsAt(fresh), 0640u);
    EXPECT_EQ(readFile(fresh), "y");
}

TEST_F(FilesTest, PrivateWritesAndFoldersAreTheOwnersAloneWhateverTheUmask) {
    // With umask 0 a plain write gives 0666, so only Access::Private can explain the 0700 and 0600
    // seen below.
    const mode_t mask = ::umask(0);
    const auto existing = at("shared.txt");
    ASSERT_TRUE(writeFileAtomic(existing, "x"));
    ASSERT_EQ(permissionsAt(existing), 0666u);
    const auto folder = at("a/b");
    // Private applies to every folder the call creates, so the intermediate folder a is 0700 too.
    ASSERT_TRUE(createDirectories(folder, Access::Private));
    ASSERT_TRUE(writeFileAtomic(joinPath(folder, "new.txt"), "x", Access::Private));
    ASSERT_TRUE(writeFileAtomic(existing, "y", Access::Private));
    ::umask(mask);
    EXPECT_EQ(permissionsAt(at("a")), 0700u);
    EXPECT_EQ(permissionsAt(folder), 0700u);
    EXPECT_EQ(permissionsAt(joinPath(folder, "new.txt")), 0600u);
    EXPECT_EQ(permissionsAt(existing), 0600u) << "a replaced file is private too";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_TRUE(createDirectories(dir.path(), Access::Private));
    EXPECT_EQ(permissionsAt(dir.path()), 0755u) << "a folder that exists is left as it is";
}

// Bounded by the content, never by the size a file claims: a sparse file can claim terabytes.
TEST_F(FilesTest, ReadsAreBoundedBySize) {
    const auto sparse = at("sparse");
    {
        UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600));
        // off_t{100} << 30 makes a sparse file that claims 100 GiB without using that much disk.
        ASSERT_EQ(::ftruncate(fd.get(), off_t{100} << 30), 0);
    }
    const auto read = readFileWithReason(sparse);
    EXPECT_FALSE(read.content);
    // The default bound is 67108864 bytes, which is 64 MiB; the read fails against it with no
    // content.
    EXPECT_EQ(read.error, "too large (more than 67108864 bytes)");

    ASSERT_TRUE(writeFileAtomic(at("ten"), "0123456789"));
    const struct {
        std::size_t limit;
        std::optional<std::string> content;
    } cases[] = {{10, "0123456789"}, {9, std::nullopt}, {0, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const auto bounded = readFileWithReason(at("ten"), c.limit);
        EXPECT_EQ(bounded.content, c.content);
        if (!c.content) {
            EXPECT_EQ(bounded.error, tooLargeError(c.limit));
        }
    }
}

// A reader that takes nothing makes a write through fail, not hang.
TEST_F(FilesTest, AWriteThroughToAPipeNobodyDrainsEnds) {
    const auto fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the open return at once although no writer exists yet; the reader is held
    // open and never read from.
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    // 1 MiB is more than the pipe can buffer while nothing drains it, so the write must give up.
    const auto written = writeFileAtomic(fifo, std::string(1 << 20, 'x'));
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error, kWriteTimedOut);
    // The pipe itself stays; a write through never replaces it with a regular file.
    EXPECT_EQ(typeAt(fifo), static_cast<mode_t>(S_IFIFO));
}

// What each write does at each kind of path: a regular file or nothing is replaced or created;
// a device or a pipe with a reader is written through; everything else is left alone, with a reason.
TEST_F(FilesTest, OnlyRegularFilesAreReplaced) {
    // null is a link to a device, read-fifo has a reader held open, fifo has none, and link points
    // at a regular file. socket stays bound for the whole test.
    ASSERT_TRUE(createDirectories(at("dir")));
    ASSERT_EQ(::symlink("/dev/null", at("null").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(at("read-fifo").c_str(), 0600), 0);
    UniqueFd reader(::open(at("read-fifo").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    UniqueFd socket = bindSocket(at("socket"));
    ASSERT_TRUE(socket);
    ASSERT_TRUE(writeFileAtomic(at("target.txt"), "target"));
    ASSERT_EQ(::symlink("target.txt", at("link").c_str()), 0);

    struct Case {
        const char* name;
        std::string error;  // empty: written
        mode_t typeAfter;
    };
    // Errors from the system are compared as strerror text, so the expected strings match whatever
    // the C library says.
    const std::string isDirectory = std::strerror(EISDIR);
    const std::vector<Case> cases = {
        {"missing/out.txt", std::strerror(ENOENT), 0},
        {"dir", isDirectory, S_IFDIR},
        {"null", "", S_IFLNK},
        {"fifo", std::string(kNoReaderOnPipe), S_IFIFO},
        {"read-fifo", "", S_IFIFO},
        {"socket", std::string(kNotRegularFile), S_IFSOCK},
        {"target.txt/x", std::strerror(ENOTDIR), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = writeFileAtomic(at(c.name), "new");
        // The write and the append must both match the case: the same success, the same reason,
        // and the path's type unchanged.
        EXPECT_EQ(written.ok, c.error.empty());
        EXPECT_EQ(written.error, c.error);
        EXPECT_EQ(typeAt(at(c.name)), c.typeAfter);
        const auto appended = appendToFile(at(c.name), "more");
        EXPECT_EQ(appended.ok, c.error.empty());
        EXPECT_EQ(appended.error, c.error);
        EXPECT_EQ(typeAt(at(c.name)), c.typeAfter);
    }
    // Zeroed so that the seven bytes read form a terminated string.
    char buffer[16] = {};
    EXPECT_EQ(::read(reader.get(), buffer, sizeof buffer), 7) << "the pipe's reader got both writes";
    // new comes from the write, then more from the append, in that order.
    EXPECT_EQ(std::string(buffer), "newmore");

    // A link to a regular file is replaced itself, as a rename does; its target stays as it was.
    ASSERT_TRUE(writeFileAtomic(at("link"), "replaced"));
    // lstat now sees a regular file where the link was.
    EXPECT_EQ(typeAt(at("link")), S_IFREG);
    EXPECT_EQ(readFile(at("link")), "replaced");
    EXPECT_EQ(readFile(at("target.txt")), "target");

    const auto names = entries();
    // Temporary names are recognised by .tmp in them.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.find(".tmp") != std::string::npos; }), 0)
        << "no temporary file is left";
}

TEST_F(FilesTest, ReadSaysWhyAPathCannotBeRead) {
    ASSERT_TRUE(writeFileAtomic(at("file"), "content"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    UniqueFd socket = bindSocket(at("socket"));
    ASSERT_TRUE(socket);
    // A device, a pipe with no writer and a socket are each refused with kNotRegularFile, and the
    // read returns instead of hanging.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {at("missing"), std::strerror(ENOENT)},
        {dir.path(), std::strerror(EISDIR)},
        {"/dev/zero", std::string(kNotRegularFile)},
        {at("fifo"), std::string(kNotRegularFile)},
        {at("socket"), std::string(kNotRegularFile)},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        const auto read = readFileWithReason(path);
        EXPECT_FALSE(read.content);
        EXPECT_EQ(read.error, error);
    }
    const auto read = readFileWithReason(at("file"));
    EXPECT_EQ(read.content, "content");
    EXPECT_EQ(read.error, "");
    // The superuser reads anything; everyone else is told why not.
    if (::geteuid() != 0) {
        // Mode 0 takes away the owner's read permission.
        ASSERT_EQ(::chmod(at("file").c_str(), 0), 0);
        EXPECT_EQ(readFileWithReason(at("file")).error, std::strerror(EACCES));
    }
}

TEST_F(FilesTest, ExistenceReadAndRemove) {
    const auto file = at("f");
    EXPECT_FALSE(fileExists(file));
    // Before the file exists, every query fails: it does not exist, has no content and cannot be
    // removed.
    EXPECT_FALSE(readFile(file));
    EXPECT_FALSE(removeFile(file));
    // An empty file still counts as a file, with empty content, which is distinct from having no
    // content.
    ASSERT_TRUE(writeFileAtomic(file, ""));
    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(isRegularFile(file));
    EXPECT_EQ(readFile(file), "");
    EXPECT_TRUE(fileExists(dir.path()));
    EXPECT_FALSE(isRegularFile(dir.path()));
    EXPECT_FALSE(readFile(dir.path())) << "a directory has no content";
    EXPECT_FALSE(readFile("/dev/zero")) << "a device would never end";
    const auto fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readFile(fifo)) << "a pipe without a writer must not block the reader";
    EXPECT_TRUE(removeFile(file));
    EXPECT_FALSE(fileExists(file));
}

TEST_F(FilesTest, CreateDirectories) {
    EXPECT_TRUE(createDirectories(at("x/y/z")));
    EXPECT_TRUE(createDirectories(at("x/y/z"))) << "already there";
    EXPECT_TRUE(createDirectories(""));
    ASSERT_TRUE(writeFileAtomic(at("file"), "x"));
    // A regular file in the way makes the call fail, both at the path itself and as a parent.
    EXPECT_FALSE(createDirectories(at("file")));
    EXPECT_FALSE(createDirectories(at("file/sub")));

    EXPECT_TRUE(createParentDirectories(at("p/q/out.txt")));
    EXPECT_TRUE(isDirectoryAt(at("p/q")));
    // A bare name's parent is the empty string, which createDirectories accepts, as checked above.
    EXPECT_TRUE(createParentDirectories("bare-name.txt")) << "the current directory is always there";
    EXPECT_FALSE(createParentDirectories(at("file/sub/out.txt")));
}

TEST(FilesPaths, ParentAndJoin) {
    // Trailing and repeated slashes are ignored, the root is its own parent, and a name with no
    // slash has an empty parent.
    const std::vector<std::pair<std::string, std::string>> parents = {
        {"a/b/c.txt", "a/b"}, {"c.txt", ""},  {"/c.txt", "/"},   {"/", "/"},
        {"a/b/", "a"},        {"a//b", "a"},  {"tmp/x", "tmp"},  {"", ""},
    };
    for (const auto& [path, parent] : parents) EXPECT_EQ(parentDirectory(path), parent) << path;
    EXPECT_EQ(joinPath("a", "b"), "a/b");
    // A trailing slash on the first part gives no double slash; an empty first part gives the name
    // alone.
    EXPECT_EQ(joinPath("a/", "b"), "a/b");
    EXPECT_EQ(joinPath("", "b"), "b");
}

TEST(FilesPaths, ProcessLocations) {
    const auto self = executablePath();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->front(), '/');
    EXPECT_TRUE(isRegularFile(*self));
    const auto cwd = currentDirectory();
    EXPECT_EQ(cwd.front(), '/');
    // The current directory is absolute and has no trailing slash unless it is the root.
    EXPECT_TRUE(cwd == "/" || cwd.back() != '/');
    EXPECT_TRUE(homeDirectory());
    EXPECT_EQ(absolutePath("/var/x"), "/var/x");
    // With cwd /work this expects /work/traces/run; with cwd / it expects /traces/run, with no
    // doubled slash.
    EXPECT_EQ(absolutePath("traces/run"), cwd + (cwd == "/" ? "" : "/") + "traces/run");
}

}  // namespace
