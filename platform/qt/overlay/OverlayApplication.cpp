/*
 * Runs a single overlay application object. It holds notification observers and touch-event
 * observers under int tokens from one counter, the key window, objects associated by key pointer,
 * and a file watcher that signals activation. Adding an observer or association, or starting the
 * watch, connects once to the QGuiApplication. That connection turns screen changes into
 * notifications and registers a post routine that releases the associated objects. sendEvent goes
 * through a replaceable function pointer, which defaults to dispatchEvent.
 */
#include "platform/qt/overlay/OverlayApplication.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QScreen>

#include <utility>
#include <vector>

#include "platform/qt/overlay/OverlayWindow.h"

// replaceSendEvent returns the previous function so a caller can put it back.
OverlayApplication::SendEventImplementation OverlayApplication::sendEventImplementation_ =
    &OverlayApplication::dispatchEvent;

OverlayApplication &OverlayApplication::shared() {
    static OverlayApplication application;
    return application;
}

OverlayApplication::~OverlayApplication() {
    // An attached object may still reach the application while it goes.
    auto associated = std::move(associated_);
    associated.clear();
}

OverlayWindow *OverlayApplication::keyWindow() const {
    return keyWindow_;
}

void OverlayApplication::setKeyWindow(OverlayWindow *window) {
    keyWindow_ = window;
}

void OverlayApplication::connectToGuiApplication() {
    // The flag makes the connection happen once. releaseAtApplicationEnd clears it, so a later
    // QGuiApplication gets connected again.
    if (connectedToGuiApplication_ || qGuiApp == nullptr) {
        return;
    }
    connectedToGuiApplication_ = true;
    // With qGuiApp as the context, these connections end when the application object is deleted.
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp,
                     [this] { postNotification(Notification::ScreenDidConnect); });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, qGuiApp,
                     [this] { postNotification(Notification::ScreenDidDisconnect); });
    // Attached objects may hold widgets, which must go while the QApplication still stands.
    qAddPostRoutine(&OverlayApplication::releaseAtApplicationEnd);
}

void OverlayApplication::releaseAtApplicationEnd() {
    OverlayApplication &application = shared();
    application.connectedToGuiApplication_ = false;
    auto associated = std::move(application.associated_);
    associated.clear();
}

int OverlayApplication::addObserver(Notification name, std::function<void()> observer) {
    connectToGuiApplication();
    // Tokens start at 1 and come from the counter shared with event observers, so no two observers
    // of either kind share a token.
    const int token = ++lastToken_;
    observers_.emplace(token, std::make_pair(name, std::move(observer)));
    return token;
}

void OverlayApplication::removeObserver(int token) {
    observers_.erase(token);
}

void OverlayApplication::postNotification(Notification name) {
    // An observer may add or remove observers, itself included.
    std::vector<int> tokens;
    // Tokens are gathered first and each is looked up again. An observer removed before its turn
    // is skipped, and one added during the post is not called this time.
    for (const auto &[token, entry] : observers_) {
        if (entry.first == name) {
            tokens.push_back(token);
        }
    }
    for (int token : tokens) {
        const auto found = observers_.find(token);
        if (found == observers_.end() || !found->second.second) {
            continue;
        }
        // The copy keeps the function alive even if the observer removes itself while it runs.
        const std::function<void()> observer = found->second.second;
        observer();
    }
}

void OverlayApplication::watchForActivation(const QString &path) {
    if (qGuiApp == nullptr) {
        return;
    }
    connectToGuiApplication();
    // Deleting the previous watcher also ends its connections, so only one watch is live at a
    // time.
    delete activationWatcher_;
    activationPath_ = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(activationPath_).absolutePath();
    // The folder is made and watched so that creating the file is noticed even when it does not
    // exist yet.
    QDir().mkpath(folder);
    auto *watcher = new QFileSystemWatcher(qGuiApp);
    activationWatcher_ = watcher;
    watcher->addPath(folder);
    if (QFileInfo::exists(activationPath_)) {
        watcher->addPath(activationPath_);
    }
    const auto changed = [this, watcher] {
        // A replaced file is a new one to watch; a removed one drops out by itself.
        if (QFileInfo::exists(activationPath_) && !watcher->files().contains(activationPath_)) {
            watcher->addPath(activationPath_);
        }
        postNotification(Notification::DidBecomeActive);
    };
    // Any change in the folder posts DidBecomeActive, including changes to other files in it.
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, changed);
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, changed);
}

void OverlayApplication::setAssociatedObject(const void *key, std::shared_ptr<void> object) {
    connectToGuiApplication();
    const auto found = associated_.find(key);
    if (!object) {
        if (found != associated_.end()) {
            // The old object goes after the table no longer names it.
            auto old = std::move(found->second);
            associated_.erase(found);
        }
        return;
    }
    if (found != associated_.end()) {
        // The old value lives until return, after the table already holds the new one.
        auto old = std::exchange(found->second, std::move(object));
        return;
    }
    associated_.emplace(key, std::move(object));
}

std::shared_ptr<void> OverlayApplication::associatedObject(const void *key) const {
    const auto found = associated_.find(key);
    // Returns a shared copy, which keeps the object alive even if the entry is replaced later.
    return found == associated_.end() ? nullptr : found->second;
}

void OverlayApplication::sendEvent(const ScreenTouchSet &touches) {
    sendEventImplementation_(*this, touches);
}

OverlayApplication::SendEventImplementation OverlayApplication::replaceSendEvent(
    SendEventImplementation replacement) {
    return std::exchange(sendEventImplementation_, replacement);
}

void OverlayApplication::dispatchEvent(OverlayApplication &application,
                                       const ScreenTouchSet &touches) {
    // Uses the same snapshot-and-lookup pattern as notifications, so observers may add or remove
    // event observers while being called.
    std::vector<int> tokens;
    for (const auto &entry : application.eventObservers_) {
        tokens.push_back(entry.first);
    }
    for (int token : tokens) {
        const auto found = application.eventObservers_.find(token);
        if (found != application.eventObservers_.end() && found->second) {
            const auto observer = found->second;
            observer(touches);
        }
    }
}

int OverlayApplication::addEventObserver(std::function<void(const ScreenTouchSet &)> observer) {
    const int token = ++lastToken_;
    eventObservers_.emplace(token, std::move(observer));
    return token;
}

void OverlayApplication::removeEventObserver(int token) {
    eventObservers_.erase(token);
}
