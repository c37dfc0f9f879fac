#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Real H.264 material made at test time with libx264 through libavcodec.
namespace h264fixture {

using Bytes = std::vector<uint8_t>;

struct EncoderSettings {
    int width = 176;
    int height = 144;
    const char *pixelFormat = "yuv420p";
    const char *profile = "main";
    const char *x264Params = "";  // extra libx264 options, "key=value:key=value"
};

// The SPS and PPS that libx264 put in the encoder's extradata (Annex-B, start codes cut off).
struct ParameterSets {
    Bytes sps;
    Bytes pps;
};

// Opens the encoder with global headers and returns its parameter sets; fails the running
// test when the encoder cannot be opened.
ParameterSets encodeHeaders(const EncoderSettings &settings);

// Encodes `frames` pictures and muxes them with the named muxer ("mp4" or "mov") into `path`.
// Returns the parameter sets from the encoder's extradata.
ParameterSets writeMovie(const std::string &path, const char *muxer, int frames,
                         const EncoderSettings &settings = {});

// The NAL units of an Annex-B byte stream, start codes cut off.
std::vector<Bytes> splitAnnexB(const Bytes &stream);

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);

}  // namespace h264fixture
