#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

// A decoded picture in RGB.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> rgb;

    // 0xRRGGBB.
    uint32_t at(int x, int y) const {
        const uint8_t *p =
            rgb.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
};

// With the matrix and range the frame gives; BT.601 in video range where it names none.
Picture toRgb(const AVFrame *frame);

// Every picture of a movie's video, in decoding order, as a player decodes them; none when it
// does not open or has no video.
std::vector<Picture> decodePictures(const std::string &path);
