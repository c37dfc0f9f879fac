#pragma once

#include <string>

// This process's private temporary folder, for files that only this user's processes may see.
// A folder of its own that mkdtemp makes (mode 0700), inside "$XDG_RUNTIME_DIR/pivora" (made
// with mode 0700, shared by the user's processes) when the runtime folder is usable, else
// under $TMPDIR or /tmp. Two processes never share it, so fixed file names in it cannot
// clobber another process's files. The path has no trailing slash; empty when no folder could
// be made (logged). Made on the first call; any thread.
std::string temporaryDirectory();

// Removes the folder that temporaryDirectory() made, with everything in it; the shared
// "$XDG_RUNTIME_DIR/pivora" stays. Nothing when none was made. For the end of the process:
// a later temporaryDirectory() makes a new folder.
void removeTemporaryDirectory();

namespace temporary_directory_detail {
// The decision itself, from the two environment values (nullptr or "" when unset); makes a
// new folder on every call. For tests.
std::string makePrivateTemporaryDirectory(const char *runtimeDir, const char *tmpDir);
}  // namespace temporary_directory_detail
