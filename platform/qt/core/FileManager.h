#pragma once

#include <QString>

#include "platform/foundation/Error.h"

// File operations for the application and its libraries. Failures come back as false plus,
// when the caller passes somewhere to put it, an error in the POSIX domain whose code is the
// errno value. Links are never followed: each operation works on the link itself.
namespace FileManager {

// The error of an errno value met at the path: POSIX domain, the value as its code, its text
// as the description.
ErrorPtr posixError(int code, const QString &path);

// True when anything (file, folder, link, even a dangling one) is at the path.
bool itemExists(const QString &path);
bool isDirectory(const QString &path);

// Makes the folder, and with intermediates every missing folder above it. With intermediates
// an existing folder is success; without, it is an error.
bool createDirectory(const QString &path, bool intermediates, ErrorPtr *error = nullptr);

// Removes the file, link or folder with everything inside; links inside are removed, never
// followed. A missing item is an error.
bool removeItem(const QString &path, ErrorPtr *error = nullptr);

// Moves the item to the destination path, which must not exist: an existing destination is
// never replaced (EEXIST). The destination's folder must exist. Within one file system this is
// one atomic rename; across file systems the item is copied (data, mode and times) and the
// source removed once the copy is complete.
bool moveItem(const QString &source, const QString &destination, ErrorPtr *error = nullptr);

// The cross-file-system half of moveItem: copies, then removes the source. A failed copy
// leaves the source as it was and removes what it had written.
bool moveItemByCopying(const QString &source, const QString &destination,
                       ErrorPtr *error = nullptr);

// The same-file-system half of moveItem where the file system has no rename that refuses to
// replace: a hard link claims a file's new name, an empty folder a folder's. Never replaces.
bool moveItemByLinking(const QString &source, const QString &destination,
                       ErrorPtr *error = nullptr);

// Marks the file as one that backups leave out (the extended attribute
// "user.xdg.robots.backup" = "false"). False when nothing is at the path or the file system
// keeps no user attributes.
bool setExcludedFromBackup(const QString &path, ErrorPtr *error = nullptr);

// A new file of the caller's own in the folder, under a hidden name made of the prefix and a
// random part, for writing a result before it takes its real name (placeItem). Made with the
// modes of any new file of the user's; links are not followed. Returns the open descriptor and
// sets `path`; -1 with the error when none can be made.
int createPartialFile(const QString &folder, const QString &prefix, QString *path,
                      ErrorPtr *error = nullptr);

// Gives a finished partial file its real name: with `replace`, one atomic rename over whatever
// file is there; without, moveItem, which never replaces.
bool placeItem(const QString &partial, const QString &destination, bool replace,
               ErrorPtr *error = nullptr);

}  // namespace FileManager
