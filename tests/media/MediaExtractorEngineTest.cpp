// Movies written by the recording engine's own muxer, read back by the media extractor.
#include <gtest/gtest.h>

#include <QImage>
#include <QUrl>

#include <string>

#include "media/MEExtractor.h"
#include "recorder/TDMuxer.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/support/TempFolder.h"

namespace {

using muxer_fixtures::clonePacket;
using muxer_fixtures::EncodedVideo;
using muxer_fixtures::PacketFeed;

class MediaExtractorEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { video_ = new EncodedVideo(muxer_fixtures::encodeH264(30)); }
    static void TearDownTestSuite() {
        delete video_;
        video_ = nullptr;
    }

    // A movie of the encoded pictures, its video stream turned by rotation degrees.
    static void writeRecording(const std::string &file, int rotation) {
        const TDMuxer &mux = TDMuxerTable;
        void *ctx = mux.alloc();
        PacketFeed feed;
        ASSERT_EQ(mux.open(ctx, file.c_str(), nullptr, PacketFeed::read, &feed), 0);
        const EncodedVideo &v = *video_;
        const int index = mux.add_video_stream(ctx, v.width, v.height, 500000, rotation,
                                               v.sps.data(), static_cast<int>(v.sps.size()),
                                               v.pps.data(), static_cast<int>(v.pps.size()));
        ASSERT_GE(index, 0);
        ASSERT_EQ(mux.start(ctx), 0);
        for (const auto &packet : v.packets) {
            feed.push(clonePacket(packet.get(), index));
        }
        feed.end();
        EXPECT_EQ(mux.resume(ctx), 0);
        EXPECT_EQ(mux.stop(ctx), 0);
        mux.free(&ctx);
    }

    static inline EncodedVideo *video_ = nullptr;
};

TEST_F(MediaExtractorEngineTest, RecordingsReportTheirOrientation) {
    struct Case {
        const char *name;
        int rotation;
        const char *rotate;  // null: no key
    };
    const Case cases[] = {
        {"portrait.mp4", 90, "90"}, {"portrait.mov", 90, "90"},  {"upside-down.mov", 180, "180"},
        {"left.mp4", 270, "270"},   {"upright.mp4", 0, nullptr},
    };
    testing_support::TempFolder folder("pivora-engine-extractor");
    ASSERT_FALSE(folder.path().empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.path(c.name);
        writeRecording(file, c.rotation);
        const auto extractor =
            MEExtractor::initWithURL(QUrl::fromLocalFile(QString::fromStdString(file)));
        ASSERT_TRUE(extractor);
        const MEMetaDictionary video = *extractor->firstVideoMetas();
        if (c.rotate == nullptr) {
            EXPECT_FALSE(video.contains("rotate"));
        } else {
            EXPECT_EQ(video.value("rotate"), c.rotate);
        }
        EXPECT_EQ(video.value("video_width").toInt(), video_->width);
        // The picture stays as stored; the orientation is for whoever shows it.
        const QImage picture = extractor->extractImageAtTime(-1.0);
        EXPECT_EQ(picture.size(), QSize(video_->width, video_->height));
    }
}

}  // namespace
