// Test main for the tests that talk to real services: the fixture's addresses become this
// process's environment before any test runs, and temporary files go into a sandbox.

#include <gtest/gtest.h>

#include "tests/support/ServicesEnv.h"
#include "tests/support/TestSandbox.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testing_support::loadServicesEnv()) {
        return 1;
    }
    testing_support::TestSandbox sandbox;
    if (!sandbox.ok()) {
        return 1;
    }
    return RUN_ALL_TESTS();
}
