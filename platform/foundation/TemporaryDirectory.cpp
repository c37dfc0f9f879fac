#include "platform/foundation/TemporaryDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::string madeByMkdtemp(const char *tmpDir) {
    std::string base = tmpDir && tmpDir[0] == '/' ? tmpDir : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string pattern = (base == "/" ? "" : base) + "/pivora-XXXXXX";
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
    std::string path = inRuntimeDir(runtimeDir);
    return path.empty() ? madeByMkdtemp(tmpDir) : path;
}

}  // namespace temporary_directory_detail

std::string temporaryDirectory() {
    static const std::string path = temporary_directory_detail::makePrivateTemporaryDirectory(
        std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
    return path;
}
