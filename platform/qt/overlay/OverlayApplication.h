#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "platform/qt/overlay/ScreenTouch.h"

class OverlayWindow;
class QFileSystemWatcher;

// The process's overlay windows as one application: which of them is the key window, the
// process's notifications, objects attached to the application, and the entry point of the
// screen's touch events. Main thread.
class OverlayApplication {
public:
    // The process's notifications. ScreenDidConnect and ScreenDidDisconnect follow the screens
    // Qt lists; DidBecomeActive is posted whenever the file named to watchForActivation changes;
    // DidFinishLaunching is posted by whoever makes the application ready; the keyboard has no
    // desktop source, so its two are posted only by hand.
    enum class Notification {
        DidFinishLaunching,
        DidBecomeActive,
        ScreenDidConnect,
        ScreenDidDisconnect,
        KeyboardDidShow,
        KeyboardDidHide,
    };

    // The implementation of sendEvent in force; see replaceSendEvent.
    using SendEventImplementation = void (*)(OverlayApplication &application,
                                             const ScreenTouchSet &touches);

    static OverlayApplication &shared();
    ~OverlayApplication();

    // None before any window was made key, and once the key window is gone.
    OverlayWindow *keyWindow() const;

    // Observers are called on the posting thread (the main thread), in no set order. The token
    // (never 0) removes the observer; removing an unknown token does nothing.
    int addObserver(Notification name, std::function<void()> observer);
    void removeObserver(int token);
    void postNotification(Notification name);

    // Counts the application as activated again whenever the file at `path` is written,
    // replaced, made or removed: DidBecomeActive is posted then. Watches the file's folder
    // (made when missing), since a file replaced atomically is a new file. One path per
    // process; a later call replaces the earlier one.
    void watchForActivation(const QString &path);

    // Objects attached to the application under a key (an address of the caller's), held
    // strongly until replaced, until an empty pointer is set, or until the QApplication ends.
    void setAssociatedObject(const void *key, std::shared_ptr<void> object);
    std::shared_ptr<void> associatedObject(const void *key) const;

    // One event with every live touch of the screen: runs the implementation in force, which at
    // first is the normal dispatch (every event observer gets the touches).
    void sendEvent(const ScreenTouchSet &touches);
    // Puts `replacement` in force for every later sendEvent and returns the one it replaces, which
    // the replacement calls to forward the event.
    static SendEventImplementation replaceSendEvent(SendEventImplementation replacement);

    // Observers of the normal dispatch of touch events; the token (never 0) removes one.
    int addEventObserver(std::function<void(const ScreenTouchSet &)> observer);
    void removeEventObserver(int token);

private:
    friend class OverlayWindow;
    OverlayApplication() = default;
    void setKeyWindow(OverlayWindow *window);
    void connectToGuiApplication();
    static void releaseAtApplicationEnd();
    static void dispatchEvent(OverlayApplication &application, const ScreenTouchSet &touches);

    QPointer<OverlayWindow> keyWindow_;
    std::map<int, std::pair<Notification, std::function<void()>>> observers_;
    std::map<int, std::function<void(const ScreenTouchSet &)>> eventObservers_;
    int lastToken_ = 0;
    std::map<const void *, std::shared_ptr<void>> associated_;
    QPointer<QFileSystemWatcher> activationWatcher_;
    QString activationPath_;
    bool connectedToGuiApplication_ = false;
    static SendEventImplementation sendEventImplementation_;
};
