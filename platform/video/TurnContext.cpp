/*
 * Checks that an affine transform is a pure quarter turn that maps a surface's picture exactly
 * onto a pixel buffer, then copies the pixels turned with libyuv's ARGB rotation. render picks the
 * rotation mode from the transform's linear part, then checks the buffer's size, then the mapped
 * corners, and draws only when all three agree. The transforms are composed by putting a step
 * before them and are compared with one absolute tolerance.
 */
#include "platform/video/TurnContext.h"

#include <libyuv/rotate_argb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr double kTolerance = 1e-6;

// Absolute, not relative: the same 1e-6 applies to matrix entries near 1 and to corner coordinates
// of thousands of pixels.
bool near(double value, double target) {
    return std::fabs(value - target) < kTolerance;
}

}  // namespace

AffineTransform AffineTransform::translated(double x, double y) const {
    // The move first, then this transform.
    AffineTransform t = *this;
    // The moved point (px + x, py + y) then goes through a, b, c and d, so only the offset
    // changes.
    t.tx += x * a + y * c;
    t.ty += x * b + y * d;
    return t;
}

AffineTransform AffineTransform::rotated(double angle) const {
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    // The turn first, then this transform.
    AffineTransform t;
    // The turn's rows [cos sin] and [-sin cos] are combined with this transform's rows; a turn
    // keeps the origin fixed, so tx and ty pass through unchanged.
    t.a = cosine * a + sine * c;
    t.b = cosine * b + sine * d;
    t.c = -sine * a + cosine * c;
    t.d = -sine * b + cosine * d;
    t.tx = tx;
    t.ty = ty;
    return t;
}

bool AffineTransform::isIdentity() const {
    return near(a, 1) && near(b, 0) && near(c, 0) && near(d, 1) && near(tx, 0) && near(ty, 0);
}

std::shared_ptr<TurnContext> TurnContext::create() {
    return std::make_shared<TurnContext>();
}

int TurnContext::render(const Surface &surface, const AffineTransform &t, PixelBuffer &buffer) {
    // Which quarter turn, seen with y going up; libyuv counts clockwise with y going down.
    libyuv::RotationMode mode;
    bool sideways = false;
    if (near(t.a, 1) && near(t.b, 0) && near(t.c, 0) && near(t.d, 1)) {
        mode = libyuv::kRotate0;
    } else if (near(t.a, -1) && near(t.b, 0) && near(t.c, 0) && near(t.d, -1)) {
        mode = libyuv::kRotate180;
    } else if (near(t.a, 0) && near(t.b, 1) && near(t.c, -1) && near(t.d, 0)) {
        mode = libyuv::kRotate270;  // a quarter turn counter-clockwise
        sideways = true;
    } else if (near(t.a, 0) && near(t.b, -1) && near(t.c, 1) && near(t.d, 0)) {
        mode = libyuv::kRotate90;  // a quarter turn clockwise
        sideways = true;
    } else {
        return -EINVAL;
    }

    const int width = surface.width();
    const int height = surface.height();
    // A quarter turn swaps the sides: a 640 x 480 picture needs a 480 x 640 buffer.
    const int outWidth = sideways ? height : width;
    const int outHeight = sideways ? width : height;
    if (buffer.width() != outWidth || buffer.height() != outHeight) {
        return -EINVAL;
    }
    // The picture's corners must land on the buffer's.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // Take a 640 x 480 picture turned counter-clockwise (b 1, c -1), which maps x' = -y + tx and
    // y' = x + ty. Its corners span x' from -480 to 0 and y' from 0 to 640, so only tx 480 and ty
    // 0 pass.
    for (const double x : {0.0, static_cast<double>(width)}) {
        for (const double y : {0.0, static_cast<double>(height)}) {
            const double mappedX = t.a * x + t.c * y + t.tx;
            const double mappedY = t.b * x + t.d * y + t.ty;
            minX = std::min(minX, mappedX);
            maxX = std::max(maxX, mappedX);
            minY = std::min(minY, mappedY);
            maxY = std::max(maxY, mappedY);
        }
    }
    if (!near(minX, 0) || !near(minY, 0) || !near(maxX, outWidth) || !near(maxY, outHeight)) {
        return -EINVAL;
    }
    const int result = libyuv::ARGBRotate(
        surface.baseAddress(), static_cast<int>(surface.bytesPerRow()), buffer.baseAddress(),
        static_cast<int>(buffer.bytesPerRow()), width, height, mode);
    return result == 0 ? 0 : -EINVAL;
}
