/*
 * Posts and observes argument-less D-Bus signals that stand for named notifications, mapping
 * "a.b.NAME" to interface "a.b" and member "NAME" through DBusNames::splitMember.
 * StateNotificationCenter keeps in owner_ the unique name that currently owns the sender's
 * well-known name, set by an initial query and updated by a service watcher. handleSignal accepts
 * a signal only from that owner. Each observed name holds one bus match rule from addObserver
 * until removeObserver.
 */
#include "platform/qt/dbus/StateNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>

#include <utility>

#include "platform/foundation/Log.h"
#include "platform/qt/dbus/DBusNames.h"

namespace StateNotifications {

// An empty path or a name without an interface part is refused before the bus is touched; true
// means only that the connection took the signal for sending, not that anyone received it.
bool post(const QDBusConnection &connection, const QString &path, const QString &name) {
    QString interfaceName;
    QString member;
    if (path.isEmpty() || !DBusNames::splitMember(name, &interfaceName, &member)) {
        logLine("StateNotifications: \"%s\" is not a name D-Bus can carry", qPrintable(name));
        return false;
    }
    if (!connection.isConnected()) {
        logLine("StateNotifications: no bus; \"%s\" not posted", qPrintable(name));
        return false;
    }
    return connection.send(QDBusMessage::createSignal(path, interfaceName, member));
}

}  // namespace StateNotifications

StateNotificationCenter::StateNotificationCenter(QDBusConnection connection, QString senderName,
                                                 QString path, QObject *parent)
    : QObject(parent),
      connection_(std::move(connection)),
      senderName_(std::move(senderName)),
      path_(std::move(path)) {
    // Without a bus or its interface no watcher is made and owner_ stays empty, so handleSignal
    // drops every signal.
    if (!connection_.isConnected() || connection_.interface() == nullptr) {
        logLine("StateNotificationCenter: no bus (%s); nothing will be observed",
                qPrintable(connection_.lastError().message()));
        return;
    }
    // Watch first, then ask: an owner change between the two still arrives afterwards.
    watcher_ = new QDBusServiceWatcher(senderName_, connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Example: owner_ ":1.5" and newOwner ":1.9" emit ownerLeft(":1.5"); a first owner
                // after nobody (former empty) emits nothing.
                const QString former = std::exchange(owner_, newOwner);
                if (!former.isEmpty() && former != newOwner) {
                    emit ownerLeft(former);
                }
            });
    // A failed query, as when nobody owns the name yet, leaves owner_ empty until the watcher
    // reports an owner.
    const QDBusReply<QString> owner = connection_.interface()->serviceOwner(senderName_);
    if (owner.isValid()) {
        owner_ = owner.value();
    }
}

StateNotificationCenter::~StateNotificationCenter() {
    // Withdraws every match rule from the connection before the object goes.
    removeEveryObserver();
}

bool StateNotificationCenter::subscribe(const QString &interfaceName, const QString &member,
                                        bool on) {
    // Every sender's signal reaches handleSignal, which keeps the owner's alone.
    return on ? connection_.connect(QString(), path_, interfaceName, member, this,
                                    SLOT(handleSignal(QDBusMessage)))
              : connection_.disconnect(QString(), path_, interfaceName, member, this,
                                       SLOT(handleSignal(QDBusMessage)));
}

bool StateNotificationCenter::addObserver(const QString &name, Callback callback) {
    QString interfaceName;
    QString member;
    if (!DBusNames::splitMember(name, &interfaceName, &member) || path_.isEmpty()) {
        logLine("StateNotificationCenter: \"%s\" is not a name D-Bus can carry", qPrintable(name));
        return false;
    }
    if (!connection_.isConnected()) {
        return false;
    }
    // Only the first observer of a name adds a match rule; a replacement keeps it, so each name
    // has one rule to undo in removeObserver.
    if (!callbacks_.contains(name) && !subscribe(interfaceName, member, true)) {
        logLine("StateNotificationCenter: the bus refused to deliver \"%s\": %s", qPrintable(name),
                qPrintable(connection_.lastError().message()));
        return false;
    }
    callbacks_.insert(name, std::move(callback));
    return true;
}

void StateNotificationCenter::removeObserver(const QString &name) {
    // An unknown name changes nothing, so a rule is not disconnected twice.
    if (callbacks_.remove(name) == 0) {
        return;
    }
    QString interfaceName;
    QString member;
    if (DBusNames::splitMember(name, &interfaceName, &member)) {
        subscribe(interfaceName, member, false);
    }
}

void StateNotificationCenter::removeEveryObserver() {
    // The keys are copied first because removeObserver erases from callbacks_ during the loop.
    const QStringList names = callbacks_.keys();
    for (const QString &name : names) {
        removeObserver(name);
    }
}

void StateNotificationCenter::handleSignal(const QDBusMessage &message) {
    if (owner_.isEmpty() || message.service() != owner_) {
        return;  // not from the owner of the sender's name: someone else's, or forged
    }
    // Rebuilds the posted name, e.g. interface "a.b" and member "NAME" give "a.b.NAME", the key
    // addObserver stored.
    const QString name = message.interface() + QLatin1Char('.') + message.member();
    const auto found = callbacks_.constFind(name);
    if (found == callbacks_.cend()) {
        return;
    }
    // Copied: the callback may remove or replace observers.
    const Callback callback = *found;
    if (callback) {
        callback(name);
    }
}
