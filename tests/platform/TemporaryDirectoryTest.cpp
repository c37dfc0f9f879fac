#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        std::string pattern = (fs::path(::testing::TempDir()) / "tmpdir-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        runtime_ = root_ + "/runtime";
        tmp_ = root_ + "/tmp";
        fs::create_directory(runtime_);
        fs::create_directory(tmp_);
    }
    void TearDown() override {
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }

    std::string root_, runtime_, tmp_;
};

TEST_F(TemporaryDirectoryTest, UsesAPrivateFolderInTheRuntimeDir) {
    const std::string path = makePrivateTemporaryDirectory(runtime_.c_str(), tmp_.c_str());
    EXPECT_EQ(path, runtime_ + "/pivora");
    EXPECT_EQ(permissions(path), 0700u);
    // Made once, found again.
    EXPECT_EQ(makePrivateTemporaryDirectory(runtime_.c_str(), tmp_.c_str()), path);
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

TEST_F(TemporaryDirectoryTest, TheProcessWideFolderFollowsTheEnvironmentOnceAndStays) {
    // The first call in this process decides; nothing else in this program asks before.
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1), 0);
    const std::string first = temporaryDirectory();
    EXPECT_EQ(first, runtime_ + "/pivora");
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", tmp_.c_str(), 1), 0);
    EXPECT_EQ(temporaryDirectory(), first);
}

}  // namespace
