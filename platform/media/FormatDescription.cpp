/*
 * Maps an FFmpeg codec id to the four-character code a format description carries. Any id in the
 * PCM block answers the linear PCM code, and the rest are looked up in a fixed table. An id in
 * neither gets 0.
 */
#include "platform/media/FormatDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

struct CodeRow {
    AVCodecID codecID;
    FourCharCode code;
};

// The table is searched front to back, so an id listed twice would answer its first row. An id
// missing here maps to 0, which callers store as "no subtype".
const CodeRow kCodeRows[] = {
    {AV_CODEC_ID_H264, fourCharCode("avc1")},       {AV_CODEC_ID_HEVC, fourCharCode("hvc1")},
    {AV_CODEC_ID_MPEG4, fourCharCode("mp4v")},      {AV_CODEC_ID_H263, fourCharCode("h263")},
    {AV_CODEC_ID_MPEG1VIDEO, fourCharCode("mp1v")}, {AV_CODEC_ID_MPEG2VIDEO, fourCharCode("mp2v")},
    {AV_CODEC_ID_MJPEG, fourCharCode("jpeg")},      {AV_CODEC_ID_PNG, fourCharCode("png ")},
    {AV_CODEC_ID_VP9, fourCharCode("vp09")},        {AV_CODEC_ID_AV1, fourCharCode("av01")},
    {AV_CODEC_ID_AAC, fourCharCode("aac ")},        {AV_CODEC_ID_MP1, fourCharCode(".mp1")},
    {AV_CODEC_ID_MP2, fourCharCode(".mp2")},        {AV_CODEC_ID_MP3, fourCharCode(".mp3")},
    {AV_CODEC_ID_AC3, fourCharCode("ac-3")},        {AV_CODEC_ID_EAC3, fourCharCode("ec-3")},
    {AV_CODEC_ID_ALAC, fourCharCode("alac")},       {AV_CODEC_ID_FLAC, fourCharCode("flac")},
    {AV_CODEC_ID_OPUS, fourCharCode("opus")},       {AV_CODEC_ID_AMR_NB, fourCharCode("samr")},
};

}  // namespace

FourCharCode fourCharCodeForCodecID(int codecID) {
    // Every PCM layout (FFmpeg numbers them in one block) is linear PCM.
    if (codecID >= AV_CODEC_ID_FIRST_AUDIO && codecID < AV_CODEC_ID_ADPCM_IMA_QT) {
        return fourCharCode("lpcm");
    }
    for (const CodeRow &row : kCodeRows) {
        if (row.codecID == codecID) {
            return row.code;
        }
    }
    return 0;
}
