/*
 * Makes frameless, always-on-top tool windows that show without taking focus, and orders them by a
 * numeric level. Showing a window restacks every visible overlay window by raising them in
 * ascending level. Setting a level only raises the window itself, and the key-window state lives
 * in OverlayApplication.
 */
#include "platform/qt/OverlayWindow.h"

#include <QApplication>

#include <algorithm>

#include "platform/qt/OverlayApplication.h"

OverlayWindow::OverlayWindow(const QRect &frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(frame);
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::setWindowLevel(double level) {
    level_ = level;
    if (isVisible()) {
        // Only this window is raised, whatever its level; the full restack happens in
        // setHidden(false).
        raise();
    }
}

void OverlayWindow::makeKeyAndVisible() {
    OverlayApplication::shared().setKeyWindow(this);
    setHidden(false);
}

bool OverlayWindow::isKeyWindow() const {
    return OverlayApplication::shared().keyWindow() == this;
}

void OverlayWindow::setHidden(bool hidden) {
    if (hidden) {
        hide();
        return;
    }
    show();
    // Without a window manager the stacking is the order of raising: the overlay windows are
    // raised from the lowest level up, so the highest lies on top.
    QList<OverlayWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<OverlayWindow *>(widget);
        if (window != nullptr && window->isVisible()) {
            windows.append(window);
        }
    }
    // stable_sort keeps the topLevelWidgets order among windows of equal level.
    std::stable_sort(windows.begin(), windows.end(), [](OverlayWindow *a, OverlayWindow *b) {
        return a->windowLevel() < b->windowLevel();
    });
    for (OverlayWindow *window : windows) {
        window->raise();
    }
}
