// The movie player's pictures: frames of the layouts decoders give, in each colour matrix and
// range, turned and mirrored as they ask, scaled and made RGB at the size they are shown; other
// layouts through Qt's conversion.

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gtest/gtest.h>

#include "platform/qt/widgets/MovieVideoView.h"
#include "tests/qt/support/ShownPicture.h"
#include "tests/support/MediaFixtures.h"

namespace {

using Format = QVideoFrameFormat;
using namespace mediafixture;

// A frame of the four quadrant colours, coded with the matrix (1 BT.709, else BT.601) and range
// that the format states or, where it states none, the one it implies.
QVideoFrame quadrantFrame(Format format, int codedMatrix, bool fullRange) {
    // Building the frame from the format gives it buffers of the format's size and plane layout;
    // map must succeed before bits() can be written.
    QVideoFrame frame(format);
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    const int width = frame.width();
    const int height = frame.height();
    // Each pixel takes the fixture colour of the quadrant it lies in, so a picture drawn wrongly
    // shows up as colours in the wrong places.
    const auto colourAt = [&](int x, int y) {
        return kQuadrantColours[quadrantAt(x, y, width, height)];
    };
    const Format::PixelFormat layout = format.pixelFormat();
    // The RGB layout stores each pixel in four bytes: blue, green, red, then an unused byte. A
    // packed colour of 0x123456 is written as 0x56, 0x34, 0x12, 0xff.
    if (layout == Format::Format_BGRX8888) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t *pixel = frame.bits(0) + y * frame.bytesPerLine(0) + x * 4;
                const uint32_t rgb = colourAt(x, y);
                pixel[0] = rgb & 0xff;
                pixel[1] = rgb >> 8 & 0xff;
                pixel[2] = rgb >> 16 & 0xff;
                pixel[3] = 255;
            }
        }
        frame.unmap();
        return frame;
    }
    // Plane 0 of every YUV layout here is full-size luma with one byte per pixel, taken from the
    // first component that yuvOf returns.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame.bits(0)[y * frame.bytesPerLine(0) + x] =
                yuvOf(colourAt(x, y), codedMatrix, fullRange)[0];
        }
    }
    // Chroma has half the width and half the height, so 320x240 gets 160x120 samples. Each sample
    // takes the colour of the top-left pixel of its 2x2 block.
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            const auto yuv = yuvOf(colourAt(2 * x, 2 * y), codedMatrix, fullRange);
            // NV12 keeps U and V side by side in plane 1, so sample x starts at byte 2x of its
            // row.
            if (layout == Format::Format_NV12) {
                uint8_t *pair = frame.bits(1) + y * frame.bytesPerLine(1) + 2 * x;
                pair[0] = yuv[1];
                pair[1] = yuv[2];
            } else {
                // I420 keeps U in plane 1 and V in plane 2. YV12 swaps the two, which gives u = 2
                // and v = 1.
                const int u = layout == Format::Format_YV12 ? 2 : 1;
                const int v = 3 - u;
                frame.bits(u)[y * frame.bytesPerLine(u) + x] = yuv[1];
                frame.bits(v)[y * frame.bytesPerLine(v) + x] = yuv[2];
            }
        }
    }
    // The frame is unmapped before it is returned, so the view can map it for reading.
    frame.unmap();
    return frame;
}

// Where each quadrant of the stored picture is shown (top left, top right, bottom left, bottom
// right), as FFmpeg shows a movie whose track asks for the same turn or mirror
// (ffmpeg -i turned.mov -frames:v 1 turned.png; a mirror: -vf hflip).
using Shows = std::array<int, 4>;
// Each array lists, for the shown top left, top right, bottom left and bottom right in turn, which
// stored quadrant should appear there. kTurned90 puts the stored bottom left at the shown top
// left, which is a clockwise quarter turn. kMirrored swaps left and right.
constexpr Shows kUpright = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
constexpr Shows kTurned90 = {kBottomLeft, kTopLeft, kBottomRight, kTopRight};
constexpr Shows kTurned180 = {kBottomRight, kBottomLeft, kTopRight, kTopLeft};
constexpr Shows kTurned270 = {kTopRight, kBottomRight, kTopLeft, kBottomLeft};
constexpr Shows kMirrored = {kTopRight, kTopLeft, kBottomRight, kBottomLeft};

// Each frame as the view draws it in a square, and converted at two sizes, one of odd sides.
TEST(MovieVideoViewTest, PicturesKeepTheirColoursShapeAndPlacesAtTheSizeShown) {
    // Cases that leave the last three fields out are upright and unmirrored, so their quadrants
    // are expected in the places they were stored.
    const struct {
        const char *name;
        Format::PixelFormat layout;
        Format::ColorSpace space;
        Format::ColorRange range;
        QSize size;
        // The RGB cases pass 0 because quadrantFrame's RGB branch never uses the matrix.
        int codedMatrix;  // what the picture was coded with: 1 BT.709, 6 BT.601
        bool fullRange;
        QVideoFrame::RotationAngle rotation = QVideoFrame::Rotation0;
        bool mirrored = false;
        Shows shows = kUpright;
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
        {"I420 turned 90°",
         Format::Format_YUV420P,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {320, 240},
         6,
         false,
         QVideoFrame::Rotation90,
         false,
         kTurned90},
        {"NV12 turned 90°, 1280x720 BT.601 as recorded",
         Format::Format_NV12,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {1280, 720},
         6,
         false,
         QVideoFrame::Rotation90,
         false,
         kTurned90},
        {"I420 turned 180°",
         Format::Format_YUV420P,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {320, 240},
         6,
         false,
         QVideoFrame::Rotation180,
         false,
         kTurned180},
        {"YV12 turned 270°",
         Format::Format_YV12,
         Format::ColorSpace_BT709,
         Format::ColorRange_Video,
         {320, 240},
         1,
         false,
         QVideoFrame::Rotation270,
         false,
         kTurned270},
        {"I420 mirrored",
         Format::Format_YUV420P,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {320, 240},
         6,
         false,
         QVideoFrame::Rotation0,
         true,
         kMirrored},
        {"NV12 mirrored",
         Format::Format_NV12,
         Format::ColorSpace_BT601,
         Format::ColorRange_Video,
         {320, 240},
         6,
         false,
         QVideoFrame::Rotation0,
         true,
         kMirrored},
        {"RGB turned 90°, through Qt",
         Format::Format_BGRX8888,
         Format::ColorSpace_Undefined,
         Format::ColorRange_Unknown,
         {320, 240},
         0,
         false,
         QVideoFrame::Rotation90,
         false,
         kTurned90},
    };
    // A square view makes landscape and portrait pictures fit differently: one fills the width,
    // the other the height.
    MovieVideoView view;
    view.resize(400, 400);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Format format(c.size, c.layout);
        format.setColorSpace(c.space);
        format.setColorRange(c.range);
        QVideoFrame frame = quadrantFrame(format, c.codedMatrix, c.fullRange);
        // The turn and mirror are only flags on the frame; the pixels stay stored upright, so the
        // view and scaledPicture have to apply them.
        frame.setRotationAngle(c.rotation);
        frame.setMirrored(c.mirrored);

        // Fitted to the view and centred, in the shape it is shown in.
        view.videoSink()->setVideoFrame(frame);
        // grab renders the widget with the frame currently in its sink, and pictureBounds finds
        // the drawn picture inside any surrounding margin.
        const QImage drawn = view.grab().toImage();
        const QRect box = qttest::pictureBounds(drawn);
        // A quarter turn swaps the picture's sides before it is fitted.
        const bool quarter =
            c.rotation == QVideoFrame::Rotation90 || c.rotation == QVideoFrame::Rotation270;
        // For 320x240 upright in 400x400 the expected box is 400x300; turned 90° it is 240x320
        // fitted to 300x400. For 1280x720 turned, 720x1280 fits as 225x400.
        const QSize shape =
            (quarter ? c.size.transposed() : c.size).scaled(view.size(), Qt::KeepAspectRatio);
        EXPECT_EQ(box.size(), shape);
        // Comparing the centres checks that the leftover margin is split evenly on both sides.
        EXPECT_EQ(box.center(), view.rect().center());
        EXPECT_EQ(qttest::quadrantsShown(drawn, box), c.shows);

        // Both sizes differ in aspect from every case, and 641x361 has odd sides, so the picture
        // must fill exactly the size asked for rather than keep its own shape.
        for (const QSize shown : {QSize(160, 90), QSize(641, 361)}) {
            SCOPED_TRACE(shown.width());
            const QImage picture = MovieVideoView::scaledPicture(frame, shown);
            ASSERT_EQ(picture.size(), shown);
            // After turning and scaling, the quadrants must still land where the case expects
            // across the whole picture.
            EXPECT_EQ(qttest::quadrantsShown(picture, picture.rect()), c.shows);
        }
    }
}

TEST(MovieVideoViewTest, NoPictureOfNothing) {
    // An empty frame gives a null image.
    EXPECT_TRUE(MovieVideoView::scaledPicture(QVideoFrame(), QSize(160, 90)).isNull());
    const QVideoFrame frame =
        quadrantFrame(Format(QSize(64, 48), Format::Format_YUV420P), 6, false);
    // A size with a zero side also gives a null image, even for a frame with valid content.
    EXPECT_TRUE(MovieVideoView::scaledPicture(frame, QSize(0, 90)).isNull());
}

}  // namespace
