/*
 * Builds the container records of MCContainer.h once, from a static table of extensions that each
 * carry two zero-ended codec id lists, and answers every catalogue query by a linear scan in table
 * order. mc_get_containers is the only way to the records, and each extension or encoder-id
 * chooser calls it first, so whichever query comes first triggers the build. Extension names and
 * encoder names are compared with av_strcasecmp. Codec ids are compared exactly. Encoder names
 * come from a second table, kEncoderRows, which is scanned the same way.
 */
#include "media/MCContainer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
}

#include <algorithm>
#include <iterator>
#include <new>

namespace {

// Each row: the extension, its video codec ids ending with a 0, then its audio codec ids ending
// with a 0.
struct ContainerRow {
    const char *extension;
    // Slots past the written ids are zero-filled by aggregate initialisation, so the audio list
    // always ends in a 0. The avi, wmv and asf rows fill all 16 slots, so adding one more codec to
    // them needs a larger array.
    int32_t codecs[16];
};

// clang-format off
const ContainerRow kContainerRows[] = {
    {"mov", {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, 0,
             AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, 0}},
    {"mp4", {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2, 0}},
    {"mkv", {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMV1,
             AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_FLV1, AV_CODEC_ID_FLASHSV, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2, 0}},
    {"mpeg", {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, 0,
              AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, 0}},
    {"3gp", {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, 0,
             AV_CODEC_ID_AAC, 0}},
    {"avi", {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMV1,
             AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_FLV1, AV_CODEC_ID_FLASHSV, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2,
             AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1, 0}},
    {"3g2", {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, 0,
             AV_CODEC_ID_AAC, 0}},
    {"vob", {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG4, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, 0}},
    {"wmv", {AV_CODEC_ID_WMV2, AV_CODEC_ID_WMV1, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264,
             AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_FLV1, AV_CODEC_ID_FLASHSV, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2,
             AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1, 0}},
    {"flv", {AV_CODEC_ID_FLV1, AV_CODEC_ID_H264, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2, 0}},
    {"asf", {AV_CODEC_ID_WMV2, AV_CODEC_ID_WMV1, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264,
             AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_FLV1, AV_CODEC_ID_FLASHSV, 0,
             AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2,
             AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1, 0}},
    {"mp3", {0, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, 0}},
    {"m4a", {0, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, 0}},
    {"ogg", {0, AV_CODEC_ID_FLAC, 0}},
    {"wav", {0, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP2,
             AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1, AV_CODEC_ID_ADPCM_IMA_WAV, 0}},
    {"flac", {0, AV_CODEC_ID_FLAC, 0}},
    {"wma", {0, AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1, 0}},
    {"aiff", {0, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S16LE, 0}},
    {"caf", {0, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S16LE, 0}},
    {"adx", {0, AV_CODEC_ID_ADPCM_ADX, 0}},
    {"ac3", {0, AV_CODEC_ID_AC3, 0}},
    {"aac", {0, AV_CODEC_ID_AAC, 0}},
};

struct EncoderRow {
    int32_t codecId;
    const char *name;
};

// Searched in order, first match wins: the wavpack row comes before the real adpcm_ima_wav row,
// so the name "adpcm_ima_wav" answers wavpack.
const EncoderRow kEncoderRows[] = {
    {AV_CODEC_ID_NONE, "none"},
    {MC_CODEC_ID_COPY, "copy"},
    {AV_CODEC_ID_H264, "libx264"},
    {AV_CODEC_ID_MPEG4, "mpeg4"},
    {AV_CODEC_ID_MPEG1VIDEO, "mpeg1video"},
    {AV_CODEC_ID_MPEG2VIDEO, "mpeg2video"},
    {AV_CODEC_ID_FLV1, "flv"},
    {AV_CODEC_ID_FLASHSV, "flashsv"},
    {AV_CODEC_ID_WMV2, "wmv2"},
    {AV_CODEC_ID_WMV1, "wmv1"},
    {AV_CODEC_ID_MP3, "libmp3lame"},
    {AV_CODEC_ID_AAC, "libfaac"},
    {AV_CODEC_ID_AC3, "ac3"},
    {AV_CODEC_ID_WAVPACK, "adpcm_ima_wav"},
    {AV_CODEC_ID_FLAC, "flac"},
    {AV_CODEC_ID_WMAV1, "wmav1"},
    {AV_CODEC_ID_WMAV2, "wmav2"},
    {AV_CODEC_ID_MP2, "mp2"},
    {AV_CODEC_ID_ADPCM_IMA_WAV, "adpcm_ima_wav"},
    {AV_CODEC_ID_PCM_S16BE, "pcm_s16be"},
    {AV_CODEC_ID_PCM_S16LE, "pcm_s16le"},
    {AV_CODEC_ID_ADPCM_ADX, "adpcm_adx"},
};
// clang-format on

// Reads the ids from `id` up to the 0 that ends them; answers the position after that 0.
const int32_t *readCodecs(const int32_t *id, std::vector<int32_t> &ids,
                          std::vector<const char *> &names) {
    // An audio-only row begins with its 0, so this loop stops at once, the video vectors stay
    // empty, and the answer points at the first audio id.
    for (; *id != 0; ++id) {
        ids.push_back(*id);
        names.push_back(avcodec_get_name(static_cast<AVCodecID>(*id)));
    }
    // Skipping the terminating 0 is what makes the answer of the video read the start of the audio
    // list.
    return id + 1;
}

std::vector<MCContainer> buildContainers() {
    std::vector<MCContainer> containers;
    containers.reserve(std::size(kContainerRows));
    for (const ContainerRow &row : kContainerRows) {
        MCContainer container;
        container.extension = row.extension;
        // Only the answer of the video read is kept; the second read's answer points past the
        // row's audio ids and is not needed.
        const int32_t *audio = readCodecs(row.codecs, container.videoIds, container.videoNames);
        readCodecs(audio, container.audioIds, container.audioNames);
        // mc_best_extension tests these counts to tell containers without video from the others.
        container.videoCount = static_cast<int32_t>(container.videoIds.size());
        container.audioCount = static_cast<int32_t>(container.audioIds.size());
        containers.push_back(std::move(container));
    }
    return containers;
}

bool lists(const std::vector<int32_t> &ids, int32_t codecId) {
    return std::find(ids.begin(), ids.end(), codecId) != ids.end();
}

// ASCII only and independent of the process's locale.
bool equalIgnoringCase(const char *a, const char *b) {
    return av_strcasecmp(a, b) == 0;
}

}  // namespace

// A function-local static keeps the records in place after the first successful build, so the
// pointer handed out never moves.
int mc_get_containers(const MCContainer **containers) {
    try {
        // Guarded by the language's once-initialisation; an initialiser that throws leaves the
        // records unbuilt, and the next call builds them again.
        static const std::vector<MCContainer> built = buildContainers();
        if (containers) {
            *containers = built.data();
        }
        return static_cast<int>(built.size());
    } catch (const std::bad_alloc &) {
        if (containers) {
            *containers = nullptr;
        }
        return 0;
    }
}

// Worked case for video: H264 with except "mov" skips mov and answers "mp4". A codec that no row
// lists falls back to the first video container, mov, and to the literal "mov" when that one is
// excepted.
const char *mc_best_extension(int32_t codecId, bool video, const char *except) {
    const MCContainer *containers = nullptr;
    const int count = mc_get_containers(&containers);
    const MCContainer *const end = containers + count;
    // A null except accepts every container.
    const auto accepted = [except](const MCContainer &c) {
        return !except || !equalIgnoringCase(c.extension, except);
    };

    if (video) {
        for (const MCContainer *c = containers; c != end; ++c) {
            if (lists(c->videoIds, codecId) && accepted(*c)) {
                return c->extension;
            }
        }
        // Only the first container with video is tried as the fallback; no later one is
        // considered.
        const MCContainer *first =
            std::find_if(containers, end, [](const MCContainer &c) { return c.videoCount > 0; });
        if (first != end && accepted(*first)) {
            return first->extension;
        }
        return "mov";
    }

    // Two passes in the same order: first the containers without video, then those with it. AAC
    // thus answers "m4a" ahead of "mov". WMAV2 answers "wav", which comes before "wma", and gives
    // "wma" only when "wav" is excepted.
    for (const bool withVideo : {false, true}) {
        for (const MCContainer *c = containers; c != end; ++c) {
            if ((c->videoCount > 0) == withVideo && lists(c->audioIds, codecId) && accepted(*c)) {
                return c->extension;
            }
        }
    }
    // The fallback is the first audio-only container, mp3, unless that one is excepted.
    const MCContainer *first = std::find_if(containers, end, [](const MCContainer &c) {
        return c.videoCount == 0 && c.audioCount > 0;
    });
    if (first != end && accepted(*first)) {
        return first->extension;
    }
    return "mov";
}

const char *mc_best_video_extension(int32_t codecId, const char *except) {
    return mc_best_extension(codecId, true, except);
}

const char *mc_best_audio_extension(int32_t codecId, const char *except) {
    return mc_best_extension(codecId, false, except);
}

// For "MP4" with video false, a referId of AAC is listed and comes back unchanged. FLAC is not
// listed there, so the answer is mp4's first audio codec, MP3. Asking for the video codecs of
// "mp3" finds that row empty of them and answers 0.
int32_t mc_best_encoder_id(const char *extension, int32_t referId, bool video) {
    if (!extension) {
        return 0;
    }
    const MCContainer *containers = nullptr;
    const int count = mc_get_containers(&containers);
    for (const MCContainer *c = containers; c != containers + count; ++c) {
        const std::vector<int32_t> &ids = video ? c->videoIds : c->audioIds;
        // A row with no codecs of the kind is passed over rather than ending the search.
        if (!ids.empty() && equalIgnoringCase(c->extension, extension)) {
            return lists(ids, referId) ? referId : ids.front();
        }
    }
    return 0;
}

int32_t mc_best_video_encoder_id(const char *extension, int32_t referId) {
    return mc_best_encoder_id(extension, referId, true);
}

int32_t mc_best_audio_encoder_id(const char *extension, int32_t referId) {
    return mc_best_encoder_id(extension, referId, false);
}

// Exact id match in table order; AAC answers "libfaac". An id absent from the table gets "none",
// the same text that AV_CODEC_ID_NONE's row carries.
const char *mc_encoder_name(int32_t codecId) {
    for (const EncoderRow &row : kEncoderRows) {
        if (row.codecId == codecId) {
            return row.name;
        }
    }
    return "none";
}

// Case is ignored, so "LibX264" answers H264 and "copy" answers MC_CODEC_ID_COPY. "none" answers
// AV_CODEC_ID_NONE, which is 0, the same value as the not-found answer.
int32_t mc_encoder_id(const char *name) {
    if (!name) {
        return 0;
    }
    for (const EncoderRow &row : kEncoderRows) {
        if (equalIgnoringCase(row.name, name)) {
            return row.codecId;
        }
    }
    return 0;
}
