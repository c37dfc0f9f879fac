/*
 * Checks the container and encoder tables that MCContainer exposes against tables written here by
 * FFmpeg codec names. Each name becomes an id through the MapsTestSupport helpers, so no constant
 * is shared with the code under test. One test compares every container record, row by row and in
 * order. The others cover the encoder name and id lookups and the two choosers: the best extension
 * for a codec, and the best encoder for an extension. Expected results trace through kContainers,
 * whose row order decides every first match.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "media/MCContainer.h"
#include "tests/media/MapsTestSupport.h"

namespace {

using codec_names::idNamed;
using codec_names::idsNamed;
using codec_names::joined;

// One expected container, with its video and audio codecs as a comma-and-space separated list in
// the form joined builds; audio-only containers have an empty video list.
struct ContainerRow {
    const char *extension;
    const char *video;
    const char *audio;
};

// The container table as the conversion catalogue documents it, codecs by FFmpeg's names.
const ContainerRow kContainers[] = {
    {"mov", "mpeg4, h264", "aac, mp3, mp2"},
    {"mp4", "mpeg4, h264, mpeg2video, mpeg1video", "mp3, aac, ac3, mp2"},
    {"mkv", "mpeg4, h264, wmv2, wmv1, mpeg1video, mpeg2video, flv1, flashsv", "mp3, aac, ac3, mp2"},
    {"mpeg", "mpeg2video, mpeg1video", "mp3, mp2"},
    {"3gp", "mpeg4, h264", "aac"},
    {"avi", "mpeg4, h264, wmv2, wmv1, mpeg2video, mpeg1video, flv1, flashsv",
     "mp3, aac, ac3, mp2, wmav2, wmav1"},
    {"3g2", "mpeg4, h264", "aac"},
    {"vob", "mpeg2video, mpeg1video, mpeg4", "mp3, mp2"},
    {"wmv", "wmv2, wmv1, mpeg4, h264, mpeg2video, mpeg1video, flv1, flashsv",
     "mp3, aac, ac3, mp2, wmav2, wmav1"},
    {"flv", "flv1, h264", "mp3, aac, ac3, mp2"},
    {"asf", "wmv2, wmv1, mpeg4, h264, mpeg2video, mpeg1video, flv1, flashsv",
     "mp3, aac, ac3, mp2, wmav2, wmav1"},
    {"mp3", "", "mp3, mp2"},
    {"m4a", "", "aac, ac3"},
    {"ogg", "", "flac"},
    {"wav", "", "mp3, aac, ac3, mp2, wmav2, wmav1, adpcm_ima_wav"},
    {"flac", "", "flac"},
    {"wma", "", "wmav2, wmav1"},
    {"aiff", "", "pcm_s16be, pcm_s16le"},
    {"caf", "", "pcm_s16be, pcm_s16le"},
    {"adx", "", "adpcm_adx"},
    {"ac3", "", "ac3"},
    {"aac", "", "aac"},
};

// Turns ids back into FFmpeg's names with avcodec_get_name, so the ids can be compared as text
// against the same rows as the names.
std::vector<const char *> namesOf(const std::vector<int32_t> &ids) {
    std::vector<const char *> names;
    for (int32_t id : ids) {
        names.push_back(avcodec_get_name(static_cast<AVCodecID>(id)));
    }
    return names;
}

TEST(MCContainer, RecordsHoldTheContainerTable) {
    const MCContainer *containers = nullptr;
    // The 22 is the row count of kContainers, eleven with video and eleven audio-only; record i
    // must match row i, so the order of the records is checked too.
    ASSERT_EQ(mc_get_containers(&containers), 22);
    ASSERT_NE(containers, nullptr);
    for (size_t i = 0; i < std::size(kContainers); ++i) {
        const ContainerRow &row = kContainers[i];
        const MCContainer &c = containers[i];
        SCOPED_TRACE(row.extension);
        EXPECT_STREQ(c.extension, row.extension);
        EXPECT_EQ(joined(c.videoNames), row.video);
        EXPECT_EQ(joined(c.audioNames), row.audio);
        // The ids are the codecs of those names, not only labelled so.
        EXPECT_EQ(joined(namesOf(c.videoIds)), row.video);
        EXPECT_EQ(joined(namesOf(c.audioIds)), row.audio);
        // Each count must equal the length of its id list.
        EXPECT_EQ(c.videoCount, static_cast<int32_t>(c.videoIds.size()));
        EXPECT_EQ(c.audioCount, static_cast<int32_t>(c.audioIds.size()));
    }

    // A second call hands back the same array, and a null out-pointer still returns the count.
    const MCContainer *again = nullptr;
    EXPECT_EQ(mc_get_containers(&again), 22);
    EXPECT_EQ(again, containers) << "built once and kept";
    EXPECT_EQ(mc_get_containers(nullptr), 22);
}

struct EncoderRow {
    const char *codec;  // FFmpeg's name, or "copy" for stream copy
    const char *encoder;
};

// The adpcm_ima_wav encoder appears twice, under wavpack and under adpcm_ima_wav, so looking that
// name up yields the earlier row's id, as checked further down.
const EncoderRow kEncoders[] = {
    {"none", "none"},
    {"copy", "copy"},
    {"h264", "libx264"},
    {"mpeg4", "mpeg4"},
    {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"},
    {"flv1", "flv"},
    {"flashsv", "flashsv"},
    {"wmv2", "wmv2"},
    {"wmv1", "wmv1"},
    {"mp3", "libmp3lame"},
    {"aac", "libfaac"},
    {"ac3", "ac3"},
    {"wavpack", "adpcm_ima_wav"},
    {"flac", "flac"},
    {"wmav1", "wmav1"},
    {"wmav2", "wmav2"},
    {"mp2", "mp2"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
    {"pcm_s16be", "pcm_s16be"},
    {"pcm_s16le", "pcm_s16le"},
    {"adpcm_adx", "adpcm_adx"},
};

// "copy" is no FFmpeg codec, so it maps to MC_CODEC_ID_COPY; "none" goes through idNamed to
// AV_CODEC_ID_NONE.
int32_t encoderTableId(const char *codec) {
    return std::strcmp(codec, "copy") == 0 ? MC_CODEC_ID_COPY : idNamed(codec);
}

TEST(MCContainer, EncoderNamesAndIdsFollowTheEncoderTable) {
    for (const EncoderRow &row : kEncoders) {
        const int32_t id = encoderTableId(row.codec);
        EXPECT_STREQ(mc_encoder_name(id), row.encoder) << row.codec;

        // The first row of the name answers, whatever the case of the name.
        int32_t first = 0;
        // Finds the earliest row with the same encoder; for adpcm_ima_wav that is wavpack's row,
        // so both rows expect wavpack's id, whether the name is given in lower or upper case.
        for (const EncoderRow &other : kEncoders) {
            if (std::strcmp(other.encoder, row.encoder) == 0) {
                first = encoderTableId(other.codec);
                break;
            }
        }
        std::string upper = row.encoder;
        for (char &c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(mc_encoder_id(row.encoder), first) << row.encoder;
        EXPECT_EQ(mc_encoder_id(upper.c_str()), first) << upper;
    }
    EXPECT_EQ(mc_encoder_id("adpcm_ima_wav"), idNamed("wavpack"));
    EXPECT_EQ(mc_encoder_id("copy"), MC_CODEC_ID_COPY);

    // An id absent from the table, or a negative one, names no encoder. An encoder name that is
    // null, empty, unknown or has a trailing space gives 0, so only letter case is forgiven.
    EXPECT_STREQ(mc_encoder_name(idNamed("hevc")), "none");
    EXPECT_STREQ(mc_encoder_name(-1), "none");
    for (const char *unknown : {static_cast<const char *>(nullptr), "", "libx265", "libx264 "}) {
        EXPECT_EQ(mc_encoder_id(unknown), 0) << (unknown ? unknown : "(null)");
    }
}

TEST(MCContainer, BestExtensionForAnInputCodec) {
    struct Case {
        const char *codec;
        bool video;
        const char *except;
        const char *extension;
    };
    // Traced on kContainers: h264 first appears in mov, and with mov excepted (in any case) in
    // mp4; flashsv is first in mkv, then in avi. An empty exception excludes nothing. Audio
    // searches the audio-only rows first, so aac gives m4a before mov; with m4a excepted, wav is
    // the next row listing aac, ahead of the aac row.
    const Case table[] = {
        // Video: the first container listing the codec.
        {"h264", true, nullptr, "mov"},
        {"h264", true, "mov", "mp4"},
        {"h264", true, "MoV", "mp4"},
        {"mpeg4", true, "mov", "mp4"},
        {"mpeg2video", true, nullptr, "mp4"},
        {"flv1", true, nullptr, "mkv"},
        {"flashsv", true, "MKV", "avi"},
        {"wmv2", true, "", "mkv"},
        // Video codec in no container: the first video container, unless excepted.
        {"hevc", true, nullptr, "mov"},
        {"aac", true, nullptr, "mov"},
        {"hevc", true, "mov", "mov"},
        // Audio: containers without video first.
        {"aac", false, nullptr, "m4a"},
        {"aac", false, "m4a", "wav"},
        {"wmav2", false, nullptr, "wav"},
        {"flac", false, nullptr, "ogg"},
        {"flac", false, "OGG", "flac"},
        {"pcm_s16le", false, nullptr, "aiff"},
        {"pcm_s16be", false, "aiff", "caf"},
        {"ac3", false, nullptr, "m4a"},
        {"mp2", false, nullptr, "mp3"},
        {"adpcm_adx", false, nullptr, "adx"},
        // Audio codec in no container: the first audio-only container, unless excepted.
        {"opus", false, nullptr, "mp3"},
        {"h264", false, nullptr, "mp3"},
        {"opus", false, "mp3", "mov"},
    };
    // Each case must agree between mc_best_extension and the matching video or audio variant.
    for (const Case &c : table) {
        const int32_t id = idNamed(c.codec);
        EXPECT_STREQ(mc_best_extension(id, c.video, c.except), c.extension)
            << c.codec << (c.video ? " video" : " audio") << " except "
            << (c.except ? c.except : "(none)");
        EXPECT_STREQ(
            c.video ? mc_best_video_extension(id, c.except) : mc_best_audio_extension(id, c.except),
            c.extension);
    }
}

TEST(MCContainer, BestEncoderForAnExtension) {
    struct Case {
        const char *extension;
        const char *refer;
        bool video;
        const char *encoder;  // codec name
    };
    // A referenced codec that the container lists is kept; otherwise the container's first codec
    // of that kind answers. A container with none of that kind, or an extension not in the table,
    // gives the none id. Extensions match regardless of case, but not with extra spaces.
    const Case table[] = {
        {"MP4", "mpeg2video", true, "mpeg2video"},
        {"mp4", "wmv2", true, "mpeg4"},  // not listed: the container's first
        {"mp4", "aac", true, "mpeg4"},
        {"flv", "h264", true, "h264"},
        {"Wmv", "none", true, "wmv2"},
        {"mp3", "mp3", true, "none"},  // no video codecs
        {"mp3", "mp2", false, "mp2"},
        {"mp3", "aac", false, "mp3"},
        {"WAV", "adpcm_ima_wav", false, "adpcm_ima_wav"},
        {"mov", "mp3", false, "mp3"},
        {"mkv ", "h264", true, "none"},
        {"", "h264", true, "none"},
        {"webm", "vp9", true, "none"},
    };
    for (const Case &c : table) {
        const int32_t refer = idNamed(c.refer);
        EXPECT_EQ(mc_best_encoder_id(c.extension, refer, c.video), idNamed(c.encoder))
            << c.extension << " " << c.refer;
        EXPECT_EQ(c.video ? mc_best_video_encoder_id(c.extension, refer)
                          : mc_best_audio_encoder_id(c.extension, refer),
                  idNamed(c.encoder));
    }
    // A null extension gives 0 from both variants.
    EXPECT_EQ(mc_best_video_encoder_id(nullptr, idNamed("h264")), 0);
    EXPECT_EQ(mc_best_audio_encoder_id(nullptr, idNamed("aac")), 0);
}

}  // namespace
