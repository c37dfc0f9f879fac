/*
 * Maps QuickTime four-character codes to FFmpeg codec ids through a fixed table searched in order,
 * turns an id back into a name by walking FFmpeg's codec descriptors, and checks file extensions
 * against a fixed list of 13 built once on first use.
 */
#include "media/FMAppleFFmpegMap.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Packs the first character into the highest byte: "avc1" becomes 0x61766331, the value the header
// expects callers to pass.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

struct CodeRow {
    uint32_t code;
    AVCodecID codecId;
};

const CodeRow kCodeRows[] = {
    {fourCC(".mp1"), AV_CODEC_ID_MP1},
    {fourCC(".mp2"), AV_CODEC_ID_MP2},
    {fourCC(".mp3"), AV_CODEC_ID_MP3},
    {fourCC("aac "), AV_CODEC_ID_AAC},
    {fourCC("ac-3"), AV_CODEC_ID_AC3},
    {fourCC("alac"), AV_CODEC_ID_ALAC},
    {fourCC("avc1"), AV_CODEC_ID_H264},
    {fourCC("h263"), AV_CODEC_ID_H263},
    // Linear PCM of any sample layout.
    {fourCC("lpcm"), AV_CODEC_ID_PCM_S16LE},
    {fourCC("mp2v"), AV_CODEC_ID_MPEG2VIDEO},
};

}  // namespace

int32_t FMAppleFFmpegMap::A2FCodecID(uint32_t code) {
    // A linear scan that returns the first row whose code matches exactly; no case folding or
    // padding is done.
    for (const CodeRow &row : kCodeRows) {
        if (row.code == code) {
            return row.codecId;
        }
    }
    return AV_CODEC_ID_NONE;
}

QString FMAppleFFmpegMap::FCodecNameForID(int32_t codecId) {
    if (codecId == AV_CODEC_ID_NONE) {
        return QStringLiteral("none");
    }
    // Looked up among FFmpeg's descriptors rather than by casting any integer to AVCodecID:
    // avcodec_get_name would log a warning for an unknown id, and most integers are no
    // AVCodecID value at all.
    const AVCodecDescriptor *descriptor = nullptr;
    // Starting from nullptr, avcodec_descriptor_next walks every descriptor in turn and returns
    // null after the last, which ends the loop.
    while ((descriptor = avcodec_descriptor_next(descriptor))) {
        if (descriptor->id == codecId) {
            return QString::fromLatin1(descriptor->name);
        }
    }
    return QStringLiteral("unknown_codec");
}

QStringList FMAppleFFmpegMap::applePlayerCompatibleExtensions() {
    // A function-local static, so the list is built once, on the first call, and every later call
    // returns a copy of it.
    static const QStringList extensions = {
        QStringLiteral("mp4"),  QStringLiteral("m4v"), QStringLiteral("3gp"),
        QStringLiteral("3gpp"), QStringLiteral("3g2"), QStringLiteral("3gpp2"),
        QStringLiteral("mov"),  QStringLiteral("qt"),  QStringLiteral("mp3"),
        QStringLiteral("m4a"),  QStringLiteral("aac"), QStringLiteral("caf"),
        QStringLiteral("aiff"),
    };
    return extensions;
}

bool FMAppleFFmpegMap::isApplePlayerCompatibleExtension(const QString &extension) {
    if (extension.isNull()) {
        return false;
    }
    // No leading dot is stripped, so "MP4" matches but ".mp4" does not.
    return applePlayerCompatibleExtensions().contains(extension.toLower());
}
