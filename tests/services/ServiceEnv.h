#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The value of a variable the service fixture sets. A test that needs a service fails, and
// says which, when it is missing: it never passes by skipping.
inline std::string serviceEnv(const char *name) {
    const char *value = std::getenv(name);
    if (!value || !*value) {
        ADD_FAILURE() << name
                      << " is not set: run the service tests through ctest, which starts the "
                         "services (scripts/test-services)";
        return "";
    }
    return value;
}
