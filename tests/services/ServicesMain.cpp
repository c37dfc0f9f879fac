// Test main for the tests that talk to real services. The CTest fixture starts them and names
// the file with their addresses in PIVORA_SERVICES_ENV; its lines become this process's
// environment before any test runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char *path = std::getenv("PIVORA_SERVICES_ENV")) {
        std::ifstream file(path);
        if (!file) {
            std::cerr << "cannot read the services file " << path << "\n";
            return 1;
        }
        std::string line;
        while (std::getline(file, line)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos && equals > 0) {
                setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
            }
        }
    }
    return RUN_ALL_TESTS();
}
