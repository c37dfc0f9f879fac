/*
 * Tests the mapping from four-character codes to FFmpeg codec ids, the names given back for ids,
 * and the extensions the player is taken to accept. Expected ids are looked up by FFmpeg name
 * through idNamed, so no test depends on numeric ids. A code that differs in case, byte order or a
 * trailing space maps to 0. Id 0 is named "none" and any other unknown id "unknown_codec". The
 * extension check ignores case but not a leading dot or a trailing space.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "media/FMAppleFFmpegMap.h"
#include "tests/media/MapsTestSupport.h"

namespace {

using codec_names::idNamed;

// The first character in the highest byte.
uint32_t fourCC(const std::string &code) {
    // A code of the wrong length is reported but still packed.
    EXPECT_EQ(code.size(), 4u) << code;
    uint32_t value = 0;
    for (unsigned char c : code) {
        value = value << 8 | c;
    }
    return value;
}

TEST(FMAppleFFmpegMap, EveryFourCharacterCodeMapsToItsCodec) {
    const std::pair<std::string, std::string> table[] = {
        {".mp1", "mp1"},       {".mp2", "mp2"},        {".mp3", "mp3"},  {"aac ", "aac"},
        {"ac-3", "ac3"},       {"alac", "alac"},       {"avc1", "h264"}, {"h263", "h263"},
        {"lpcm", "pcm_s16le"}, {"mp2v", "mpeg2video"},
    };
    for (const auto &[code, name] : table) {
        const int32_t id = FMAppleFFmpegMap::A2FCodecID(fourCC(code));
        EXPECT_EQ(id, idNamed(name)) << code;
        // The id's own FFmpeg name must match too, not only the id looked up.
        EXPECT_STREQ(avcodec_get_name(static_cast<AVCodecID>(id)), name.c_str()) << code;
    }
}

TEST(FMAppleFFmpegMap, OtherCodesMapToNone) {
    const uint32_t others[] = {
        fourCC("AVC1"),                   // the exact value counts, not the letters
        fourCC("1cva"),                   // "avc1" read in the other byte order
        fourCC(std::string("aac\0", 4)),  // "aac " needs its space
        fourCC("hvc1"),
        0,
        UINT32_MAX,
    };
    for (uint32_t code : others) {
        EXPECT_EQ(FMAppleFFmpegMap::A2FCodecID(code), 0) << std::hex << code;
    }
}

TEST(FMAppleFFmpegMap, CodecNamesAreFFmpegsOwn) {
    EXPECT_EQ(FMAppleFFmpegMap::FCodecNameForID(idNamed("h264")), QStringLiteral("h264"));
    EXPECT_EQ(FMAppleFFmpegMap::FCodecNameForID(idNamed("pcm_s16le")), QStringLiteral("pcm_s16le"));
    EXPECT_EQ(FMAppleFFmpegMap::FCodecNameForID(0), QStringLiteral("none"));
    // Negative ids, ids past the table and both 32-bit limits all give the same fallback name.
    for (int32_t unknown : {-119, -1, 999999, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(FMAppleFFmpegMap::FCodecNameForID(unknown), QStringLiteral("unknown_codec"))
            << unknown;
    }
}

TEST(FMAppleFFmpegMap, PlayerCompatibleExtensions) {
    // Compared as a list, so the order must match exactly.
    EXPECT_EQ(FMAppleFFmpegMap::applePlayerCompatibleExtensions(),
              QStringList({"mp4", "m4v", "3gp", "3gpp", "3g2", "3gpp2", "mov", "qt", "mp3", "m4a",
                           "aac", "caf", "aiff"}));

    const std::pair<QString, bool> table[] = {
        {QStringLiteral("MOV"), true},   {QStringLiteral("Mp4"), true},
        {QStringLiteral("3gpp2"), true}, {QStringLiteral("aiff"), true},
        {QStringLiteral("mkv"), false},  {QStringLiteral("aif"), false},
        {QStringLiteral(".mov"), false}, {QStringLiteral("mov "), false},
        {QStringLiteral(""), false},     {QString(), false},
    };
    for (const auto &[extension, compatible] : table) {
        EXPECT_EQ(FMAppleFFmpegMap::isApplePlayerCompatibleExtension(extension), compatible)
            << qPrintable(extension);
    }
}

}  // namespace
