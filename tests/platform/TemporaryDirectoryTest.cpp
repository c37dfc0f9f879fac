#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using temporary_directory_detail::makePrivateTemporaryDirectory;

mode_t permissions(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        savedRuntime_ = runtime ? runtime : "";
        std::string pattern = (fs::path(::testing::TempDir()) / "tmpdir-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        runtime_ = root_ + "/runtime";
        tmp_ = root_ + "/tmp";
        fs::create_directory(runtime_);
        fs::create_directory(tmp_);
    }
    void TearDown() override {
        // What follows gets the run's own folder again, not one in the folder removed here.
        removeTemporaryDirectory();
        ::setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }

    std::string root_, runtime_, tmp_, savedRuntime_;
};

TEST_F(TemporaryDirectoryTest, UsesAFolderOfItsOwnInThePrivateFolderOfTheRuntimeDir) {
    const std::string path = makePrivateTemporaryDirectory(runtime_.c_str(), tmp_.c_str());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(runtime_ + "/pivora"));
    EXPECT_EQ(permissions(runtime_ + "/pivora"), 0700u);
    EXPECT_EQ(permissions(path), 0700u);
    // Two processes (two calls) never share one: fixed file names in it cannot clash.
    const std::string other = makePrivateTemporaryDirectory(runtime_.c_str(), tmp_.c_str());
    EXPECT_NE(other, path);
    EXPECT_EQ(fs::path(other).parent_path(), fs::path(runtime_ + "/pivora"));
}

TEST_F(TemporaryDirectoryTest, FallsBackToAFreshPrivateFolderUnderTmp) {
    // No runtime dir, a relative one, or one whose "pivora" is not ours to use.
    fs::create_directory(root_ + "/shared");
    fs::create_directory(root_ + "/shared/pivora");
    fs::permissions(root_ + "/shared/pivora", fs::perms::all);
    fs::create_directory(root_ + "/linked");
    fs::create_directory_symlink(tmp_, root_ + "/linked/pivora");
    const std::string shared = root_ + "/shared";
    const std::string linked = root_ + "/linked";
    for (const char *runtime :
         {static_cast<const char *>(nullptr), "", "relative/dir", shared.c_str(), linked.c_str()}) {
        const std::string path = makePrivateTemporaryDirectory(runtime, tmp_.c_str());
        ASSERT_FALSE(path.empty()) << (runtime ? runtime : "(unset)");
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(tmp_));
        EXPECT_EQ(fs::path(path).filename().string().rfind("pivora-", 0), 0u) << path;
        EXPECT_EQ(permissions(path), 0700u);
    }
    // Each fallback is a new folder, never a fixed shared name.
    EXPECT_NE(makePrivateTemporaryDirectory(nullptr, tmp_.c_str()),
              makePrivateTemporaryDirectory(nullptr, tmp_.c_str()));
}

TEST_F(TemporaryDirectoryTest, WithoutTmpdirItUsesSlashTmp) {
    const std::string path = makePrivateTemporaryDirectory(nullptr, nullptr);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path("/tmp"));
    fs::remove(path);
}

TEST_F(TemporaryDirectoryTest, EmptyWhenNoFolderCanBeMade) {
    // A file where the folder should be: mkdtemp fails whatever the caller's rights.
    const std::string notAFolder = root_ + "/file";
    { std::ofstream(notAFolder) << "x"; }
    EXPECT_EQ(makePrivateTemporaryDirectory(notAFolder.c_str(), notAFolder.c_str()), "");
}

TEST_F(TemporaryDirectoryTest, TheProcessWideFolderStaysUntilRemovedAndOnlyItGoes) {
    // Whatever an earlier test made goes first; the next call then follows the environment.
    removeTemporaryDirectory();
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1), 0);
    const std::string first = temporaryDirectory();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(runtime_ + "/pivora"));
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", tmp_.c_str(), 1), 0);
    EXPECT_EQ(temporaryDirectory(), first);

    // Another process's folder and file beside it, and a link out of ours.
    const std::string neighbour = runtime_ + "/pivora/process-other";
    fs::create_directory(neighbour);
    { std::ofstream(neighbour + "/tal_dor_cap_1.mp4") << "theirs"; }
    { std::ofstream(first + "/tal_dor_cap_1.mp4") << "ours"; }
    fs::create_directory(first + "/sub");
    { std::ofstream(first + "/sub/file") << "ours"; }
    fs::create_directory_symlink(neighbour, first + "/link");

    removeTemporaryDirectory();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(runtime_ + "/pivora"));
    EXPECT_TRUE(fs::exists(neighbour + "/tal_dor_cap_1.mp4"));
    removeTemporaryDirectory();  // twice: nothing left to do

    // Asked again, a new folder.
    const std::string again = temporaryDirectory();
    EXPECT_TRUE(fs::is_directory(again));
    removeTemporaryDirectory();
    EXPECT_FALSE(fs::exists(again));
}

}  // namespace
