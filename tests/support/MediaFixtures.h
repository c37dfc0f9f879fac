#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Small movies made at test time with FFmpeg's libraries (H.264 through libx264, AAC through
// FFmpeg's "aac"), and what a written file holds, read back by decoding it.
namespace mediafixture {

struct MovieOptions {
    double seconds = 10;
    bool video = true;
    bool audio = true;
    int width = 96;
    int height = 64;
    int framesPerSecond = 25;
    int keyFrameInterval = 0;  // pictures from one key frame to the next; 0: one a second
    int sampleRate = 22050;
    double soundStart = 0;      // where the sound begins, seconds after the pictures
    const char *muxer = "mov";  // "mov", "mp4", "ipod", "matroska", "mpegts", "nut", "h264"
    const char *x264Preset = "ultrafast";
    // Container tags in this order, e.g. {"title", "Song"} or {"title-fre", "Chanson"}.
    std::vector<std::pair<std::string, std::string>> tags;
    // The muxer's options, e.g. {"live", "1"} for a Matroska file that states no length.
    std::vector<std::pair<std::string, std::string>> muxerOptions;
    // Tags of the video stream, in this order.
    std::vector<std::pair<std::string, std::string>> videoTags;
    // Degrees clockwise the picture is turned for showing, written as the video stream's
    // display matrix (the container's track matrix); 0 writes none.
    int rotation = 0;
    // From this picture on (when above 0) the pictures are laterWidth x laterHeight, each size
    // with its own parameter sets in the stream (a muxer without global headers, e.g. "mpegts").
    int resizeAtFrame = 0;
    int laterWidth = 0;
    int laterHeight = 0;
    // Video packets overwritten with bytes that no decoder takes for a picture.
    bool garbledVideo = false;
    // When set, every picture is this one colour (0xRRGGBB), made into YUV with the matrix
    // (FFmpeg's AVColorSpace number: 1 BT.709, 6 BT.601) and range below, over BT.709's
    // primaries and transfer; the stream and the container say so.
    std::optional<uint32_t> flatColour;
    int colourMatrix = 1;
    bool fullRange = false;
};

// The Y, Cb and Cr of a colour (0xRRGGBB) by the matrix (1 BT.709, else BT.601) and range.
std::array<uint8_t, 3> yuvOf(uint32_t rgb, int colourMatrix, bool fullRange);

// Four colours, one to each quarter of a picture, so that a turn or a mirror shows in where
// they land: top left red, top right blue, bottom left green, bottom right yellow.
enum Quadrant { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
inline constexpr std::array<uint32_t, 4> kQuadrantColours = {0xe52729, 0x2060b0, 0x30c050,
                                                             0xe0d070};
// The quarter of a width x height picture that holds (x, y).
inline Quadrant quadrantAt(int x, int y, int width, int height) {
    return static_cast<Quadrant>((y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1));
}

// Writes the movie; fails the running test (and returns false) when it can't.
bool writeMovie(const std::string &path, const MovieOptions &options);

struct StreamFacts {
    std::string codec;
    int frames = 0;                   // decoded pictures or sound frames
    double firstTime = 0;             // seconds, presentation time of the first decoded frame
    double endTime = 0;               // seconds, end of the last decoded frame
    std::vector<float> firstSamples;  // sound: the first 4096 decoded samples of channel 0
    double span() const { return endTime - firstTime; }
};

struct MediaFacts {
    bool opened = false;
    std::string formatName;  // libavformat's name of the container
    double duration = 0;     // the container's, seconds
    bool hasVideo = false;
    bool hasAudio = false;
    StreamFacts video;
    StreamFacts audio;
};

// Opens the file and decodes every frame of its first video and first audio stream.
MediaFacts readMedia(const std::string &path);

}  // namespace mediafixture
