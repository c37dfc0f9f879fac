#pragma once

#include <cstdint>

// One description entry of a media extractor: the container (entry 0) or one stream.
//
// The text is a NUL-terminated UTF-8 sequence of key "!:!" value pairs joined by "!#!", at most
// kMEMetaTextLimit bytes, cut at a character boundary when it does not fit. The buffer belongs
// to the extractor context and lives until me_close.
struct MEMeta {
    int32_t type = 0;  // MEMetaType
    char *text = nullptr;
};

enum MEMetaType : int32_t {
    MEMetaTypeOther = 1,  // the container, or a stream neither video, audio nor subtitle
    MEMetaTypeVideo = 2,
    MEMetaTypeAudio = 4,
    MEMetaTypeSubtitle = 8,
};

constexpr int kMEMetaBufferSize = 2048;
constexpr int kMEMetaTextLimit = kMEMetaBufferSize - 1;
