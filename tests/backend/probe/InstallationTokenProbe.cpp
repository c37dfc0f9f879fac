// A later launch for the installation token test: prints the token that this process finds
// (or makes) in the secret store of the user's folders it was started with.
#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

#include "backend/BRInstallation.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The same folders as the test process that started it.
    QStandardPaths::setTestModeEnabled(true);
    std::printf("%s\n", qPrintable(BRInstallation::getToken()));
    return 0;
}
