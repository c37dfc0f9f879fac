// The asset records as JSON: round trips of each record and of records inside records, and the
// reading and writing rules they share.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <limits>
#include <thread>
#include <vector>

#include "media/VAssetExtraInfo.h"
#include "media/VAssetMetadata.h"
#include "platform/qt/json/JSONKeyMapper.h"

namespace {

// A record that holds metadata records in a list, as the backend's conversion record does.
class MediaListHolder : public VJSONModel {
    // Q_GADGET and the Q_PROPERTY lines declare command and medias. Both are optional, so a
    // missing key stays unset instead of becoming an empty string or an empty list.
    Q_GADGET
    PIVORA_JSON_MODEL(MediaListHolder)
    Q_PROPERTY(std::optional<QString> command MEMBER command)
    Q_PROPERTY(std::optional<QList<VAssetMetadata>> medias MEMBER medias)

public:
    // The defaulted equality compares both optionals member by member, and expectRoundTrips relies
    // on it to compare a record read back with the one written.
    bool operator==(const MediaListHolder &) const = default;
    std::optional<QString> command;
    std::optional<QList<VAssetMetadata>> medias;
};

}  // namespace

PIVORA_JSON_MODEL_REGISTER(MediaListHolder)

namespace {

// Every field of the track gets a fixed value and only the size varies, so two tracks from this
// helper differ only by width and height. The fps of 29.97 checks that a fractional double
// survives, and the rotation of 90 checks a non-zero integer.
VAssetVideoTrack videoTrack(int width, int height) {
    VAssetVideoTrack track;
    track.setCodecName(QStringLiteral("h264"));
    track.setCodecId(27);
    track.setBitrate(2'000'000);
    track.setSize(900'000);
    track.setWidth(width);
    track.setHeight(height);
    track.setFps(29.97);
    track.setRotation(90);
    return track;
}

// Only the channel count varies, so audioTrack(6) and audioTrack(1) differ by that field alone,
// which FirstTracks uses to tell them apart.
VAssetAudioTrack audioTrack(int channels) {
    VAssetAudioTrack track;
    track.setCodecName(QStringLiteral("aac"));
    track.setCodecId(86018);
    track.setBitrate(128'000);
    track.setSize(200'000);
    track.setSampleRate(44'100);
    track.setChannels(channels);
    return track;
}

// The values sit at the edges on purpose. The URL has a space, a '#' and accented letters that
// must be escaped, the persistent id is the qint64 minimum and the bitrate the maximum, the size
// of 18,000,000,000 does not fit in 32 bits, the time carries 42 ms, and the duration has 17
// significant digits.
VAssetMetadata metadata() {
    VAssetMetadata m;
    m.setUrl(QUrl::fromLocalFile(QStringLiteral("/home/me/Documents/Pivora/Clip #1 été.mov")));
    m.setPersistentId(std::numeric_limits<qint64>::min());
    m.setName(QStringLiteral("Clip #1 été.mov"));
    // An empty title is set, not left unset, so the round trip must tell "present but empty" from
    // "absent".
    m.setTitle(QString(""));
    m.setExtension(QStringLiteral("mov"));
    m.setCreateAt(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42), Qt::UTC));
    m.setBitrate(std::numeric_limits<qint64>::max());
    m.setSize(18'000'000'000ULL);
    m.setStartPosition(0.5);
    m.setDuration(12.345678901234567);
    m.setVideoTracks(QList<VAssetVideoTrack>{videoTrack(1280, 720), videoTrack(640, 480)});
    // An empty track list is likewise set, so it must come back as an empty list and not as an
    // absent member.
    m.setAudioTracks(QList<VAssetAudioTrack>{});
    return m;
}

// isConverted is left unset, yet it still appears among the snake_case keys checked below, because
// flags are always written.
VAssetExtraInfo extraInfo() {
    VAssetExtraInfo info;
    info.setIsImported(true);
    info.setIsPlayed(true);
    info.setPlaybackPosition(61.25);
    return info;
}

// The second item has only a name, so the nested list mixes a fully filled record with an almost
// empty one.
MediaListHolder holder() {
    MediaListHolder h;
    h.command = QStringLiteral("convert");
    VAssetMetadata bare;
    bare.setName(QStringLiteral("bare"));
    h.medias = QList<VAssetMetadata>{metadata(), bare};
    return h;
}

// The key mapping is switched through static JSONKeyMapper calls. TearDown puts property names
// back so that a test which switched to snake_case does not change the keys of the next test.
class VAssetRecordsTest : public ::testing::Test {
protected:
    void TearDown() override { JSONKeyMapper::usePropertyNames(); }
};

// The record goes through three paths, and each must give a record that compares equal:
// toDictionary/initWithDictionary, toJSONString/initWithString and encodeWithCoder/initWithCoder.
// An ASSERT failure returns only from this helper, so the calling test goes on with its next
// record.
template <class Record>
void expectRoundTrips(const Record &record) {
    // One error pointer is reused for both parses; on failure its description is printed.
    ErrorPtr error;
    const auto fromObject = Record::initWithDictionary(record.toDictionary(), &error);
    ASSERT_TRUE(fromObject) << error->description();
    EXPECT_EQ(*fromObject, record);
    const auto fromText = Record::initWithString(record.toJSONString(), &error);
    ASSERT_TRUE(fromText) << error->description();
    EXPECT_EQ(*fromText, record);
    QVariantMap coder;
    record.encodeWithCoder(coder);
    const auto fromArchive = Record::initWithCoder(coder);
    // initWithCoder takes no error pointer, so on failure the record's JSON text is printed
    // instead.
    ASSERT_TRUE(fromArchive) << record.toJSONString().toStdString();
    EXPECT_EQ(*fromArchive, record);
}

TEST_F(VAssetRecordsTest, EveryRecordRoundTripsUnderBothKeyMappings) {
    // Property names run first, then snake_case. The switch is made only once inside the loop, and
    // TearDown undoes it.
    for (const bool snake : {false, true}) {
        SCOPED_TRACE(snake ? "snake_case" : "property names");
        if (snake) {
            JSONKeyMapper::useSnakeCaseKeys();
        }
        expectRoundTrips(metadata());
        expectRoundTrips(videoTrack(1920, 1080));
        expectRoundTrips(audioTrack(2));
        expectRoundTrips(extraInfo());
        expectRoundTrips(holder());
        // Default records are included so that a record with every optional member absent also
        // round-trips under both mappings.
        expectRoundTrips(VAssetMetadata());
        expectRoundTrips(VAssetExtraInfo());
    }
}

// QJsonObject returns its keys sorted, which is why the expected lists are in alphabetical order
// and not in declaration order.
TEST_F(VAssetRecordsTest, MembersBearPropertyNamesUntilTheSwitchThenSnakeCase) {
    VAssetMetadata m = metadata();
    // An audio track is added so that the nested audio list has an item whose keys can be checked.
    m.setAudioTracks(QList<VAssetAudioTrack>{audioTrack(1)});
    const QJsonObject before = m.toDictionary();
    EXPECT_EQ(before.keys(), (QStringList{"audioTracks", "bitrate", "createAt", "duration",
                                          "extension", "name", "persistentId", "size",
                                          "startPosition", "title", "url", "videoTracks"}));
    EXPECT_EQ(before.value(QLatin1String("audioTracks")).toArray().at(0).toObject().keys(),
              (QStringList{"bitrate", "channels", "codecId", "codecName", "sampleRate", "size"}));

    // After the switch, the same record gives snake_case keys at the top level and inside the
    // nested tracks. One-word keys such as "bitrate" and "fps" are unchanged.
    JSONKeyMapper::useSnakeCaseKeys();
    const QJsonObject after = m.toDictionary();
    EXPECT_EQ(after.keys(), (QStringList{"audio_tracks", "bitrate", "create_at", "duration",
                                         "extension", "name", "persistent_id", "size",
                                         "start_position", "title", "url", "video_tracks"}));
    EXPECT_EQ(after.value(QLatin1String("video_tracks")).toArray().at(0).toObject().keys(),
              (QStringList{"bitrate", "codec_id", "codec_name", "fps", "height", "rotation", "size",
                           "width"}));
    // is_converted is listed although extraInfo() never sets it, because flags are written whether
    // or not they were set.
    EXPECT_EQ(extraInfo().toDictionary().keys(),
              (QStringList{"is_converted", "is_imported", "is_played", "playback_position"}));
    // The URL is written in its encoded form: the space becomes %20, '#' becomes %23 and each
    // accented letter becomes its UTF-8 bytes in percent form.
    EXPECT_EQ(after.value(QLatin1String("url")).toString(),
              QLatin1String("file:///home/me/Documents/Pivora/Clip%20%231%20%C3%A9t%C3%A9.mov"));
    // The date is written with milliseconds and a numeric +0000 offset for UTC.
    EXPECT_EQ(after.value(QLatin1String("create_at")).toString(),
              QLatin1String("2024-03-05T14:07:09.042+0000"));
    // The qint64 minimum must come back exactly through toInteger, not as a rounded double.
    EXPECT_EQ(after.value(QLatin1String("persistent_id")).toInteger(),
              std::numeric_limits<qint64>::min());
}

// An empty object gives a record equal to the default one and sets no error; every optional member
// stays unset.
TEST_F(VAssetRecordsTest, MissingMembersStayAbsentAndAbsentOnesAreNotWritten) {
    ErrorPtr error;
    const auto empty = VAssetMetadata::initWithDictionary(QJsonObject(), &error);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(error);
    EXPECT_EQ(*empty, VAssetMetadata());
    EXPECT_FALSE(empty->url() || empty->persistentId() || empty->name() || empty->createAt() ||
                 empty->videoTracks() || empty->audioTracks());

    // The text uses property names because TearDown restored them. A null title reads as absent,
    // the integer 3 reads as the double duration 3.0, and an empty object inside videoTracks
    // becomes a default track.
    const auto some = VAssetMetadata::initWithString(
        QStringLiteral(R"({"name":"a.mp4","duration":3,"title":null,"videoTracks":[{}]})"), &error);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->name(), QStringLiteral("a.mp4"));
    EXPECT_EQ(some->duration(), 3.0);
    EXPECT_FALSE(some->title());
    ASSERT_TRUE(some->videoTracks());
    EXPECT_EQ(some->videoTracks()->value(0), VAssetVideoTrack());

    // Numbers and flags always have a value; nothing else of a new record is written.
    EXPECT_EQ(QJsonDocument(VAssetMetadata().toDictionary()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"bitrate":0,"duration":0,"size":0,"startPosition":0})"));
    // A bare track writes only bitrate, codecId and size; codecName is optional and therefore left
    // out.
    EXPECT_EQ(QJsonDocument(VAssetTrack().toDictionary()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"bitrate":0,"codecId":0,"size":0})"));
}

TEST_F(VAssetRecordsTest, ABadTrackIsSkippedAndTheOthersKeepTheirOrder) {
    ErrorPtr error;
    const auto m = VAssetMetadata::initWithString(
        QStringLiteral(R"({"name":"x","videoTracks":[{"width":1},"bad",{"width":"wide"},)"
                       R"({"width":3},null,{"width":4.5},{"width":5}],)"
                       R"("audioTracks":[{"channels":1},{"sampleRate":-1},{"channels":2}]})"),
        &error);
    ASSERT_TRUE(m) << error->description();
    // Items dropped inside a record's own lists set no error; the record as a whole is still read.
    EXPECT_FALSE(error);
    ASSERT_TRUE(m->videoTracks());
    QList<int> widths;
    for (const VAssetVideoTrack &track : *m->videoTracks()) {
        widths.append(track.width());
    }
    EXPECT_EQ(widths, (QList<int>{1, 3, 5}));
    ASSERT_TRUE(m->audioTracks());
    ASSERT_EQ(m->audioTracks()->size(), 2);
    EXPECT_EQ(m->audioTracks()->at(1).channels(), 2);

    // A list of metadata records skips its bad items alike and reports the last one.
    const QList<VAssetMetadata> list = VAssetMetadata::arrayOfModelsFromDictionaries(
        QJsonDocument::fromJson(R"([{"name":"a"},{"size":"big"},{"name":"c"}])").array(), &error);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).name(), QStringLiteral("c"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kJSONModelTypeMismatch);
}

// The coder map keeps the record as JSON text under "json". Cutting off the last character makes
// the text unparsable, and initWithCoder then gives nothing.
TEST_F(VAssetRecordsTest, AnArchiveWhoseTextNoLongerParsesReadsBackAsNothing) {
    QVariantMap coder;
    metadata().encodeWithCoder(coder);
    QString text = coder.value(QStringLiteral("json")).toString();
    text.chop(1);
    coder.insert(QStringLiteral("json"), text);
    EXPECT_FALSE(VAssetMetadata::initWithCoder(coder));
    // An empty text and a map without the key are read as nothing too.
    EXPECT_FALSE(VAssetExtraInfo::initWithCoder({{QStringLiteral("json"), QStringLiteral("")}}));
    EXPECT_FALSE(VAssetExtraInfo::initWithCoder({}));
}

// The first-track accessors give nothing when the list is unset and when it is empty. Otherwise
// they give the element at index 0, not a chosen one: the 2×2 track before the 4×4 one, and the
// 6-channel track before the 1-channel one.
TEST_F(VAssetRecordsTest, FirstTracks) {
    VAssetMetadata m;
    EXPECT_FALSE(m.firstVideoTrack());
    EXPECT_FALSE(m.firstAudioTrack());
    m.setVideoTracks(QList<VAssetVideoTrack>{});
    m.setAudioTracks(QList<VAssetAudioTrack>{});
    EXPECT_FALSE(m.firstVideoTrack());
    EXPECT_FALSE(m.firstAudioTrack());
    m.setVideoTracks(QList<VAssetVideoTrack>{videoTrack(2, 2), videoTrack(4, 4)});
    m.setAudioTracks(QList<VAssetAudioTrack>{audioTrack(6), audioTrack(1)});
    EXPECT_EQ(m.firstVideoTrack(), videoTrack(2, 2));
    EXPECT_EQ(m.firstAudioTrack(), audioTrack(6));
}

// The parser and the cache convert records on background queues while others do too.
TEST_F(VAssetRecordsTest, RecordsConvertOnSeveralThreadsAtOnce) {
    const VAssetMetadata record = metadata();
    const QString text = record.toJSONString();
    // Each thread counts into its own element, so no two threads write the same int. The counts
    // are read only after every join.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            // Four threads each parse the shared text 200 times, 800 conversions in all, with the
            // same text read at once.
            for (int i = 0; i < 200; ++i) {
                const auto back = VAssetMetadata::initWithString(text);
                // A result must compare equal and must also write back the identical text, so
                // writing gives the same output on every thread.
                if (!back || !(*back == record) || back->toJSONString() != text) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace

#include "VAssetRecordsTest.moc"
