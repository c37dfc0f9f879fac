// Test main for the engine's and the platform layer's unit tests: their temporary files go
// into a sandbox of the run's own.

#include <gtest/gtest.h>

#include "tests/support/TestSandbox.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::TestSandbox sandbox;
    if (!sandbox.ok()) {
        return 1;
    }
    return RUN_ALL_TESTS();
}
