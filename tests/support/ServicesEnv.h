#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

// The CTest fixture that starts the test services names the file with their addresses in
// PIVORA_SERVICES_ENV; its lines become this process's environment. Without the variable there
// is nothing to load: each test that needs a service says which one is missing.
inline bool loadServicesEnv() {
    const char *path = std::getenv("PIVORA_SERVICES_ENV");
    if (path == nullptr) {
        return true;
    }
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "cannot read the services file %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) {
            setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
    }
    return true;
}

}  // namespace testing_support
