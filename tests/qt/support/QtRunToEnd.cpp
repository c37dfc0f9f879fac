/*
 * Spawns a program found on PATH, passing this process's environment and the arguments in the
 * local 8-bit encoding, then blocks until it ends, repeating the wait whenever a signal interrupts
 * it.
 */
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>

#include <vector>

#include "tests/qt/support/QtTestSupport.h"

extern char **environ;

namespace qttest {

int runToEnd(const QString &program, const QStringList &arguments) {
    std::vector<QByteArray> texts{QFile::encodeName(program)};
    for (const QString &argument : arguments) {
        texts.push_back(argument.toLocal8Bit());
    }
    // argv points into the buffers of texts, which must stay alive until the spawn has copied
    // them.
    std::vector<char *> argv;
    for (QByteArray &text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -2;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qttest
