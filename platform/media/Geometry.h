#pragma once

// The size of a picture, in pixels.
struct CGSize {
    double width = 0;
    double height = 0;
};
