/*
 * Captures the X root window once into a fresh surface over plain heap memory: the server is
 * connected and its pixel layout checked, the size is asked on a second connection, packed memory
 * is sized to it, and one render fills it under the exclusive lock.
 */
#include "platform/video/ScreenSurface.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/video/RenderServer.h"

SurfaceRef ScreenSurface::create(std::string *why) {
    const std::shared_ptr<RenderServer> server = RenderServer::connect(why);
    if (!server) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    if (!RenderServer::displaySize(&width, &height) || width <= 0 || height <= 0) {
        if (why) {
            *why = "the X server gives no screen size";
        }
        return nullptr;
    }
    const size_t bytesPerRow = static_cast<size_t>(width) * 4;
    // Rows are packed, so a 1920 x 1080 screen takes 7680-byte rows and 8,294,400 bytes; the
    // vector is the surface's owner and lives as long as it does.
    auto memory = std::make_shared<std::vector<uint8_t>>(bytesPerRow * static_cast<size_t>(height));
    // Wrapped memory has no memory file: the render server copies the picture in from a
    // GetImage reply.
    SurfaceRef surface = Surface::wrap(SurfaceProperties{.bytesPerElement = 4,
                                                         .bytesPerRow = bytesPerRow,
                                                         .width = width,
                                                         .height = height,
                                                         .pixelFormat = kPixelFormat32BGRA,
                                                         .allocSize = memory->size()},
                                       memory->data(), memory);
    if (!surface) {
        if (why) {
            *why = "no memory for the screen's picture";
        }
        return nullptr;
    }
    // Options 0 takes the exclusive lock; the read-only flag passed to unlock is ignored, since
    // unlock tells the lock kind from the writer flag.
    surface->lock(0);
    const int ret = server->renderDisplay(*surface);
    surface->unlock(kSurfaceLockReadOnly);
    if (ret != 0) {
        if (why) {
            *why = std::string("the X server gave no image: ") + std::strerror(-ret);
        }
        return nullptr;
    }
    return surface;
}
