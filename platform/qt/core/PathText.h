#pragma once

#include <QString>
#include <QStringList>

// Path texts handled as the application's platform handles them: pure text work, no file is
// touched. Components are separated by "/"; an absolute path's first component is "/"; empty
// components (doubled or trailing slashes) are dropped.
namespace PathText {

// "/a/b/c" gives "/", "a", "b", "c"; "a//b/" gives "a", "b"; "" gives nothing.
QStringList components(const QString &path);
// Joins components again: "/" stays the root, the others are joined by "/".
QString withComponents(const QStringList &components);

// "/a/b.mov" gives "b.mov"; "/a/b/" gives "b"; "/" gives "/"; "" gives "".
QString lastComponent(const QString &path);
// "/a/b.mov" gives "/a"; "/a" gives "/"; "a" gives ""; "/" gives "/".
QString deletingLastComponent(const QString &path);
// The folder path joined with the name, one "/" between them; the name alone for an empty
// folder.
QString appendingComponent(const QString &path, const QString &name);

// The text after the last dot of the last component; "" when there is none or the only dot
// starts the name (".profile").
QString extension(const QString &path);
// The path without its extension and the dot before it.
QString deletingExtension(const QString &path);
// The path with "." and the extension appended.
QString appendingExtension(const QString &path, const QString &extension);

// True when the name can stand as one file name inside a folder without leaving it: not empty,
// not "." or "..", and free of "/" and NUL.
bool isSafeFileName(const QString &name);
// A name from outside (a media title, an id, a library file name) made fit to be one file name
// in a folder: "/" and control characters (NUL and line breaks among them) become "_", and a
// name longer than 200 UTF-8 bytes is cut at a character boundary, leaving room for an
// extension. Null when what is left cannot stand as a name ("", "." or "..").
QString safeFileName(const QString &name);
// The name a file takes when lower numbers are taken: the name itself for 1, else " <number>"
// before its extension ("take.mov", "take 2.mov"; "notes 3").
QString numberedFileName(const QString &name, int number);

}  // namespace PathText
