#pragma once

// The window system's picture of the whole screen: a new surface of the X server's root
// window ($DISPLAY), copied from a GetImage reply into plain memory, so no shared memory
// segment is involved. Any thread; each call connects afresh.

#include <string>

#include "platform/video/Surface.h"

class ScreenSurface {
public:
    // A surface holding the screen now, or nullptr without an X server, for a root window
    // whose pixels are not BGRx, or when the server refuses the image; why says which.
    static SurfaceRef create(std::string *why = nullptr);
};
