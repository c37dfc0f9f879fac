/*
 * Sends a Notify call to the desktop notification service without waiting, and logs a failed reply
 * when it comes. A non-empty sound name goes into the hints map under "sound-name"; otherwise the
 * hints are empty.
 */
#include "platform/qt/dbus/LocalNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "platform/foundation/Log.h"

void LocalNotification::presentNow(const QDBusConnection &connection) const {
    if (!connection.isConnected()) {
        logLine("Local notification dropped: no session bus");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!soundName_.isEmpty()) {
        hints.insert(QStringLiteral("sound-name"), soundName_);
    }
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon,
    // summary, body, no actions, hints, and expire timeout -1 for the server's default.
    call << QStringLiteral("Pivora") << 0u << QStringLiteral("pivora") << QStringLiteral("Pivora")
         << alertBody_ << QStringList() << hints << -1;
    // The answer only says whether a server showed it; nothing waits for it.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *self) {
            const QDBusPendingReply<uint> reply = *self;
            if (reply.isError()) {
                logLine("Local notification not shown: %s", qPrintable(reply.error().message()));
            }
            // The watcher has no parent, so this deleteLater is what frees it, after success and
            // error alike.
            self->deleteLater();
        });
}
