#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QDBusVirtualObject;

// The distributed messaging center, on D-Bus (names mapped by DBusNames): the center
// "a.b.center" is the bus name of that text serving the object "/a/b/center"; the message
// "c.d.NAME" is a call of the method NAME of the interface "c.d" whose one argument, of type
// a{sv}, is the user information, or which has no argument when there is none. Messages are
// one-way: the sender does not wait. A center that no one serves is started by the bus where a
// service file names it; otherwise its messages are dropped silently.
//
// Serving: the center owns its bus name and hands each registered message to its handler.
// Only senders of this process's own user are served; the others are logged and dropped. The
// bus does not name a message's user, so the sender's user is asked of the bus, which can no
// longer answer once the sender has disconnected: a sender that sends and leaves at once is
// refused too. A caller that asks for a reply stays connected until it has it, and gets an
// empty reply once its message has been accepted.
//
// Main thread only. Handlers run on the main thread, one at a time, in the order the messages
// arrived.
class MessagingCenter : public QObject {
public:
    using Handler =
        std::function<void(const QString &messageName, const std::optional<QVariantMap> &userInfo)>;

    // A new center object for the name on the session bus; nothing is cached.
    static std::shared_ptr<MessagingCenter> centerNamed(const QString &name);

    MessagingCenter(QString name, QDBusConnection connection);
    ~MessagingCenter() override;
    MessagingCenter(const MessagingCenter &) = delete;
    MessagingCenter &operator=(const MessagingCenter &) = delete;

    const QString &name() const { return name_; }
    // "/a/b/center" for "a.b.center"; empty when the name has no valid path.
    QString objectPath() const;

    // Hands the message to the bus and returns at once. False when it could not even be sent:
    // no bus, a name D-Bus cannot carry, or a value that has no D-Bus form.
    bool sendMessageName(const QString &messageName,
                         const std::optional<QVariantMap> &userInfo) const;
    // The same, asking for the receiver's word, which nothing waits for: `lost` runs on this
    // thread if the message could not be handed to the bus (at once), or if the bus or the
    // receiver says that it was not taken (nobody serves the center and nothing could start
    // it, or the receiver refused it). A receiver that stays silent past the bus's reply
    // time-out has still received it: that is not a loss. The reason is logged.
    bool sendMessageName(const QString &messageName, const std::optional<QVariantMap> &userInfo,
                         std::function<void()> lost) const;

    // The call that sendMessageName() sends, for the center of that name; empty when a name
    // cannot be carried.
    static std::optional<QDBusMessage> messageFor(const QString &centerName,
                                                  const QString &messageName,
                                                  const std::optional<QVariantMap> &userInfo);

    // Serving side. A second handler for a name replaces the first. `takesUserInfo` says how
    // the object's introspection declares the message: with its one a{sv} argument or with
    // none; either form is accepted whatever it says.
    void registerForMessageName(const QString &messageName, Handler handler,
                                bool takesUserInfo = true);
    // A notification that is posted from the center's object (StateNotifications::post),
    // declared in its introspection as a signal without arguments. Before serving begins.
    void declareNotification(const QString &name);
    // For a message whose sender left the bus before its user could be checked (a one-way
    // call from a program that exits at once): the server decides what such a message may
    // still do. Without it such messages are dropped.
    void setUncheckedHandler(Handler handler) { uncheckedHandler_ = std::move(handler); }
    // Serves the object and takes the bus name. False when the bus is missing or another
    // connection owns the name already; `error` then says why.
    bool runServerOnCurrentThread(QString *error = nullptr);
    // Gives the name back and withdraws the object. Messages already received are dropped.
    void stopServer();
    bool isServing() const { return serving_; }

private:
    class CenterObject;

    // The call for a message, or none (logged) when it cannot be sent from here.
    std::optional<QDBusMessage> sendable(const QString &messageName,
                                         const std::optional<QVariantMap> &userInfo) const;
    // Runs on the main thread for every call that reached the object.
    void dispatch(const QDBusMessage &message);
    void reply(const QDBusMessage &message, const QString &errorName, const QString &text);
    QString introspection() const;

    QString name_;
    QDBusConnection connection_;
    QHash<QString, Handler> handlers_;
    QHash<QString, bool> takesUserInfo_;
    QList<QString> notifications_;
    Handler uncheckedHandler_;
    std::unique_ptr<QDBusVirtualObject> object_;
    bool serving_ = false;
};
