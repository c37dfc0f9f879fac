#pragma once

#include <QString>

#include <functional>

#include "platform/foundation/Error.h"

// Saving a video into the photo library: a copy of the file in the user's Videos folder.
namespace SavedPhotosAlbum {

// Called on the main queue with the copy's path, or with an empty path and the error.
using Completion = std::function<void(const QString &savedPath, ErrorPtr error)>;

// Copies the plain file at the path into the folder (the Videos folder when empty, made when
// missing) on a global queue. Never overwrites: a taken name gets " 2", " 3"... before its
// extension. A failed copy leaves nothing behind.
void saveVideoAtPath(const QString &path, Completion completion, const QString &folder = {});

}  // namespace SavedPhotosAlbum
