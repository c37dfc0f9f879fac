/*
 * Puts the recorder host on the session bus. The constructor makes the host with a poster that
 * sends each host notification as a state notification from the command center's object path. It
 * then registers the start and stop messages and a handler for commands that could not be checked,
 * and declares every state notification. The center answers nothing until serve has confirmed that
 * the bus belongs to this process's user and has run the center's server on the current thread.
 */
#include "app/host/HostChannel.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include "app/TweakChannel.h"
#include "platform/foundation/Log.h"
#include "platform/qt/dbus/DBusNames.h"
#include "platform/qt/dbus/MessagingCenter.h"
#include "platform/qt/dbus/StateNotifications.h"

HostChannel::HostChannel(QDBusConnection connection) : connection_(std::move(connection)) {
    const QString path = DBusNames::objectPathFor(QLatin1String(TweakChannel::kCenterName));
    QDBusConnection bus = connection_;
    // The poster captures its own copies of the connection and the path, so it does not depend on
    // this object.
    host_ = RecorderHost::create([bus, path](const char *notification) {
        const QString name = QLatin1String(notification);
        // Only the text after the last '.' is logged; a name without a dot has lastIndexOf -1, so
        // mid(0) logs it whole.
        logLine("pivora-host: posting %s", qPrintable(name.mid(name.lastIndexOf('.') + 1)));
        StateNotifications::post(bus, path, name);
    });
    center_ =
        std::make_unique<MessagingCenter>(QLatin1String(TweakChannel::kCenterName), connection_);
    // The handlers hold the host weakly: a command that arrives after the host is gone is dropped.
    std::weak_ptr<RecorderHost> weak = host_;
    center_->registerForMessageName(
        QLatin1String(TweakChannel::kStartMessage),
        [weak](const QString &, const std::optional<QVariantMap> &userInfo) {
            if (auto host = weak.lock()) {
                host->start(userInfo);
            }
        });
    // Unchecked commands still get their one answer: a start is refused, a stop is carried out
    // (it only finishes a file that is being recorded).
    center_->setUncheckedHandler(
        [weak](const QString &messageName, const std::optional<QVariantMap> &) {
            auto host = weak.lock();
            if (!host) {
                return;
            }
            if (messageName == QLatin1String(TweakChannel::kStopMessage)) {
                host->stop();
            } else {
                host->refuseStart("its sender left the bus before its user could be checked");
            }
        });
    center_->registerForMessageName(
        QLatin1String(TweakChannel::kStopMessage),
        [weak](const QString &, const std::optional<QVariantMap> &) {
            if (auto host = weak.lock()) {
                host->stop();
            }
        },
        false);
    for (const char *notification : TweakChannel::kStateNotifications) {
        center_->declareNotification(QLatin1String(notification));
    }
}

HostChannel::~HostChannel() = default;

bool HostChannel::serve(QString *error) {
    if (!connection_.isConnected() || connection_.interface() == nullptr) {
        *error = QStringLiteral("no session bus: %1").arg(connection_.lastError().message());
        return false;
    }
    // Commands come only over this user's own session bus.
    const QDBusReply<uint> busUser =
        connection_.interface()->serviceUid(QStringLiteral("org.freedesktop.DBus"));
    // An invalid reply counts as a foreign bus, so the center never serves when the owner is
    // unknown.
    if (!busUser.isValid() || busUser.value() != static_cast<uint>(getuid())) {
        *error = busUser.isValid()
                     ? QStringLiteral("the session bus belongs to user %1, not to user %2")
                           .arg(busUser.value())
                           .arg(getuid())
                     : QStringLiteral("the session bus does not say whose it is: %1")
                           .arg(busUser.error().message());
        return false;
    }
    // Reached only on the user's own bus; from here a failure means the center could not be
    // served.
    return center_->runServerOnCurrentThread(error);
}
