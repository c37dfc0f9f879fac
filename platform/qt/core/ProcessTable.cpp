/*
 * Lists processes by scanning /proc for entries whose names are positive decimal ids within int
 * range. It reads each entry's comm file for the name, then sorts the records by id.
 */
#include "platform/qt/core/ProcessTable.h"

#include <dirent.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

std::optional<QList<ProcessRecord>> readProcessTable() {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return std::nullopt;
    }
    QList<ProcessRecord> records;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        errno = 0;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips names that do not parse completely, such as "." or "self", and ids that overflow
        // long or exceed the int range.
        if (end == entry->d_name || *end != '\0' || errno != 0 || pid <= 0 || pid > INT32_MAX) {
            continue;
        }
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // A process that ended after readdir returned its entry has no comm file left to open, so
        // it is skipped.
        if (!comm.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The read is capped at 64 bytes, and the newline that ends comm is stripped.
        QByteArray name = comm.read(64);
        while (name.endsWith('\n')) {
            name.chop(1);
        }
        records.append({static_cast<int>(pid), QString::fromLocal8Bit(name)});
    }
    closedir(proc);
    // readdir promises no order, so the records are sorted by pid here.
    std::sort(records.begin(), records.end(),
              [](const ProcessRecord &a, const ProcessRecord &b) { return a.pid < b.pid; });
    return records;
}
