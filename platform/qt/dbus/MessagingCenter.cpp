/*
 * Serves a named center on D-Bus and sends messages to other centers. A sent message is a method
 * call built from the center's name, which gives the bus name and the object path, and a dotted
 * message name, which gives the interface and member; it may carry one a{sv} map. Serving
 * registers a CenterObject at the path, then claims the bus name. CenterObject answers
 * introspection on the bus's thread and queues each registered call to the center's thread, where
 * dispatch checks the sender's user, replies and runs the handler. A handler is reachable over the
 * bus only if registered before runServerOnCurrentThread, since CenterObject copies the names and
 * introspection text then.
 */
#include "platform/qt/dbus/MessagingCenter.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include "platform/foundation/Log.h"
#include "platform/qt/dbus/DBusNames.h"

namespace {

// The only argument shape taken as user information: one map from strings to variants.
const char *const kUserInfoSignature = "a{sv}";
// How deep a variant inside a variant is unwrapped; a sender cannot make the reader recurse
// without end.
constexpr int kMaxVariantDepth = 8;

// Example: a value sent as a variant inside a variant arrives as two QDBusVariant layers, and two
// rounds strip them; after 8 rounds a still-wrapped value is returned as it is.
QVariant unwrapped(QVariant value) {
    for (int depth = 0;
         depth < kMaxVariantDepth && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// The user information of a call: none for a call without arguments, and none (logged) for
// arguments of any other shape than one a{sv}.
std::optional<QVariantMap> userInfoOf(const QDBusMessage &message, const QString &messageName) {
    const QList<QVariant> arguments = message.arguments();
    // A call without arguments means no user information and logs nothing, unlike a wrong shape.
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    // A container argument arrives still marshalled as a QDBusArgument, so its signature is
    // checked before it is demarshalled; a plain value, or more than one argument, falls through
    // to the log.
    if (arguments.size() == 1 && arguments[0].metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = arguments[0].value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String(kUserInfoSignature)) {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            // Each value is passed through unwrapped, which strips QDBusVariant layers and leaves
            // other types alone.
            for (auto it = map.begin(); it != map.end(); ++it) {
                *it = unwrapped(*it);
            }
            return map;
        }
    }
    logLine(
        "MessagingCenter: %s came with arguments of type \"%s\", not one %s; taken as no "
        "user information",
        qPrintable(messageName), qPrintable(message.signature()), kUserInfoSignature);
    return std::nullopt;
}

}  // namespace

// Receives the calls on the bus's own thread: answers introspection there, and hands every call
// of a registered message to the center's thread.
class MessagingCenter::CenterObject final : public QDBusVirtualObject {
public:
    // Fixed when serving begins, as the bus's thread reads them.
    CenterObject(MessagingCenter *center, QSet<QString> messageNames, QString introspection)
        : center_(center),
          messageNames_(std::move(messageNames)),
          introspection_(std::move(introspection)) {}

    // handleMessage answers Introspect calls itself and wraps this text in the full node document.
    QString introspect(const QString &) const override { return introspection_; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        // Replies and signals are left to the connection.
        if (message.type() != QDBusMessage::MethodCallMessage) {
            return false;
        }
        // Answered here on the bus's thread without involving the center: the standard
        // Introspectable interface plus the center's own interfaces.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
            message.member() == QLatin1String("Introspect")) {
            connection.send(message.createReply(
                QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                               "Introspection 1.0//EN\"\n \"http://www.freedesktop.org/"
                               "standards/dbus/1.0/introspect.dtd\">\n<node>"
                               "<interface name=\"org.freedesktop.DBus.Introspectable\">"
                               "<method name=\"Introspect\"><arg name=\"xml_data\" "
                               "type=\"s\" direction=\"out\"/></method></interface>%1"
                               "</node>\n")
                    .arg(introspection_)));
            return true;
        }
        // The key is rebuilt as interface.member; e.g. interface "a.b" and member "Ping" give
        // "a.b.Ping", which must have been registered before serving began.
        if (!messageNames_.contains(message.interface() + QLatin1Char('.') + message.member())) {
            return false;  // the bus answers a caller who waits with "unknown method"
        }
        // The QPointer lets the queued call skip a center destroyed before it runs.
        QPointer<MessagingCenter> center(center_);
        // Queued to center_'s thread with a copy of the message; returning true tells the
        // connection the call is taken, and dispatch sends the reply later.
        QMetaObject::invokeMethod(
            center_,
            [center, message] {
                if (center) {
                    center->dispatch(message);
                }
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    // Not owned; the center owns this object through object_.
    MessagingCenter *center_;
    // Set at construction and only read afterwards, as the bus's thread reads them.
    const QSet<QString> messageNames_;
    const QString introspection_;
};

std::shared_ptr<MessagingCenter> MessagingCenter::centerNamed(const QString &name) {
    // Each call builds a new center on the session bus; nothing is cached or shared.
    return std::make_shared<MessagingCenter>(name, QDBusConnection::sessionBus());
}

MessagingCenter::MessagingCenter(QString name, QDBusConnection connection)
    : name_(std::move(name)), connection_(std::move(connection)) {}

MessagingCenter::~MessagingCenter() {
    // Releases the name and object when serving, so the bus stops routing calls to this center.
    stopServer();
}

QString MessagingCenter::objectPath() const {
    return DBusNames::objectPathFor(name_);
}

std::optional<QDBusMessage> MessagingCenter::messageFor(
    const QString &centerName, const QString &messageName,
    const std::optional<QVariantMap> &userInfo) {
    // Example: center "a.b.center" with message "a.b.Ping" gives destination "a.b.center", path
    // "/a/b/center", interface "a.b" and member "Ping".
    const QString path = DBusNames::objectPathFor(centerName);
    QString interfaceName;
    QString member;
    // The center name must be valid both as a bus name and as a path, so "a.my-app" passes
    // isValidBusName yet is refused because objectPathFor rejects '-'.
    if (!DBusNames::isValidBusName(centerName) || path.isEmpty() ||
        !DBusNames::splitMember(messageName, &interfaceName, &member)) {
        return std::nullopt;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(centerName, path, interfaceName, member);
    // The bus starts a center that is not running where a service file names it, and delivers
    // the message once it serves; where nothing can start it, the message is lost.
    message.setAutoStartService(true);
    // Without user information the call carries no arguments, which the receiving center reads as
    // none rather than as an empty map.
    if (userInfo) {
        message << QVariant::fromValue(*userInfo);
    }
    return message;
}

// Checks shared by both sends; each failure is logged and yields nullopt.
std::optional<QDBusMessage> MessagingCenter::sendable(
    const QString &messageName, const std::optional<QVariantMap> &userInfo) const {
    std::optional<QDBusMessage> message = messageFor(name_, messageName, userInfo);
    if (!message) {
        logLine("MessagingCenter: can't send \"%s\" to \"%s\": not a name D-Bus can carry",
                qPrintable(messageName), qPrintable(name_));
        return std::nullopt;
    }
    // Checked after the names, so a bad name is reported even when no bus is connected.
    if (!connection_.isConnected()) {
        logLine("MessagingCenter: no session bus (%s); \"%s\" not sent",
                qPrintable(connection_.lastError().message()), qPrintable(messageName));
        return std::nullopt;
    }
    return message;
}

bool MessagingCenter::sendMessageName(const QString &messageName,
                                      const std::optional<QVariantMap> &userInfo,
                                      std::function<void()> lost) const {
    const std::optional<QDBusMessage> message = sendable(messageName, userInfo);
    if (!message) {
        return false;
    }
    const QDBusPendingCall call = connection_.asyncCall(*message);
    // A call that fails at once comes back finished with an error; lost then runs synchronously,
    // before this returns.
    if (call.isFinished() && call.isError()) {
        logLine("MessagingCenter: \"%s\" could not be sent: %s", qPrintable(messageName),
                qPrintable(call.error().message()));
        if (lost) {
            lost();
        }
        return false;
    }
    // Lives until the word comes; the application's end takes whatever is still pending.
    auto *watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, messageName, lost = std::move(lost)] {
                         // Scheduled first, so every path through the handler frees the watcher.
                         watcher->deleteLater();
                         const QDBusError error = watcher->error();
                         // NoReply and Timeout leave open whether the message arrived, so they are
                         // not treated as lost; a definite error, such as a missing service or an
                         // AccessDenied from dispatch, calls lost.
                         if (!watcher->isError() || error.type() == QDBusError::NoReply ||
                             error.type() == QDBusError::Timeout) {
                             return;
                         }
                         logLine("MessagingCenter: \"%s\" was not taken: %s",
                                 qPrintable(messageName), qPrintable(error.message()));
                         if (lost) {
                             lost();
                         }
                     });
    return true;
}

// No reply is awaited, so a refusal by the receiving center is never seen here.
bool MessagingCenter::sendMessageName(const QString &messageName,
                                      const std::optional<QVariantMap> &userInfo) const {
    const std::optional<QDBusMessage> message = sendable(messageName, userInfo);
    if (!message) {
        return false;
    }
    // send() marks a method call as expecting no reply, so nothing waits for one.
    if (!connection_.send(*message)) {
        logLine("MessagingCenter: \"%s\" could not be sent: %s", qPrintable(messageName),
                qPrintable(connection_.lastError().message()));
        return false;
    }
    return true;
}

void MessagingCenter::registerForMessageName(const QString &messageName, Handler handler,
                                             bool takesUserInfo) {
    // Replaces any handler of the same name; takesUserInfo only shapes the introspection entry,
    // and dispatch passes whatever the call carries.
    handlers_.insert(messageName, std::move(handler));
    takesUserInfo_.insert(messageName, takesUserInfo);
}

void MessagingCenter::declareNotification(const QString &name) {
    // A name declared twice is kept once; declared names appear as signals in the introspection.
    if (!notifications_.contains(name)) {
        notifications_.append(name);
    }
}

bool MessagingCenter::runServerOnCurrentThread(QString *error) {
    // Stores the reason when error is given and always returns false.
    auto fail = [error](const QString &why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (serving_) {
        // A second call while serving succeeds without redoing anything.
        return true;
    }
    const QString path = objectPath();
    if (!DBusNames::isValidBusName(name_) || path.isEmpty()) {
        return fail(QStringLiteral("\"%1\" is not a name D-Bus can carry").arg(name_));
    }
    if (!connection_.isConnected() || connection_.interface() == nullptr) {
        return fail(QStringLiteral("no session bus: %1").arg(connection_.lastError().message()));
    }
    // Copied now, so a handler registered later cannot be reached over the bus until serving is
    // stopped and started again.
    const QList<QString> names = handlers_.keys();
    object_ = std::make_unique<CenterObject>(this, QSet<QString>(names.cbegin(), names.cend()),
                                             introspection());
    // The object first, so that whoever sees the name appear finds it served.
    if (!connection_.registerVirtualObject(path, object_.get(), QDBusConnection::SingleNode)) {
        // Dropped so a later attempt builds a fresh object.
        object_.reset();
        return fail(QStringLiteral("the object %1 is taken on this connection").arg(path));
    }
    // DontQueueService fails at once instead of waiting behind the current owner, and
    // DontAllowReplacement keeps another program from taking the name over later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        connection_.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    // Anything but ServiceRegistered (queued, already owned or an error) undoes the object
    // registration, leaving nothing half served.
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        connection_.unregisterObject(path);
        object_.reset();
        return fail(owned.isValid()
                        ? QStringLiteral("another program owns %1 on this bus").arg(name_)
                        : owned.error().message());
    }
    serving_ = true;
    return true;
}

void MessagingCenter::stopServer() {
    if (!serving_) {
        return;
    }
    // Cleared first, so a dispatch already queued returns without running.
    serving_ = false;
    if (connection_.isConnected() && connection_.interface() != nullptr) {
        // The name is released before the object, the reverse of the order used to start serving.
        connection_.interface()->unregisterService(name_);
    }
    connection_.unregisterObject(objectPath());
    object_.reset();
}

QString MessagingCenter::introspection() const {
    // One interface element per interface, each listing its messages and notifications. No
    // method is marked as wanting no reply: a caller that waits gets one.
    QMap<QString, QString> members;
    // Example: handlers "a.b.Ping" (takes user info) and "a.b.Stop" (does not) with notification
    // "a.b.Changed" give one interface "a.b" holding Ping with one a{sv} argument, Stop with none,
    // and a Changed signal.
    for (auto it = handlers_.cbegin(); it != handlers_.cend(); ++it) {
        QString interfaceName;
        QString member;
        // Names D-Bus cannot carry are left out without a log line.
        if (DBusNames::splitMember(it.key(), &interfaceName, &member)) {
            members[interfaceName] +=
                takesUserInfo_.value(it.key(), true)
                    // The annotation names the argument's Qt type for proxies built from
                    // this description.
                    ? QStringLiteral(
                          "<method name=\"%1\"><arg name=\"userInfo\" type=\"%2\" "
                          "direction=\"in\"/><annotation "
                          "name=\"org.qtproject.QtDBus.QtTypeName.In0\" "
                          "value=\"QVariantMap\"/></method>")
                          .arg(member, QLatin1String(kUserInfoSignature))
                    : QStringLiteral("<method name=\"%1\"/>").arg(member);
        }
    }
    for (const QString &name : notifications_) {
        QString interfaceName;
        QString member;
        if (DBusNames::splitMember(name, &interfaceName, &member)) {
            members[interfaceName] += QStringLiteral("<signal name=\"%1\"/>").arg(member);
        }
    }
    QString xml;
    // QMap iterates in key order, so interfaces are listed sorted by name.
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        xml += QStringLiteral("<interface name=\"%1\">%2</interface>").arg(it.key(), it.value());
    }
    return xml;
}

void MessagingCenter::reply(const QDBusMessage &message, const QString &errorName,
                            const QString &text) {
    // A sender that used send() asked for no reply, so none goes back.
    if (!message.isReplyRequired()) {
        return;
    }
    // An empty error name means a plain success reply.
    connection_.send(errorName.isEmpty() ? message.createReply()
                                         : message.createErrorReply(errorName, text));
}

void MessagingCenter::dispatch(const QDBusMessage &message) {
    // Calls queued before stopServer but run after it are dropped without a reply.
    if (!serving_) {
        return;
    }
    const QString messageName = message.interface() + QLatin1Char('.') + message.member();
    // Another user's program on this bus must not drive this one. The bus names no sender's
    // user in the message, so it is asked while the sender is still connected; a sender that
    // has already left cannot be checked, and only the unchecked handler sees its message.
    const QDBusReply<uint> uid = connection_.interface()->serviceUid(message.service());
    if (!uid.isValid()) {
        logLine(
            "MessagingCenter: %s from %s is unchecked: it left the bus before its user "
            "could be asked (a sender that waits for the reply stays connected until then)",
            qPrintable(messageName), qPrintable(message.service()));
        // The unchecked handler runs only for names that still have a handler, and no reply is
        // sent, as the sender has gone.
        if (uncheckedHandler_ && handlers_.contains(messageName)) {
            // Copied so the handler may replace uncheckedHandler_ while it runs.
            const Handler run = uncheckedHandler_;
            run(messageName, userInfoOf(message, messageName));
        }
        return;
    }
    // Compared with this process's real user id; a caller running as another user gets
    // AccessDenied, which a waiting sendMessageName reports through lost.
    if (uid.value() != static_cast<uint>(getuid())) {
        logLine("MessagingCenter: refused %s from %s, a program of user %u",
                qPrintable(messageName), qPrintable(message.service()), uid.value());
        reply(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
              QStringLiteral("Only the user who runs this center may send to it"));
        return;
    }
    const auto handler = handlers_.constFind(messageName);
    if (handler == handlers_.cend()) {
        return;  // registered again meanwhile
    }
    // Read before replying; a malformed argument only logs, and the handler then runs with no user
    // information.
    const std::optional<QVariantMap> userInfo = userInfoOf(message, messageName);
    // The success reply goes out before the handler runs, so a waiting sender is not held up by
    // the handler's work and learns nothing of its outcome.
    reply(message, {}, {});
    // Copied: the handler may register or replace handlers.
    const Handler run = *handler;
    run(messageName, userInfo);
}
