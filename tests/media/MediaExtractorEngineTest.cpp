// Movies written by the recording engine's own muxer, read back by the media extractor.
#include <gtest/gtest.h>

#include <QImage>
#include <QUrl>

#include <string>

#include "media/MEExtractor.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/support/TempFolder.h"

namespace {

using muxer_fixtures::EncodedVideo;

// Shares one H.264 stream, encoded once per suite by the recorder's fixtures, among the tests that
// mux it into movies.
class MediaExtractorEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { video_ = new EncodedVideo(muxer_fixtures::encodeH264(30)); }
    static void TearDownTestSuite() {
        delete video_;
        video_ = nullptr;
    }

    static inline EncodedVideo *video_ = nullptr;
};

TEST_F(MediaExtractorEngineTest, RecordingsReportTheirOrientation) {
    struct Case {
        const char *name;
        int rotation;
        const char *rotate;  // null: no key
    };
    // Each rotation becomes the text of the rotate key; an unrotated movie carries no such key at
    // all.
    const Case cases[] = {
        {"portrait.mp4", 90, "90"}, {"portrait.mov", 90, "90"},  {"upside-down.mov", 180, "180"},
        {"left.mp4", 270, "270"},   {"upright.mp4", 0, nullptr},
    };
    // Every case writes into the same temporary folder, one file per name.
    testing_support::TempFolder folder("pivora-engine-extractor");
    ASSERT_FALSE(folder.path().empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.path(c.name);
        ASSERT_TRUE(muxer_fixtures::writeVideoMovie(file, *video_, c.rotation));
        const auto extractor =
            MEExtractor::initWithURL(QUrl::fromLocalFile(QString::fromStdString(file)));
        ASSERT_TRUE(extractor);
        const MEMetaDictionary video = *extractor->firstVideoMetas();
        if (c.rotate == nullptr) {
            EXPECT_FALSE(video.contains("rotate"));
        } else {
            EXPECT_EQ(video.value("rotate"), c.rotate);
        }
        // The width stays the stored one even at 90 or 270 degrees, so it is not swapped with the
        // height.
        EXPECT_EQ(video.value("video_width").toInt(), video_->width);
        // The picture stays as stored; the orientation is for whoever shows it.
        const QImage picture = extractor->extractImageAtTime(-1.0);
        EXPECT_EQ(picture.size(), QSize(video_->width, video_->height));
    }
}

}  // namespace
