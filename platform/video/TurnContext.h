#pragma once

// Turning pictures by quarter turns into pixel buffers, the picture first mapped by an affine
// transform: coordinates in pixels with the origin at the picture's bottom-left corner and y
// going up. Any thread.

#include <memory>

#include "platform/video/PixelBuffer.h"
#include "platform/video/Surface.h"

// [x' y' 1] = [x y 1] [[a b 0] [c d 0] [tx ty 1]].
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static AffineTransform identity() { return {}; }
    // Both give this transform with a step applied to points before it: a move by (x, y), or a
    // turn by the angle (radians, counter-clockwise).
    AffineTransform translated(double x, double y) const;
    AffineTransform rotated(double angle) const;
    bool isIdentity() const;
};

class TurnContext {
public:
    static std::shared_ptr<TurnContext> create();

    // Draws the surface's picture, mapped by the transform, into the whole buffer. The
    // transform must turn by a multiple of 90 degrees and map the picture exactly onto the
    // buffer. 0, or -EINVAL when it does not (nothing is drawn).
    int render(const Surface &surface, const AffineTransform &transform, PixelBuffer &buffer);
};
