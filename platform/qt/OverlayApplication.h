#pragma once

#include <QPointer>

class OverlayWindow;

// The process's overlay windows as one application: which of them is the key window. Main
// thread.
class OverlayApplication {
public:
    static OverlayApplication &shared();

    // None before any window was made key, and once the key window is gone.
    OverlayWindow *keyWindow() const;

private:
    friend class OverlayWindow;
    void setKeyWindow(OverlayWindow *window);

    QPointer<OverlayWindow> keyWindow_;
};
