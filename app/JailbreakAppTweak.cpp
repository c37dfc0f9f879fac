#include "app/JailbreakAppTweak.h"

#include "platform/foundation/Log.h"
#include "platform/qt/dbus/MessagingCenter.h"

void JailbreakAppTweak::center(const QString &centerName, const QString &messageName,
                               const std::optional<QVariantMap> &userInfo) {
    // The session bus reaches every program of this user, so nothing further is needed to make
    // the center reachable from here.
    MessagingCenter::centerNamed(centerName)->sendMessageName(messageName, userInfo);
}

void JailbreakAppTweak::center(const QString &centerName, const QString &messageName,
                               const std::optional<QVariantMap> &userInfo,
                               std::function<void()> lost) {
    MessagingCenter::centerNamed(centerName)
        ->sendMessageName(messageName, userInfo, std::move(lost));
}

int32_t JailbreakAppTweak::processIdForProcessName(const QString &name) {
    return processIdForProcessName(name, readProcessTable());
}

int32_t JailbreakAppTweak::processIdForProcessName(
    const QString &name, const std::optional<QList<ProcessRecord>> &table) {
    int32_t pid = 0;
    // An empty text is found in no name, so it matches no process.
    if (table && !name.isEmpty()) {
        // From the last record to the first, so the first match in table order is kept.
        for (qsizetype i = table->size() - 1; i >= 0; --i) {
            const ProcessRecord &record = table->at(i);
            if (record.name.contains(name, Qt::CaseSensitive)) {
                pid = record.pid;
            }
        }
    }
    if (pid != 0) {
        return pid;
    }
    logLine("Error: Get process %s failed.", qPrintable(name.toUpper()));
    return 0;
}
