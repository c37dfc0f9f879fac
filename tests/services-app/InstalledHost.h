#pragma once

#include <QString>

#include "tests/qt/support/QtTestSupport.h"

// Shared by the installed host's tests and their main: the prefix the tests install into, whose
// share/dbus-1/services the test's own session bus reads. A blank and a quote in it, as in any
// path a user may choose.
inline QString installPrefix() {
    return qttest::sandboxRoot() + QStringLiteral("/the user's prefix");
}

inline QString installedServices() {
    return installPrefix() + QStringLiteral("/share/dbus-1/services");
}

// The folder of the test's own session bus (scripts/session-bus), with its log.
inline QString busFolder() {
    return qttest::sandboxRoot() + QStringLiteral("/bus");
}
