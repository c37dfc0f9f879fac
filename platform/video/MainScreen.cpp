/*
 * Answers the screen size for either display path, asked afresh on each call: the X root window
 * over a connection of its own, or a newly opened framebuffer; 0 x 0 when neither can be reached.
 */
#include "platform/video/MainScreen.h"

#include "platform/video/Framebuffer.h"
#include "platform/video/RenderServer.h"

ScreenSize MainScreen::bounds(Display display) {
    if (display == Display::RenderServer) {
        int width = 0;
        int height = 0;
        if (RenderServer::displaySize(&width, &height)) {
            return {static_cast<double>(width), static_cast<double>(height)};
        }
        return {};
    }
    if (auto framebuffer = Framebuffer::open()) {
        return {static_cast<double>(framebuffer->width()),
                static_cast<double>(framebuffer->height())};
    }
    return {};
}
