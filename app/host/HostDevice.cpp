/*
 * Gives the recorder host its screen: bounds come from the display that
 * TDScreen::useJailbreakTweak selects, with the origin at zero, and the scale comes from
 * MainScreen.
 */
#include "app/host/HostDevice.h"

#include "platform/video/MainScreen.h"
#include "recorder/TDScreen.h"

QRectF HostDevice::mainScreenBounds() const {
    const ScreenSize size =
        MainScreen::bounds(TDScreen::useJailbreakTweak() ? MainScreen::Display::RenderServer
                                                         : MainScreen::Display::Framebuffer);
    return QRectF(0, 0, size.width, size.height);
}

double HostDevice::mainScreenScale() const {
    return MainScreen::scale();
}
