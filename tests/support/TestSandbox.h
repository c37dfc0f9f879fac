#pragma once

// No test framework here: any test main may use it.

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/foundation/TemporaryDirectory.h"
#include "tests/support/TempFolder.h"

namespace testing_support {

// Points the process's temporary folder (through $XDG_RUNTIME_DIR) into a folder of the test
// run's own, which goes with everything in it when the object goes. Made before anything asks
// for the temporary folder. A test program started by one in a sandbox (a death test's child
// runs the program again) stays in that sandbox and leaves its removal to the first.
class TestSandbox {
public:
    TestSandbox() {
        const char *inherited = std::getenv(kVariable);
        if (inherited && *inherited) {
            ok_ = true;
            return;
        }
        root_ = std::make_unique<TempFolder>("pivora-test-sandbox");
        if (root_->path().empty() || setenv("XDG_RUNTIME_DIR", root_->path().c_str(), 1) != 0 ||
            setenv(kVariable, root_->path().c_str(), 1) != 0) {
            std::fprintf(stderr, "Can't make the test sandbox\n");
            return;
        }
        ok_ = true;
    }
    ~TestSandbox() { removeTemporaryDirectory(); }
    TestSandbox(const TestSandbox &) = delete;
    TestSandbox &operator=(const TestSandbox &) = delete;

    bool ok() const { return ok_; }

private:
    static constexpr const char *kVariable = "PIVORA_TEST_SANDBOX";
    std::unique_ptr<TempFolder> root_;
    bool ok_ = false;
};

}  // namespace testing_support
