#pragma once

#include <QList>
#include <QString>

#include <optional>

// One entry of the kernel's process table.
struct ProcessRecord {
    int pid = 0;
    QString name;  // the kernel's short command name (at most 15 bytes)
};

// The processes listed in /proc, in the kernel's order (rising process ids); processes that
// end while the table is read are left out. Empty optional when /proc cannot be read.
std::optional<QList<ProcessRecord>> readProcessTable();
