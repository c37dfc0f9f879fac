#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/FFmpegCommLock.h"
#include "media/MEExtractor.h"
#include "media/MediaExtractor.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// A thread that waits for the FFmpeg lock, so a test can see whether it is free. The lock must
// become free before the probe goes; the probe gives it back after taking it.
class LockProbe {
public:
    LockProbe()
        : thread_([this] {
              FFmpegCommLock();
              std::lock_guard guard(mutex_);
              taken_ = true;
              changed_.notify_all();
          }) {}
    ~LockProbe() {
        thread_.join();
        FFmpegCommUnlock();
    }
    // A wait that a free lock never needs; a held one keeps the probe out however long.
    bool takenWithin(std::chrono::milliseconds wait) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, wait, [this] { return taken_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
    std::thread thread_;
};

bool lockIsFree() {
    LockProbe probe;
    return probe.takenWithin(10s);
}

QUrl fileUrl(const std::string &path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

class MediaExtractorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing_support::TempFolder("pivora-extractor");
        mediafixture::MovieOptions movie;
        movie.tags = {{"title", "Étude"}, {"comment", "a!:!b"}};
        movie.videoTags = {{"language", "eng"}};
        ASSERT_TRUE(mediafixture::writeMovie(path("movie.mov"), movie));

        mediafixture::MovieOptions sound;
        sound.video = false;
        sound.seconds = 2;
        ASSERT_TRUE(mediafixture::writeMovie(path("sound.m4a"), sound));

        // A raw H.264 stream: nothing tells the reader how long it is.
        mediafixture::MovieOptions raw;
        raw.audio = false;
        raw.seconds = 2;
        raw.muxer = "h264";
        ASSERT_TRUE(mediafixture::writeMovie(path("raw.h264"), raw));

        mediafixture::MovieOptions garbled;
        garbled.garbledVideo = true;
        ASSERT_TRUE(mediafixture::writeMovie(path("garbled.mov"), garbled));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string path(const std::string &name) { return folder_->path(name); }

    static inline testing_support::TempFolder *folder_ = nullptr;
};

TEST_F(MediaExtractorTest, DescribesTheContainerAndEachStreamByKind) {
    const auto extractor = MEExtractor::initWithURL(fileUrl(path("movie.mov")));
    ASSERT_TRUE(extractor);
    ASSERT_EQ(extractor->decrpMetas().size(), 1);
    ASSERT_EQ(extractor->videoMetas().size(), 1);
    ASSERT_EQ(extractor->audioMetas().size(), 1);
    EXPECT_TRUE(extractor->subtlMetas().isEmpty());
    EXPECT_FALSE(extractor->firstSubtlMetas().has_value());

    const MEMetaDictionary container = *extractor->firstDecrpMetas();
    EXPECT_TRUE(container.value("format").contains("mov"));
    EXPECT_EQ(container.value("num_tracks"), "2");
    EXPECT_EQ(container.value("length").toLongLong(),
              static_cast<qint64>(std::filesystem::file_size(path("movie.mov"))));
    EXPECT_GT(container.value("bit_rate").toLongLong(), 0);
    EXPECT_EQ(container.value("cap_seek"), "true");
    EXPECT_EQ(container.value("cap_pause"), "true");
    EXPECT_NEAR(container.value("duration").toLongLong(), 10000, 100);
    EXPECT_EQ(container.value("title"), "Étude");
    // A value holding the pair separator breaks apart and its pieces are dropped.
    EXPECT_FALSE(container.contains("comment"));

    const MEMetaDictionary video = *extractor->firstVideoMetas();
    EXPECT_EQ(video.value("video_codec_name"), "h264");
    EXPECT_EQ(video.value("video_width"), "96");
    EXPECT_EQ(video.value("video_height"), "64");
    EXPECT_EQ(video.value("video_frame_rate"), "25.000000");
    EXPECT_EQ(video.value("video_pix_fmt_name"), "yuv420p");
    EXPECT_EQ(video.value("language"), "eng");
    EXPECT_EQ(video.value("track_id"), "0");
    EXPECT_FALSE(video.contains("rotate"));

    const MEMetaDictionary audio = *extractor->firstAudioMetas();
    EXPECT_EQ(audio.value("track_id"), "1");
    EXPECT_EQ(audio.value("audio_codec_name"), "aac");
    EXPECT_EQ(audio.value("audio_sample_rate"), "22050");
    EXPECT_EQ(audio.value("audio_channels"), "1");
    EXPECT_EQ(audio.value("audio_pix_fmt_name"), "fltp");
}

TEST_F(MediaExtractorTest, AStreamTagNamedLikeAFixedKeyWins) {
    const std::string file = path("tagged.nut");
    mediafixture::MovieOptions movie;
    movie.seconds = 1;
    movie.muxer = "nut";
    movie.videoTags = {{"track_id", "99"}, {"video_width", "7"}};
    ASSERT_TRUE(mediafixture::writeMovie(file, movie));
    const auto extractor = MEExtractor::initWithURL(fileUrl(file));
    ASSERT_TRUE(extractor);
    const MEMetaDictionary video = *extractor->firstVideoMetas();
    // The stream's tags come after the fixed keys in the text.
    EXPECT_EQ(video.value("track_id"), "99");
    EXPECT_EQ(video.value("video_width"), "7");
    EXPECT_EQ(video.value("video_height"), "64");
    EXPECT_EQ(extractor->firstDecrpMetas()->value("format"), "nut");
}

TEST_F(MediaExtractorTest, TheEntriesAreTheContainerThenTheStreamsInOrder) {
    MediaExtractor *me = me_alloc();
    ASSERT_NE(me, nullptr);
    MEMeta *metas = reinterpret_cast<MEMeta *>(1);
    int32_t count = 7;
    // Not open: nothing to describe.
    EXPECT_EQ(me_get_metas(me, &metas, &count), -1);
    EXPECT_EQ(metas, nullptr);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(me_open(me, path("movie.mov").c_str()), 0);
    ASSERT_EQ(me_get_metas(me, &metas, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(metas[0].type, MEMetaTypeOther);
    EXPECT_EQ(metas[1].type, MEMetaTypeVideo);
    EXPECT_EQ(metas[2].type, MEMetaTypeAudio);
    EXPECT_EQ(me->video_stream_index, 0);
    const std::string container = metas[0].text;
    EXPECT_EQ(container.rfind("format!:!", 0), 0u) << container;
    EXPECT_NE(container.substr(container.size() - 3), "!#!");
    // Asked again, the same entries.
    MEMeta *again = nullptr;
    ASSERT_EQ(me_get_metas(me, &again, &count), 0);
    EXPECT_EQ(again, metas);
    me_free(&me);
    EXPECT_EQ(me, nullptr);
    EXPECT_TRUE(lockIsFree());
}

// A long text tag shifted by 0, 1 and 2 bytes against three-byte characters, so that one of the
// cuts falls on a character boundary and two inside a character.
TEST_F(MediaExtractorTest, ALongTextIsCutAtACharacterBoundary) {
    std::string euros;
    for (int i = 0; i < 1000; ++i) {
        euros += "€";
    }
    for (const std::string lead : {"", "a", "ab"}) {
        SCOPED_TRACE("lead \"" + lead + "\"");
        const std::string file = path("long" + std::to_string(lead.size()) + ".mov");
        mediafixture::MovieOptions movie;
        movie.seconds = 1;
        movie.tags = {{"title", lead + euros}};
        ASSERT_TRUE(mediafixture::writeMovie(file, movie));

        MediaExtractor *me = me_alloc();
        ASSERT_EQ(me_open(me, file.c_str()), 0);
        MEMeta *metas = nullptr;
        int32_t count = 0;
        ASSERT_EQ(me_get_metas(me, &metas, &count), 0);
        const std::string text = metas[0].text;
        EXPECT_LE(text.size(), 2047u);
        EXPECT_GE(text.size(), 2045u);
        const size_t start = text.find("title!:!");
        ASSERT_NE(start, std::string::npos);
        const std::string value = text.substr(start + 8);
        EXPECT_EQ(value.rfind(lead, 0), 0u);
        EXPECT_EQ((value.size() - lead.size()) % 3, 0u) << "cut inside a character";
        me_close(me);
        me_free(&me);

        // The whole text still reads as UTF-8, so its dictionary keeps every entry.
        const auto extractor = MEExtractor::initWithURL(fileUrl(file));
        ASSERT_TRUE(extractor);
        const MEMetaDictionary container = *extractor->firstDecrpMetas();
        EXPECT_TRUE(container.value("format").contains("mov"));
        EXPECT_EQ(container.value("title").toStdString(), value);
    }
}

TEST_F(MediaExtractorTest, SplitsTextsIntoDictionaries) {
    const auto extractor = MEExtractor::initWithURL(fileUrl(path("sound.m4a")));
    ASSERT_TRUE(extractor);
    struct Case {
        const char *text;
        MEMetaDictionary expected;
    };
    const Case cases[] = {
        {"a!:!b!#!c!:!d", {{"a", "b"}, {"c", "d"}}},
        {"k!:!1!#!k!:!2", {{"k", "2"}}},
        {"a!:!b!:!c!#!d!:!e", {{"d", "e"}}},
        {"lonely!#!x!:!", {{"x", ""}}},
        {"", {}},
        {"\xC3!:!b", {}},  // not UTF-8: the whole entry is dropped
        {"ok!:!1!#!t!:!\xE2\x82", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
        MEMeta metas[] = {{MEMetaTypeAudio, buffer.data()}, {MEMetaTypeVideo, buffer.data()}};
        const QList<MEMetaDictionary> list = extractor->setupMetaForType(MEMetaTypeAudio, metas, 2);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list.first(), c.expected);
    }
}

TEST_F(MediaExtractorTest, PicturesFollowTheTimeRule) {
    const auto extractor = MEExtractor::initWithURL(fileUrl(path("movie.mov")));
    ASSERT_TRUE(extractor);
    // A key frame every second: a seek lands on the last one before the time.
    const QImage third = extractor->extractImageAtTime(3.5);
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(third.size(), QSize(96, 64));
    const QImage start = extractor->extractImageAtTime(0.5);
    const QImage late = extractor->extractImageAtTime(8.5);
    ASSERT_FALSE(start.isNull());
    ASSERT_FALSE(late.isNull());
    EXPECT_NE(start, third);
    EXPECT_NE(late, third);
    // Before 0 and past the end: a third of the duration.
    EXPECT_EQ(extractor->extractImageAtTime(-1.0), third);
    EXPECT_EQ(extractor->extractImageAtTime(100.0), third);
}

// The stream's header gives the first size; the pictures after two seconds have another.
TEST_F(MediaExtractorTest, APictureHasTheSizeOfItsDecodedFrame) {
    struct Case {
        QSize first;
        QSize later;
    };
    const Case cases[] = {{{96, 64}, {160, 120}}, {{160, 120}, {96, 64}}};
    for (const Case &c : cases) {
        const std::string name = "resized" + std::to_string(c.first.width()) + "-" +
                                 std::to_string(c.later.width()) + ".ts";
        SCOPED_TRACE(name);
        mediafixture::MovieOptions movie;
        movie.seconds = 4;
        movie.audio = false;
        movie.muxer = "mpegts";
        movie.width = c.first.width();
        movie.height = c.first.height();
        movie.resizeAtFrame = 2 * movie.framesPerSecond;
        movie.laterWidth = c.later.width();
        movie.laterHeight = c.later.height();
        ASSERT_TRUE(mediafixture::writeMovie(path(name), movie));

        const auto extractor = MEExtractor::initWithURL(fileUrl(path(name)));
        ASSERT_TRUE(extractor);
        EXPECT_EQ(extractor->firstVideoMetas()->value("video_width").toInt(), c.first.width());
        EXPECT_EQ(extractor->extractImageAtTime(0.5).size(), c.first);
        EXPECT_EQ(extractor->extractImageAtTime(3.0).size(), c.later);
    }
}

TEST_F(MediaExtractorTest, FilesWithoutAUsablePictureGiveNone) {
    struct Case {
        const char *file;
        bool image;
        const char *errorLine;  // expected in the output; null: no error line at all
    };
    const Case cases[] = {
        {"sound.m4a", false, nullptr},
        {"garbled.mov", false, "FFMPEG NATIVE avcodec_decode_video2"},
        {"raw.h264", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const auto extractor = MEExtractor::initWithURL(fileUrl(path(c.file)));
        ASSERT_TRUE(extractor);
        testing::internal::CaptureStdout();
        const QImage image = extractor->extractImageAtTime(-1.0);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(!image.isNull(), c.image);
        if (c.errorLine == nullptr) {
            EXPECT_EQ(output.find("Error"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find(c.errorLine), std::string::npos) << output;
        }
    }
    // Unknown duration: no "duration" key, and the time rule gives a negative time, so the
    // picture comes from where the input stands, unsought.
    const auto raw = MEExtractor::initWithURL(fileUrl(path("raw.h264")));
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->firstDecrpMetas()->contains("duration"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(raw->extractImageAtTime(5.0).isNull());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("getFrameAtTime 0, -"), std::string::npos) << output;
}

TEST_F(MediaExtractorTest, InputsThatDoNotOpenLeaveTheLockFree) {
    const std::string text = path("notes.mov");
    std::ofstream(text) << "not a movie at all\n";
    const QUrl urls[] = {fileUrl(path("missing.mov")), fileUrl(text), QUrl("http://127.0.0.1:9/")};
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_FALSE(MEExtractor::initWithURL(url));
        EXPECT_TRUE(lockIsFree());
    }
    // Names that would make FFmpeg read through another protocol, two of them a real movie.
    const std::string movie = path("movie.mov");
    const std::string names[] = {
        "http://127.0.0.1:9/movie.mov",      "pipe:0",         "concat:" + movie + "|" + movie,
        "subfile,,start,0,end,0,,:" + movie, "async:" + movie,
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        MediaExtractor *me = me_alloc();
        EXPECT_LT(me_open(me, name.c_str()), 0);
        EXPECT_EQ(me->fmt_ctx, nullptr);
        me_free(&me);
        EXPECT_TRUE(lockIsFree());
    }
}

// Opening a FIFO blocks until someone writes to it; neither the file itself nor a file that a
// playlist names may be one, or the extractor would hold the FFmpeg lock for ever.
TEST_F(MediaExtractorTest, AFIFOIsRefusedItselfAndWhenAPlaylistNamesIt) {
    const std::string fifo = path("pipe.ts");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string playlist = path("list.m3u8");
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\npipe.ts\n"
                               "#EXT-X-ENDLIST\n";
    for (const std::string &name : {fifo, playlist}) {
        SCOPED_TRACE(name);
        MediaExtractor *me = me_alloc();
        if (me_open(me, name.c_str()) == 0) {
            uint8_t *rgb = nullptr;
            EXPECT_LT(me_extract_frame(me, -1, &rgb, nullptr, nullptr), 0);
            free(rgb);
        }
        me_free(&me);
        EXPECT_TRUE(lockIsFree());
    }
    std::filesystem::remove(fifo);
}

// A path may read like a URL ("x://…" below a folder named "x:") and still be a file's; a FIFO
// there is refused like any other.
TEST_F(MediaExtractorTest, AFIFOWhosePathReadsLikeAURLIsRefused) {
    const std::string folder = path("x:");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string fifo = folder + "/pipe.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string playlist = path("odd.m3u8");
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
                            << folder << "//pipe.ts\n#EXT-X-ENDLIST\n";
    auto opened = std::make_shared<std::atomic<bool>>(false);
    std::thread opener([opened, playlist] {
        MediaExtractor *me = me_alloc();
        if (me_open(me, playlist.c_str()) == 0) {
            me_close(me);
        }
        me_free(&me);
        *opened = true;
    });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!*opened && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(*opened) << "the open waits for a writer to the FIFO";
    if (!*opened) {
        // A writer that comes and goes lets the blocked open return.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
    }
    opener.join();
    EXPECT_TRUE(lockIsFree());
    std::filesystem::remove_all(folder);
}

TEST_F(MediaExtractorTest, ASecondExtractorWaitsUntilTheFirstIsReleasedOnAnotherThread) {
    std::mutex mutex;
    std::vector<std::string> events;
    auto note = [&](const std::string &event) {
        std::lock_guard guard(mutex);
        events.push_back(event);
    };

    std::shared_ptr<MEExtractor> first;
    std::thread opener([&] { first = MEExtractor::initWithURL(fileUrl(path("movie.mov"))); });
    opener.join();
    ASSERT_TRUE(first);

    std::shared_ptr<MEExtractor> second;
    std::thread waiter([&] {
        second = MEExtractor::initWithURL(fileUrl(path("sound.m4a")));
        note("second opened");
    });
    // Time for a second open that wrongly went ahead to show.
    std::this_thread::sleep_for(300ms);
    std::thread closer([&] {
        note("first released");
        first.reset();
    });
    closer.join();
    waiter.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(events, (std::vector<std::string>{"first released", "second opened"}));
    second.reset();
    EXPECT_TRUE(lockIsFree());
}

TEST_F(MediaExtractorTest, OnlyTheContextThatTookTheLockGivesItBack) {
    MediaExtractor *stray = me_alloc();
    MediaExtractor *once = me_alloc();
    MediaExtractor *holder = me_alloc();
    ASSERT_TRUE(stray && once && holder);

    ASSERT_EQ(me_open(once, path("sound.m4a").c_str()), 0);
    EXPECT_EQ(me_close(once), 0);
    EXPECT_EQ(me_interrupt_cb(once), 1);
    EXPECT_EQ(me_interrupt_cb(nullptr), 0);

    ASSERT_EQ(me_open(holder, path("movie.mov").c_str()), 0);
    EXPECT_EQ(me_interrupt_cb(holder), 0);
    // An open context is not opened twice (it would wait for its own hold).
    EXPECT_EQ(me_open(holder, path("movie.mov").c_str()), -1);
    // A close without an open and a second close leave the holder's hold alone.
    EXPECT_EQ(me_close(stray), 0);
    EXPECT_EQ(me_close(once), 0);
    {
        LockProbe probe;
        // Time for a wrongly released lock to show.
        EXPECT_FALSE(probe.takenWithin(200ms));
        me_close(holder);
        EXPECT_TRUE(probe.takenWithin(10s));
    }
    // Freeing an open context closes it first.
    ASSERT_EQ(me_open(holder, path("movie.mov").c_str()), 0);
    me_free(&holder);
    EXPECT_TRUE(lockIsFree());
    me_free(&stray);
    me_free(&once);
    me_free(&stray);
    me_free(nullptr);
}

TEST_F(MediaExtractorTest, AFrameNeedsAnOpenDescribedInput) {
    MediaExtractor *me = me_alloc();
    uint8_t *rgb = reinterpret_cast<uint8_t *>(1);
    int32_t width = 5;
    int32_t height = 5;
    EXPECT_EQ(me_extract_frame(me, 0, &rgb, &width, &height), -1);
    EXPECT_EQ(rgb, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    ASSERT_EQ(me_open(me, path("movie.mov").c_str()), 0);
    // Not described yet: no video stream known.
    EXPECT_EQ(me_extract_frame(me, 0, &rgb, nullptr, nullptr), -1);
    MEMeta *metas = nullptr;
    int32_t count = 0;
    ASSERT_EQ(me_get_metas(me, &metas, &count), 0);
    ASSERT_EQ(me_extract_frame(me, 0, &rgb, &width, &height), 0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    free(rgb);
    me_free(&me);
}

// A picture comes in the colours the movie says it holds: its matrix and its range.
TEST_F(MediaExtractorTest, PicturesAreInTheColoursTheMovieStates) {
    struct Row {
        const char *name;
        int matrix;
        bool fullRange;
    };
    const Row rows[] = {{"bt709", 1, false}, {"bt601", 6, false}, {"bt601-full", 6, true}};
    for (const Row &row : rows) {
        for (const uint32_t colour : {0xe52729u, 0x30c050u}) {
            const std::string name = std::string(row.name) + std::to_string(colour) + ".mov";
            SCOPED_TRACE(name);
            mediafixture::MovieOptions movie;
            movie.seconds = 1;
            movie.audio = false;
            movie.flatColour = colour;
            movie.colourMatrix = row.matrix;
            movie.fullRange = row.fullRange;
            ASSERT_TRUE(mediafixture::writeMovie(path(name), movie));
            const auto extractor = MEExtractor::initWithURL(fileUrl(path(name)));
            ASSERT_TRUE(extractor);
            const QImage image = extractor->extractImageAtTime(0.5);
            ASSERT_FALSE(image.isNull());
            const QRgb found = image.pixel(image.width() / 2, image.height() / 2);
            EXPECT_NEAR(qRed(found), static_cast<int>(colour >> 16 & 0xff), 8);
            EXPECT_NEAR(qGreen(found), static_cast<int>(colour >> 8 & 0xff), 8);
            EXPECT_NEAR(qBlue(found), static_cast<int>(colour & 0xff), 8);
        }
    }
}

}  // namespace
