#pragma once

#include "platform/qt/core/Device.h"

// The device as the recorder host sees it: its screen is the display that the engine records
// (the X server's root window when the engine renders through it, else the framebuffer), so
// that the half-resolution table reads the screen being recorded. The other facts are the
// desktop's.
class HostDevice final : public Device {
public:
    Idiom userInterfaceIdiom() const override { return desktop_.userInterfaceIdiom(); }
    QRectF mainScreenBounds() const override;
    double mainScreenScale() const override;
    QString systemName() const override { return desktop_.systemName(); }
    QString systemVersion() const override { return desktop_.systemVersion(); }
    QString model() const override { return desktop_.model(); }

private:
    DesktopDevice desktop_;
};
