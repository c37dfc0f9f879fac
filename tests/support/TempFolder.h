#pragma once

// No test framework here: the benchmarks may use it too.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

// A private folder in the system's temporary directory, removed with everything in it when the
// object goes. path() is empty when the folder could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string &prefix = "pivora-test") {
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        std::string pattern = ((error ? "/tmp" : base) / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testing_support
