#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/qt/core/ProcessTable.h"

// Talks to the recorder host across processes: sends named messages to a named messaging
// center, and finds a process by name. No instances, no state. Main thread.
class JailbreakAppTweak {
public:
    JailbreakAppTweak() = delete;

    // Sends the message with the user information (none: the message carries none, not an
    // empty dictionary) to the center and returns at once. The center is looked up afresh on
    // every call. Nothing comes back: a message to a center nobody serves is lost.
    static void center(const QString &centerName, const QString &messageName,
                       const std::optional<QVariantMap> &userInfo);
    // The same, and `lost` runs on the main thread if the bus or the center says that the
    // message was not taken: no answer will come for it.
    static void center(const QString &centerName, const QString &messageName,
                       const std::optional<QVariantMap> &userInfo, std::function<void()> lost);

    // The id of the first process in the kernel's table whose short command name contains the
    // text (case-sensitive); 0, with the line "Error: Get process NAME failed.", when none does,
    // when the text is empty or when the table cannot be read.
    static int32_t processIdForProcessName(const QString &name);
    // The same search over a given table (nullopt: it could not be read).
    static int32_t processIdForProcessName(const QString &name,
                                           const std::optional<QList<ProcessRecord>> &table);
};
