#pragma once

// The X server as the render server: it renders its root window (the whole display) into our
// surface. The surface's memory file is handed to the server (MIT-SHM 1.2), so the picture
// lands there without a copy on our side; where the server does not take it, or the surface
// has no memory file, GetImage replies are copied in. Each object holds one connection,
// closed with it; one thread at a time uses an object.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/video/Surface.h"

struct xcb_connection_t;

class RenderServer {
public:
    // Connects to the server of $DISPLAY. nullptr without a server, or when its root window's
    // pixels are not 32-bit with bytes B, G, R, x in memory; why says which.
    static std::shared_ptr<RenderServer> connect(std::string *why = nullptr);
    // The root window's size, asked on a connection of its own; false without a server.
    static bool displaySize(int *width, int *height);

    ~RenderServer();
    RenderServer(const RenderServer &) = delete;
    RenderServer &operator=(const RenderServer &) = delete;

    // Renders the display from its top-left corner into the whole surface. 0, or a negative
    // errno code: -EINVAL for a surface that is not BGRA or wider than X allows, -EIO when the
    // server refuses (a surface larger than the display), -EPIPE once the connection is
    // broken (connect again).
    int renderDisplay(Surface &surface);

    // False once the connection has failed.
    bool connected() const;

    struct PrivateTag {};
    RenderServer(PrivateTag, xcb_connection_t *connection, uint32_t root, bool sharedMemory);

private:
    int renderShared(Surface &surface);
    int renderCopied(Surface &surface);
    void detach();
    void discardEvents();

    xcb_connection_t *const connection_;
    const uint32_t root_;
    bool sharedMemory_;             // the server takes memory files; cleared when it refuses one
    uint64_t attachedSurface_ = 0;  // surfaceID of the attached surface, 0 for none
    uint32_t segment_ = 0;          // its segment on the server
};
