#include "platform/foundation/TemporaryDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/foundation/Log.h"

namespace {

// A folder of ours that no other user can enter: a real directory (not a link), owned by
// this user, with no access for group or others.
bool isPrivateFolder(const std::string &path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The user's shared folder in the runtime folder, or "" when it is not usable.
std::string inRuntimeDir(const char *runtimeDir) {
    if (!runtimeDir || runtimeDir[0] != '/') {
        return "";
    }
    std::string path = std::string(runtimeDir) + "/pivora";
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "";
    }
    return isPrivateFolder(path) ? path : "";
}

std::string madeByMkdtemp(std::string base, const char *prefix) {
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string pattern = (base == "/" ? "" : base) + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        logLine("TemporaryDirectory: cannot make a folder in %s: %s", base.c_str(),
                std::strerror(errno));
        return "";
    }
    return buffer.data();
}

}  // namespace

namespace temporary_directory_detail {

std::string makePrivateTemporaryDirectory(const char *runtimeDir, const char *tmpDir) {
    const std::string shared = inRuntimeDir(runtimeDir);
    if (!shared.empty()) {
        std::string path = madeByMkdtemp(shared, "process");
        if (!path.empty()) {
            return path;
        }
    }
    return madeByMkdtemp(tmpDir && tmpDir[0] == '/' ? tmpDir : "/tmp", "pivora");
}

}  // namespace temporary_directory_detail

namespace {

std::mutex g_mutex;
std::string g_path;  // under g_mutex; empty until made

}  // namespace

std::string temporaryDirectory() {
    std::lock_guard lock(g_mutex);
    if (g_path.empty()) {
        g_path = temporary_directory_detail::makePrivateTemporaryDirectory(
            std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
    }
    return g_path;
}

void removeTemporaryDirectory() {
    std::lock_guard lock(g_mutex);
    if (g_path.empty()) {
        return;
    }
    std::error_code error;
    // Links inside are removed, never followed.
    std::filesystem::remove_all(g_path, error);
    if (error) {
        logLine("TemporaryDirectory: cannot remove %s: %s", g_path.c_str(),
                error.message().c_str());
    }
    g_path.clear();
}
