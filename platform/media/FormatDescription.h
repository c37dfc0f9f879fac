#pragma once

// What a track says about the format of its samples: the codec as a four-character code and,
// for sound, the basic stream layout.

#include <cstdint>
#include <optional>

// Four-character code, first character in the highest byte.
using FourCharCode = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return FourCharCode(uint8_t(code[0])) << 24 | FourCharCode(uint8_t(code[1])) << 16 |
           FourCharCode(uint8_t(code[2])) << 8 | FourCharCode(uint8_t(code[3]));
}

// The layout of a sound stream; 0 where the stream does not say.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    FourCharCode mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
};

struct CMFormatDescription {
    // The codec's four-character code; 0 for a codec that has none.
    FourCharCode mediaSubType = 0;
    // Sound tracks only.
    std::optional<AudioStreamBasicDescription> audioStreamBasicDescription;
};

// The four-character code of an FFmpeg codec id; 0 for a codec without one.
FourCharCode fourCharCodeForCodecID(int codecID);
