#include "platform/Files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

bool isDirectoryAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class FilesTest : public testing::Test {
protected:
    PrivateTempDir dir{"platform_files_"};
    std::string at(std::string_view name) const { return joinPath(dir.path(), name); }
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
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_TRUE(createDirectories(joinPath(path, "a/b")));
        ASSERT_TRUE(writeFileAtomic(joinPath(path, "a/b/f.txt"), "x"));
    }
    EXPECT_FALSE(fileExists(path));
}

TEST_F(FilesTest, WriteAtomicReplacesAndLeavesNoTemporaryFile) {
    const auto file = at("out.txt");
    ASSERT_TRUE(writeFileAtomic(file, "first"));
    ASSERT_TRUE(writeFileAtomic(file, std::string("sec\0ond", 7)));
    EXPECT_EQ(readFile(file), std::string("sec\0ond", 7));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0044, 0u) << "readable like a normally created file";

    EXPECT_FALSE(writeFileAtomic(at("missing/out.txt"), "x"));
    EXPECT_FALSE(writeFileAtomic(dir.path(), "x")) << "a directory is not replaced";
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(FilesTest, AppendCreatesThenAppends) {
    const auto file = at("record.txt");
    ASSERT_TRUE(appendToFile(file, "a"));
    ASSERT_TRUE(appendToFile(file, "b\n"));
    EXPECT_EQ(readFile(file), "ab\n");
    EXPECT_FALSE(appendToFile(at("missing/record.txt"), "x"));
}

TEST_F(FilesTest, ExistenceReadAndRemove) {
    const auto file = at("f");
    EXPECT_FALSE(fileExists(file));
    EXPECT_FALSE(readFile(file));
    EXPECT_FALSE(removeFile(file));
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
    EXPECT_FALSE(createDirectories(at("file")));
    EXPECT_FALSE(createDirectories(at("file/sub")));

    EXPECT_TRUE(createParentDirectories(at("p/q/out.txt")));
    EXPECT_TRUE(isDirectoryAt(at("p/q")));
    EXPECT_TRUE(createParentDirectories("bare-name.txt")) << "the current directory is always there";
    EXPECT_FALSE(createParentDirectories(at("file/sub/out.txt")));
}

TEST(FilesPaths, ParentAndJoin) {
    const std::vector<std::pair<std::string, std::string>> parents = {
        {"a/b/c.txt", "a/b"}, {"c.txt", ""},  {"/c.txt", "/"},   {"/", "/"},
        {"a/b/", "a"},        {"a//b", "a"},  {"tmp/x", "tmp"},  {"", ""},
    };
    for (const auto& [path, parent] : parents) EXPECT_EQ(parentDirectory(path), parent) << path;
    EXPECT_EQ(joinPath("a", "b"), "a/b");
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
    EXPECT_TRUE(cwd == "/" || cwd.back() != '/');
    EXPECT_TRUE(homeDirectory());
}

}  // namespace
