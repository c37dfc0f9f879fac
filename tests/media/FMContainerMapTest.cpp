/*
 * Tests the shared container map and the choices built on it. It checks which extensions carry
 * video and which only audio, and the codec entries each one lists. It covers the width,
 * sample-rate and bit-rate tables, the optional and best output extensions, encoder ids and names,
 * and sizes and rates offered next to a reference. The shared instance is returned by reference
 * and is already filled; a map made directly stays empty until initAll fills it with the same
 * tables. Codec ids come from FFmpeg names through idNamed, and extension arguments match without
 * regard to case.
 */
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/FMContainerMap.h"
#include "tests/media/MapsTestSupport.h"

namespace {

using codec_names::idNamed;

// Keeps the order of the names, so that ordered id lists can be compared.
QList<int32_t> idList(const std::vector<std::string> &names) {
    QList<int32_t> ids;
    for (const std::string &name : names) {
        ids.append(idNamed(name));
    }
    return ids;
}

// Turns the keys into a set, so the comparison ignores order.
QSet<QString> keySet(const QVariantMap &map) {
    const QStringList keys = map.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Eleven video extensions; with the eleven audio-only ones below, that makes the 22 that a null
// exception leaves in the optional list.
const QStringList kVideoExtensions = {"mov", "mp4", "mkv", "mpeg", "3gp", "avi",
                                      "3g2", "vob", "wmv", "flv",  "asf"};
const QStringList kAudioOnlyExtensions = {"mp3",  "m4a", "ogg", "wav", "flac", "wma",
                                          "aiff", "caf", "adx", "ac3", "aac"};

TEST(FMContainerMap, CodecMapsSplitTheContainersByKind) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    EXPECT_EQ(keySet(map.videoCMap()),
              QSet<QString>(kVideoExtensions.begin(), kVideoExtensions.end()));
    EXPECT_EQ(keySet(map.audioOnlyCMap()),
              QSet<QString>(kAudioOnlyExtensions.begin(), kAudioOnlyExtensions.end()));
    // The audio map spans both groups: a video container also lists its audio codecs.
    EXPECT_EQ(keySet(map.audioCMap()), keySet(map.videoCMap()) + keySet(map.audioOnlyCMap()));

    // Entries keep the table's order and pair each id with its FFmpeg name.
    const QVariantList vob = map.videoCMap().value(QStringLiteral("vob")).toList();
    ASSERT_EQ(vob.size(), 3);
    const char *vobNames[] = {"mpeg2video", "mpeg1video", "mpeg4"};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap entry = vob[i].toMap();
        // Each entry holds exactly two keys, the id and the FFmpeg name.
        EXPECT_EQ(entry.size(), 2);
        EXPECT_EQ(entry.value(QStringLiteral("kMCMCodecIDKey")).toInt(), idNamed(vobNames[i]));
        EXPECT_EQ(entry.value(QStringLiteral("kMCMCodecNameKey")).toString(),
                  QString::fromLatin1(vobNames[i]));
    }
    EXPECT_EQ(map.audioCMap().value(QStringLiteral("mov")).toList().size(), 3);
    EXPECT_EQ(map.audioOnlyCMap().value(QStringLiteral("wav")).toList().size(), 7);

    // Every call hands back the same object.
    EXPECT_EQ(&FMContainerMap::sharedInstance(), &map);
}

TEST(FMContainerMap, ListsOnOffer) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    EXPECT_EQ(map.widths(), QList<int32_t>({1080, 720, 576, 480, 360, 240}));
    EXPECT_EQ(map.sampleRates(), QList<int32_t>({5644800, 2822400, 352800, 282240, 192000, 176400,
                                                 96000, 88200, 50400, 50000, 48000, 47250, 44100,
                                                 44056, 32000, 22050, 16000, 11025, 8000}));
    EXPECT_EQ(map.audioBiteRates(),
              QList<int32_t>({320, 256, 224, 192, 160, 144, 128, 112, 96, 80, 64, 56, 48, 40, 32}));

    // A map built here starts with empty tables; initAll reports success and fills them to match
    // the shared one.
    FMContainerMap own;
    EXPECT_TRUE(own.videoCMap().isEmpty());
    EXPECT_TRUE(own.widths().isEmpty());
    EXPECT_TRUE(own.initAll());
    EXPECT_EQ(own.audioCMap(), map.audioCMap());
    EXPECT_EQ(own.sampleRates(), map.sampleRates());
}

TEST(FMContainerMap, OptionalExtensionsLeaveOutTheExceptedOne) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    // Drops items equal to the excepted extension regardless of case. "mp4 " keeps its space and
    // stays, and a null exception removes nothing, not even the empty string.
    EXPECT_EQ(map.filterExtension(QStringLiteral("Mp4"), {"mp4", "mov", "MP4", "mkv", "mp4 "}),
              QStringList({"mov", "mkv", "mp4 "}));
    EXPECT_EQ(map.filterExtension(QString(), {"mov", ""}), QStringList({"mov", ""}));

    // 22 minus "mov" leaves 21: the 10 remaining video extensions come first, then the 11
    // audio-only ones.
    const QStringList all = map.getOptionalExtensionsExcept(QStringLiteral("MOV"));
    ASSERT_EQ(all.size(), 21);
    EXPECT_FALSE(all.contains(QStringLiteral("mov")));
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(kVideoExtensions.contains(all[i]), i < 10) << "video ones first: " << i;
    }
    EXPECT_EQ(map.getOptionalExtensionsExcept(QString()).size(), 22);
    // "mp3" is no video extension, so all 11 video ones stay; "avi" is, so 10 remain.
    EXPECT_EQ(map.getOptionalVideoExtensionsExcept(QStringLiteral("mp3")).size(), 11);
    EXPECT_EQ(map.getOptionalVideoExtensionsExcept(QStringLiteral("avi")).size(), 10);
    // "Flac" removes "flac" despite the case, leaving 10 of 11.
    const QStringList audio = map.getOptionalAudioExtensionsExcept(QStringLiteral("Flac"));
    EXPECT_EQ(audio.size(), 10);
    EXPECT_FALSE(audio.contains(QStringLiteral("flac")));
}

TEST(FMContainerMap, BestOutputAndEncoders) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    // With nothing excepted, h264 goes to mov and aac to m4a. Excepting those (case ignored) moves
    // them to mp4 and wav.
    EXPECT_EQ(map.getBestVideoOutputExtensionByInputCoderId(idNamed("h264"), QString()),
              QStringLiteral("mov"));
    EXPECT_EQ(map.getBestVideoOutputExtensionByInputCoderId(idNamed("h264"), "Mov"),
              QStringLiteral("mp4"));
    EXPECT_EQ(map.getBestAudioOutputExtensionByInputCoderId(idNamed("aac"), QString()),
              QStringLiteral("m4a"));
    EXPECT_EQ(map.getBestAudioOutputExtensionByInputCoderId(idNamed("aac"), "m4a"),
              QStringLiteral("wav"));

    // The list keeps the table's order; an audio-only extension offers no video encoders.
    EXPECT_EQ(
        map.getOptionalVideoEncoderIdsByExtension("avi", 0),
        idList({"mpeg4", "h264", "wmv2", "wmv1", "mpeg2video", "mpeg1video", "flv1", "flashsv"}));
    EXPECT_TRUE(map.getOptionalVideoEncoderIdsByExtension("mp3", 0).isEmpty());
    EXPECT_EQ(map.getOptionalAudioEncoderIdsByExtension("mp3", 0), idList({"mp3", "mp2"}));
    // Video ids come first, then audio ids; an unknown container gives an empty list.
    EXPECT_EQ(map.getOptionalEncoderIdsByExtension("mov", idNamed("h264")),
              idList({"mpeg4", "h264", "aac", "mp3", "mp2"}));
    EXPECT_TRUE(map.getOptionalEncoderIdsByExtension("webm", 0).isEmpty());

    // An id the extension lists comes back unchanged, with case ignored. For an id it does not
    // list, mp4 gives mpeg4 and caf gives pcm_s16be. An audio-only or null extension gives 0.
    EXPECT_EQ(map.getBestVEncoderIdByExt("MP4", idNamed("mpeg2video")), idNamed("mpeg2video"));
    EXPECT_EQ(map.getBestVEncoderIdByExt("mp4", idNamed("wmv2")), idNamed("mpeg4"));
    EXPECT_EQ(map.getBestVEncoderIdByExt("mp3", idNamed("mp3")), 0);
    EXPECT_EQ(map.getBestVEncoderIdByExt(QString(), idNamed("h264")), 0);
    EXPECT_EQ(map.getBestAEncoderIdByExt("caf", idNamed("pcm_s16le")), idNamed("pcm_s16le"));
    EXPECT_EQ(map.getBestAEncoderIdByExt("caf", idNamed("aac")), idNamed("pcm_s16be"));

    EXPECT_EQ(map.getEncoderNameByCoderId(idNamed("mp3")), QStringLiteral("libmp3lame"));
    // Each id gives one name in the same order: -119 gives "copy", while hevc and 0 both give
    // "none".
    EXPECT_EQ(map.getEncoderNamesByCoderIds({idNamed("h264"), -119, idNamed("hevc"), 0}),
              QStringList({"libx264", "copy", "none", "none"}));
    EXPECT_TRUE(map.getEncoderNamesByCoderIds({}).isEmpty());
    // Name lookup ignores case. A null or unmapped name gives 0.
    EXPECT_EQ(map.getEncoderIdByCoderName("LibFAAC"), idNamed("aac"));
    EXPECT_EQ(map.getEncoderIdByCoderName("adpcm_ima_wav"), idNamed("wavpack"));
    EXPECT_EQ(map.getEncoderIdByCoderName(QString()), 0);
    EXPECT_EQ(map.getEncoderIdByCoderName("libx265"), 0);
}

TEST(FMContainerMap, ValidCodecsOfAnExtension) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    struct Case {
        const char *codec;
        const char *extension;
        bool valid;
    };
    // Each codec is checked against the extension's own entries, whether the container holds video
    // or only audio. An unknown container or the "none" codec is never valid.
    const Case table[] = {
        {"h264", "mov", true},    // video
        {"aac", "mov", true},     // audio of a video container
        {"flac", "ogg", true},    // audio only
        {"mp3", "m4a", false},    //
        {"h264", "mp3", false},   //
        {"h264", "webm", false},  // no such container
        {"none", "mov", false},   //
        {"adpcm_ima_wav", "wav", true},
    };
    for (const Case &c : table) {
        EXPECT_EQ(map.isValidCoderId(idNamed(c.codec), QString::fromLatin1(c.extension)), c.valid)
            << c.codec << " in " << c.extension;
    }

    // An explicit entry list: one id as an integer, one as numeric text that counts as the same
    // integer, one entry with only a name, and a null value.
    const QVariantList entries = {
        QVariantMap{{QStringLiteral("kMCMCodecIDKey"), 27}},
        QVariantMap{{QStringLiteral("kMCMCodecIDKey"), QStringLiteral("86018")}},  // as integers
        QVariantMap{{QStringLiteral("kMCMCodecNameKey"), QStringLiteral("mp3")}},
        QVariant(),
    };
    // With a null extension the given list decides: 27 and 86018 match, and 86017 does not.
    EXPECT_TRUE(map.isValidCoderId(27, QString(), entries));
    EXPECT_TRUE(map.isValidCoderId(86018, QString(), entries));
    EXPECT_FALSE(map.isValidCoderId(86017, QString(), entries));
    // An empty list with "mov" gives false for 27.
    EXPECT_FALSE(map.isValidCoderId(27, QStringLiteral("mov"), QVariantList()));
}

TEST(FMContainerMap, SizesNextToAReference) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    struct Case {
        int32_t width;
        int32_t height;
        QStringList widths;
        QStringList heights;
        QStringList sizes;
    };
    // Each list starts with the reference itself, then every listed width below it. Heights are
    // scaled by the reference's aspect and truncated, and in the sizes an odd height is raised by
    // one. For 1280x720 the aspect is 0.5625, so width 720 gives 405 among the heights and 406 in
    // the sizes.
    const Case table[] = {
        // Between listed widths; 1080 x 0.5625 = 607.5 is made even only in the sizes.
        {1280,
         720,
         {"1280", "1080", "720", "576", "480", "360", "240"},
         {"720", "607", "405", "324", "270", "202", "135"},
         {"1280x720", "1080x608", "720x406", "576x324", "480x270", "360x202", "240x136"}},
        // Above the largest: every listed width.
        {1920,
         1080,
         {"1920", "1080", "720", "576", "480", "360", "240"},
         {"1080", "607", "405", "324", "270", "202", "135"},
         {"1920x1080", "1080x608", "720x406", "576x324", "480x270", "360x202", "240x136"}},
        // Exactly the largest: it is not listed again; a height equal to the reference neither.
        {1080,
         1920,
         {"1080", "720", "576", "480", "360", "240"},
         {"1920", "1280", "1024", "853", "640", "426"},
         {"1080x1920", "720x1280", "576x1024", "480x854", "360x640", "240x426"}},
        // Exactly the smallest, and below it: only the reference.
        {240, 100, {"240"}, {"100"}, {"240x100"}},
        {200, 100, {"200"}, {"100"}, {"200x100"}},
        // Single precision: 525 / 250 x 240 is 503.99..., truncated to 503, then made even.
        {250, 525, {"250", "240"}, {"525", "503"}, {"250x525", "240x504"}},
        // No aspect from a zero width; no 32-bit height from a huge one.
        {0, 720, {"0"}, {"720"}, {"0x720"}},
        {1, 2000000000, {"1"}, {"2000000000"}, {"1x2000000000"}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(map.getOptionalWidthsReferWidth(c.width, c.height), c.widths);
        EXPECT_EQ(map.getOptionalHeightsReferWidth(c.width, c.height), c.heights);
        EXPECT_EQ(map.getOptionalSizesReferWidth(c.width, c.height), c.sizes);
        // The best width and height are always the reference's own.
        EXPECT_EQ(map.getBestWidthReferWidth(c.width, c.height), QString::number(c.width));
        EXPECT_EQ(map.getBestHeightReferWidth(c.width, c.height), QString::number(c.height));
    }

    // Scales the reference height to the target width and makes it even: 1080 × 720 / 1280 = 607.5
    // gives 608. A target above the reference, such as 3840, scales up too.
    EXPECT_EQ(map.getHeightByWidth(1080, 1280, 720), QStringLiteral("608"));
    EXPECT_EQ(map.getHeightByWidth(576, 1280, 720), QStringLiteral("324"));
    EXPECT_EQ(map.getHeightByWidth(240, 250, 525), QStringLiteral("504"));
    EXPECT_EQ(map.getHeightByWidth(3840, 1920, 1080), QStringLiteral("2160"));
    // A zero reference width, or a result beyond 32 bits (1080 × 2000000000 / 1), gives a null
    // string.
    EXPECT_TRUE(map.getHeightByWidth(240, 0, 720).isNull());
    EXPECT_TRUE(map.getHeightByWidth(1080, 1, 2000000000).isNull());
}

TEST(FMContainerMap, RatesNextToAReference) {
    const FMContainerMap &map = FMContainerMap::sharedInstance();
    // The reference comes first, then each listed rate below it. 44100 is not repeated, and a
    // reference at or below 8000 gives only itself.
    EXPECT_EQ(map.getOptionalSampleRatesReferRate(44100),
              QStringList({"44100", "44056", "32000", "22050", "16000", "11025", "8000"}));
    EXPECT_EQ(map.getOptionalSampleRatesReferRate(8000), QStringList({"8000"}));
    EXPECT_EQ(map.getOptionalSampleRatesReferRate(7999), QStringList({"7999"}));
    // Above the top rate the list is the reference plus all 19 listed rates, 20 in all.
    const QStringList above = map.getOptionalSampleRatesReferRate(6000000);
    ASSERT_EQ(above.size(), 20);
    EXPECT_EQ(above.front(), QStringLiteral("6000000"));
    EXPECT_EQ(above[1], QStringLiteral("5644800"));
    EXPECT_EQ(above.back(), QStringLiteral("8000"));
    EXPECT_EQ(map.getBestSampleRateReferRate(48000), QStringLiteral("48000"));

    // Bit rates are all offered, above the reference too.
    const QStringList bitRates = {"128", "320", "256", "224", "192", "160", "144", "128",
                                  "112", "96",  "80",  "64",  "56",  "48",  "40",  "32"};
    // The reference comes first, then all 15 listed bit rates whatever the reference, so 128
    // appears twice and a reference of 1 still gives 16.
    EXPECT_EQ(map.getOptionalAudioBitRatesReferRate(128), bitRates);
    EXPECT_EQ(map.getOptionalAudioBitRatesReferRate(1).size(), 16);
    EXPECT_EQ(map.getBestAudioBitRateReferRate(128), QStringLiteral("128"));
}

}  // namespace
