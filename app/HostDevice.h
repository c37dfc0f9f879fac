#pragma once

#include "platform/qt/core/Device.h"
#include "platform/video/MainScreen.h"

// The device as the recorder host sees it: its screen is the display that the host records
// (the X server's root window, with all its monitors, where $DISPLAY names one; else the
// framebuffer), so that the half-resolution table, and the application's default orientation,
// read the picture being recorded. The other facts are the desktop's.
class HostDevice final : public Device {
public:
    // The display that a host started with this environment records.
    static MainScreen::Display recordedDisplay();

    Idiom userInterfaceIdiom() const override { return desktop_.userInterfaceIdiom(); }
    QRectF mainScreenBounds() const override;
    double mainScreenScale() const override;
    QString systemName() const override { return desktop_.systemName(); }
    QString systemVersion() const override { return desktop_.systemVersion(); }
    QString model() const override { return desktop_.model(); }

private:
    DesktopDevice desktop_;
};
