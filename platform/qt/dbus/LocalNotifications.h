#pragma once

#include <QDBusConnection>
#include <QString>

// Local notifications, shown by the desktop's notification server (org.freedesktop.Notifications
// on the session bus). Posting does not wait for the server; without one the notification is
// dropped with a log line. Main thread.
class LocalNotification {
public:
    // The sound name that asks for the desktop's default sound.
    static constexpr const char *kDefaultSoundName = "message-new-instant";

    QString alertBody() const { return alertBody_; }
    void setAlertBody(const QString &text) { alertBody_ = text; }
    // Null: silent.
    QString soundName() const { return soundName_; }
    void setSoundName(const QString &name) { soundName_ = name; }

    // Shows it now: summary "Pivora", the body, the sound as the "sound-name" hint.
    void presentNow(const QDBusConnection &connection = QDBusConnection::sessionBus()) const;

private:
    QString alertBody_;
    QString soundName_;
};
