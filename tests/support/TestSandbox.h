#pragma once

// No test framework here: any test main may use it.

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/foundation/TemporaryDirectory.h"
#include "tests/support/TempFolder.h"

namespace testing_support {

// Points the process's temporary folder (through $XDG_RUNTIME_DIR) into a folder of the test
// run's own, which goes with everything in it when the object goes. Made before anything asks
// for the temporary folder.
class TestSandbox {
public:
    TestSandbox() : root_("pivora-test-sandbox") {
        if (root_.path().empty() || setenv("XDG_RUNTIME_DIR", root_.path().c_str(), 1) != 0) {
            std::fprintf(stderr, "Can't make the test sandbox\n");
            return;
        }
        ok_ = true;
    }
    ~TestSandbox() { removeTemporaryDirectory(); }
    TestSandbox(const TestSandbox &) = delete;
    TestSandbox &operator=(const TestSandbox &) = delete;

    bool ok() const { return ok_; }
    const std::string &root() const { return root_.path(); }

private:
    TempFolder root_;
    bool ok_ = false;
};

}  // namespace testing_support
