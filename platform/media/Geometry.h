#pragma once

// Sizes and transforms of pictures, in pixels.

struct CGSize {
    double width = 0;
    double height = 0;
};

// A 2-D affine transform as media tracks state it: a point (x, y) goes to
// (a x + c y + tx, b x + d y + ty). A picture turned a quarter clockwise has a 0, b 1, c -1, d 0.
struct CGAffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};
