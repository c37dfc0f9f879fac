/*
 * Keeps one process-wide key overlay window; the QPointer reads as null once that window is
 * destroyed.
 */
#include "platform/qt/OverlayApplication.h"

#include "platform/qt/OverlayWindow.h"

OverlayApplication &OverlayApplication::shared() {
    static OverlayApplication application;
    return application;
}

OverlayWindow *OverlayApplication::keyWindow() const {
    return keyWindow_;
}

void OverlayApplication::setKeyWindow(OverlayWindow *window) {
    keyWindow_ = window;
}
