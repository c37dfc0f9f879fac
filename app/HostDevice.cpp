/*
 * Reports the screen of the display the host records, chosen by whether $DISPLAY is set, and
 * delegates every other device fact to a DesktopDevice.
 */
#include "app/HostDevice.h"

#include <QtGlobal>

// An unset $DISPLAY and an empty one both choose the framebuffer.
MainScreen::Display HostDevice::recordedDisplay() {
    return qEnvironmentVariableIsEmpty("DISPLAY") ? MainScreen::Display::Framebuffer
                                                  : MainScreen::Display::RenderServer;
}

QRectF HostDevice::mainScreenBounds() const {
    const ScreenSize size = MainScreen::bounds(recordedDisplay());
    return QRectF(0, 0, size.width, size.height);
}

double HostDevice::mainScreenScale() const {
    return MainScreen::scale();
}
