#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

// Named notifications on D-Bus: the notification "a.b.NAME" is the signal NAME of the
// interface "a.b", without arguments, sent from one object path (DBusNames maps the names).
// An observer takes them only from the program that currently owns one well-known bus name:
// no other program on the bus can fake them.

namespace StateNotifications {

// Posts the notification from the object path. False when the name cannot be carried or the
// bus is missing.
bool post(const QDBusConnection &connection, const QString &path, const QString &name);

}  // namespace StateNotifications

// The observing side. Main thread only; callbacks run on the main thread, in the order the
// notifications were posted.
class StateNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString &name)>;

    // Observes what the current owner of `senderName` posts from `path` on the connection.
    StateNotificationCenter(QDBusConnection connection, QString senderName, QString path,
                            QObject *parent = nullptr);
    ~StateNotificationCenter() override;
    StateNotificationCenter(const StateNotificationCenter &) = delete;
    StateNotificationCenter &operator=(const StateNotificationCenter &) = delete;

    // One callback per name; a second call for a name replaces its callback. False when the
    // name cannot be carried or the bus refused the subscription.
    bool addObserver(const QString &name, Callback callback);
    void removeObserver(const QString &name);
    void removeEveryObserver();

    // The unique name of the sender's current owner; empty while nobody owns it.
    const QString &currentOwner() const { return owner_; }

signals:
    // The owner left the bus or gave the name up; nothing more comes from that program.
    void ownerLeft(const QString &formerOwner);

private slots:
    void handleSignal(const QDBusMessage &message);

private:
    bool subscribe(const QString &interfaceName, const QString &member, bool on);

    QDBusConnection connection_;
    QString senderName_;
    QString path_;
    QString owner_;
    QDBusServiceWatcher *watcher_ = nullptr;  // a child of this object
    QHash<QString, Callback> callbacks_;
};
