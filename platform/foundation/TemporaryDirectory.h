#pragma once

#include <string>

// The user's private temporary folder, for files that only this user's processes may see:
// "$XDG_RUNTIME_DIR/pivora" (made with mode 0700) when the runtime folder is usable, else a
// folder that mkdtemp makes once per process under $TMPDIR or /tmp (mode 0700). Never a
// shared folder itself. The path has no trailing slash; empty when no folder could be made
// (logged). Decided on the first call; any thread.
std::string temporaryDirectory();

namespace temporary_directory_detail {
// The decision itself, from the two environment values (nullptr or "" when unset); makes a
// new mkdtemp folder on every call that falls back to one. For tests.
std::string makePrivateTemporaryDirectory(const char *runtimeDir, const char *tmpDir);
}  // namespace temporary_directory_detail
