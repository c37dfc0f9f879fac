#pragma once

#include <cstdint>
#include <vector>

// The conversion catalogue's containers: a fixed table of 22 file extensions with the video and
// audio codecs each may carry, and a table of encoder names per codec id. Codec ids are
// FFmpeg's AVCodecID values. Every search runs over the tables in their order.
//
// Threads: any. The records are built once, on the first call of mc_get_containers, and never
// change afterwards; every returned pointer stays valid for the life of the process.

// The encoder table's marker for copying a stream without re-encoding.
inline constexpr int32_t MC_CODEC_ID_COPY = -119;

// One row of the container table, codecs in the table's order.
struct MCContainer {
    const char *extension = nullptr;
    int32_t videoCount = 0;
    std::vector<int32_t> videoIds;
    std::vector<const char *> videoNames;  // avcodec_get_name of each id
    int32_t audioCount = 0;
    std::vector<int32_t> audioIds;
    std::vector<const char *> audioNames;
};

// 22 and the records; 0 and null when memory ran out while building them, in which case a later
// call tries again. `containers` may be null.
int mc_get_containers(const MCContainer **containers);

// The extension to convert a stream of `codecId` into: the first container listing the codec
// (audio: those without video first), else the first container of the kind, never one equal to
// `except` ignoring case (null: none excepted). "mov" when nothing is left.
const char *mc_best_extension(int32_t codecId, bool video, const char *except);
const char *mc_best_video_extension(int32_t codecId, const char *except);
const char *mc_best_audio_extension(int32_t codecId, const char *except);

// The codec to encode into for `extension` (ignoring case): `referId` when the first container
// of that extension with codecs of the kind lists it, else that container's first codec of the
// kind; 0 for no such container or a null extension.
int32_t mc_best_encoder_id(const char *extension, int32_t referId, bool video);
int32_t mc_best_video_encoder_id(const char *extension, int32_t referId);
int32_t mc_best_audio_encoder_id(const char *extension, int32_t referId);

// The encoder name of the first row with `codecId`; "none" for no row.
const char *mc_encoder_name(int32_t codecId);
// The codec id of the first row whose encoder name equals `name` ignoring case; 0 for a null
// name or no row.
int32_t mc_encoder_id(const char *name);
