#pragma once

#include <QString>

// The application's container as the utility library sees it: a home directory with its
// Documents folder, and a private temporary folder.
namespace AppContainer {

// $PIVORA_HOME when set and not empty (tests point it at a temporary folder), else $HOME, else
// the account's home from the password database. No trailing slash.
QString homeDirectory();

// "<home>/Documents".
QString documentsDirectory();

// The user's private temporary folder, the engine's own (platform/foundation):
// $XDG_RUNTIME_DIR/pivora, else a mkdtemp folder; empty when none could be made.
QString temporaryDirectory();

}  // namespace AppContainer
