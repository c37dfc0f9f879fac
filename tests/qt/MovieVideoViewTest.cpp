// The movie player's pictures: frames of the layouts decoders give, in each colour matrix and
// range, scaled and made RGB at the size they are shown; other layouts through Qt's conversion.

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include "platform/qt/widgets/MovieVideoView.h"
#include "tests/support/MediaFixtures.h"

namespace {

using Format = QVideoFrameFormat;

constexpr uint32_t kLeft = 0xe52729;
constexpr uint32_t kRight = 0x2040c0;

// A frame whose left half is kLeft and right half kRight, coded with the matrix (1 BT.709, else
// BT.601) and range that the format states or, where it states none, the one it implies.
QVideoFrame twoColourFrame(Format format, int codedMatrix, bool fullRange) {
    QVideoFrame frame(format);
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    const int width = frame.width();
    const int height = frame.height();
    const auto colourAt = [&](int x) { return x < width / 2 ? kLeft : kRight; };
    const Format::PixelFormat layout = format.pixelFormat();
    if (layout == Format::Format_BGRX8888) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t *pixel = frame.bits(0) + y * frame.bytesPerLine(0) + x * 4;
                const uint32_t rgb = colourAt(x);
                pixel[0] = rgb & 0xff;
                pixel[1] = rgb >> 8 & 0xff;
                pixel[2] = rgb >> 16 & 0xff;
                pixel[3] = 255;
            }
        }
        frame.unmap();
        return frame;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame.bits(0)[y * frame.bytesPerLine(0) + x] =
                mediafixture::yuvOf(colourAt(x), codedMatrix, fullRange)[0];
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            const auto yuv = mediafixture::yuvOf(colourAt(2 * x), codedMatrix, fullRange);
            if (layout == Format::Format_NV12) {
                uint8_t *pair = frame.bits(1) + y * frame.bytesPerLine(1) + 2 * x;
                pair[0] = yuv[1];
                pair[1] = yuv[2];
            } else {
                const int u = layout == Format::Format_YV12 ? 2 : 1;
                const int v = 3 - u;
                frame.bits(u)[y * frame.bytesPerLine(u) + x] = yuv[1];
                frame.bits(v)[y * frame.bytesPerLine(v) + x] = yuv[2];
            }
        }
    }
    frame.unmap();
    return frame;
}

void expectColour(const QImage &picture, int x, int y, uint32_t rgb) {
    const QRgb found = picture.pixel(x, y);
    EXPECT_NEAR(qRed(found), int(rgb >> 16 & 0xff), 8) << x << "," << y;
    EXPECT_NEAR(qGreen(found), int(rgb >> 8 & 0xff), 8) << x << "," << y;
    EXPECT_NEAR(qBlue(found), int(rgb & 0xff), 8) << x << "," << y;
}

TEST(MovieVideoViewTest, PicturesKeepTheirColoursAtTheSizeShown) {
    const struct {
        const char *name;
        Format::PixelFormat layout;
        Format::ColorSpace space;
        Format::ColorRange range;
        QSize size;
        int codedMatrix;  // what the picture was coded with: 1 BT.709, 6 BT.601
        bool fullRange;
    } cases[] = {
        {"I420 BT.601",
         Format::Format_YUV420P,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {320, 240},
         6,
         false},
        {"I420 BT.709",
         Format::Format_YUV420P,
         Format::ColorSpace_BT709,
         Format::ColorRange_Video,
         {320, 240},
         1,
         false},
        {"I420 BT.709 full range",
         Format::Format_YUV420P,
         Format::ColorSpace_BT709,
         Format::ColorRange_Full,
         {320, 240},
         1,
         true},
        {"I420 BT.601 full range",
         Format::Format_YUV420P,
         Format::ColorSpace_BT601,
         Format::ColorRange_Full,
         {320, 240},
         6,
         true},
        {"NV12 BT.601",
         Format::Format_NV12,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {320, 240},
         6,
         false},
        {"YV12 BT.709",
         Format::Format_YV12,
         Format::ColorSpace_BT709,
         Format::ColorRange_Video,
         {320, 240},
         1,
         false},
        {"no matrix, high definition: BT.709",
         Format::Format_YUV420P,
         Format::ColorSpace_Undefined,
         Format::ColorRange_Unknown,
         {1280, 720},
         1,
         false},
        {"no matrix, standard definition: BT.601",
         Format::Format_YUV420P,
         Format::ColorSpace_Undefined,
         Format::ColorRange_Unknown,
         {640, 480},
         6,
         false},
        {"RGB, through Qt",
         Format::Format_BGRX8888,
         Format::ColorSpace_Undefined,
         Format::ColorRange_Unknown,
         {320, 240},
         0,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Format format(c.size, c.layout);
        format.setColorSpace(c.space);
        format.setColorRange(c.range);
        const QVideoFrame frame = twoColourFrame(format, c.codedMatrix, c.fullRange);
        for (const QSize shown : {QSize(160, 90), QSize(641, 361)}) {
            SCOPED_TRACE(shown.width());
            const QImage picture = MovieVideoView::scaledPicture(frame, shown);
            ASSERT_EQ(picture.size(), shown);
            expectColour(picture, shown.width() / 4, shown.height() / 2, kLeft);
            expectColour(picture, shown.width() * 3 / 4, shown.height() / 2, kRight);
        }
    }
}

TEST(MovieVideoViewTest, NoPictureOfNothing) {
    EXPECT_TRUE(MovieVideoView::scaledPicture(QVideoFrame(), QSize(160, 90)).isNull());
    const QVideoFrame frame =
        twoColourFrame(Format(QSize(64, 48), Format::Format_YUV420P), 6, false);
    EXPECT_TRUE(MovieVideoView::scaledPicture(frame, QSize(0, 90)).isNull());
}

}  // namespace
