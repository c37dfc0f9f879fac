/*
 * Tests NLImage's centre crop and scale, raw BGRA import, copies from a bitmap context, widget
 * snapshots, PNG base64 encoding and saving to a file. quadrantImage paints four coloured
 * quadrants inside a red surround, and expectQuadrants checks corners and edges, so a crop that is
 * wrong, shifted or flipped fails. ScopedScreenScale sets the scale that decides output pixel
 * sizes and opacity. NLImageViewTest gives each snapshot test a 40 x 30 widget filled with a known
 * colour.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/utility/ScreenScale.h"
#include "utility/NLImage.h"
#include "utility/NLImageBitmap.h"

namespace {

const QColor kOutside(255, 0, 0);
// Each quadrant colour has red no greater than green, so any blend of them keeps that property,
// while the outside red has red 255 and green 0.
const QColor kQuadrants[] = {QColor(0, 200, 0), QColor(0, 0, 200), QColor(200, 200, 0),
                             QColor(0, 200, 200)};

// An image that is red outside the rectangle and has a colour per quadrant inside it, so a
// wrong crop shows red at the result's edges and a shifted or flipped one shows wrong corners.
QImage quadrantImage(QSize size, QRect inside) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kOutside);
    QPainter painter(&image);
    // Halves are rounded down, so with an odd size the right and bottom quadrants take the extra
    // pixel.
    const int halfWidth = inside.width() / 2;
    const int halfHeight = inside.height() / 2;
    painter.fillRect(inside.x(), inside.y(), halfWidth, halfHeight, kQuadrants[0]);
    painter.fillRect(inside.x() + halfWidth, inside.y(), inside.width() - halfWidth, halfHeight,
                     kQuadrants[1]);
    painter.fillRect(inside.x(), inside.y() + halfHeight, halfWidth, inside.height() - halfHeight,
                     kQuadrants[2]);
    painter.fillRect(inside.x() + halfWidth, inside.y() + halfHeight, inside.width() - halfWidth,
                     inside.height() - halfHeight, kQuadrants[3]);
    return image;
}

// The corner pixels carry the four quadrants' colours, and no red shows along the edges.
void expectQuadrants(const QImage &image) {
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    const QPoint corners[] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(image.pixelColor(corners[i]).rgb(), kQuadrants[i].rgb())
            << "corner " << i << " of " << image.width() << "x" << image.height();
    }
    // No edge pixel has red above green, as the outside red has, pure or blended; the quadrants
    // and their blends never do.
    const auto isQuadrantColour = [](const QColor &colour) {
        // The 8 of slack allows for rounding in scaled blends between quadrants.
        return colour.red() <= colour.green() + 8;
    };
    for (int x = 0; x <= right; ++x) {
        for (const int y : {0, bottom}) {
            ASSERT_TRUE(isQuadrantColour(image.pixelColor(x, y))) << "edge pixel " << x << "," << y;
        }
    }
    for (int y = 0; y <= bottom; ++y) {
        for (const int x : {0, right}) {
            ASSERT_TRUE(isQuadrantColour(image.pixelColor(x, y))) << "edge pixel " << x << "," << y;
        }
    }
}

TEST(NLImageCrop, CutsTheCentreToTheTargetsRatioThenScales) {
    ScopedScreenScale screen(1.0);
    const struct {
        QSize image;
        QSizeF target;
        // The crop rectangle is where the quadrants are painted. For 400 x 300 to a square, the
        // cut is 300 x 300 at x = (400 - 300) / 2 = 50. For 300 x 300 to a ratio of 2, it is 300 x
        // 150 at y = 75.
        QRect crop;
    } cases[] = {
        {{400, 300}, {100, 100}, {50, 0, 300, 300}},
        {{300, 400}, {100, 100}, {0, 50, 300, 300}},
        {{200, 100}, {400, 200}, {0, 0, 200, 100}},  // equal ratios: nothing cut
        {{300, 300}, {60, 30}, {0, 75, 300, 150}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(testing::Message() << row.image.width() << "x" << row.image.height() << " to "
                                        << row.target.width() << "x" << row.target.height());
        const QImage fitted =
            NLImage::imageWithImage(quadrantImage(row.image, row.crop), row.target);
        ASSERT_FALSE(fitted.isNull());
        EXPECT_EQ(fitted.size(), row.target.toSize());
        expectQuadrants(fitted);
        // At scale 1, resizeFitToSize gives the same image as imageWithImage.
        EXPECT_EQ(NLImage::resizeFitToSize(quadrantImage(row.image, row.crop), row.target), fitted);
    }
}

TEST(NLImageCrop, PixelSizeAndOpacityFollowTheScreensScale) {
    const QImage source = quadrantImage({400, 300}, {50, 0, 300, 300});
    const struct {
        double scale;
        int pixels;
        bool opaque;
    } cases[] = {{1.0, 100, false}, {2.0, 200, true}, {3.0, 100, false}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.scale);
        ScopedScreenScale screen(row.scale);
        const QImage fitted = NLImage::resizeFitToSize(source, {100, 100});
        EXPECT_EQ(fitted.size(), QSize(row.pixels, row.pixels));
        EXPECT_EQ(fitted.deviceIndependentSize(), QSizeF(100, 100));
        EXPECT_EQ(fitted.hasAlphaChannel(), !row.opaque);
        expectQuadrants(fitted);
    }
}

TEST(NLImageCrop, CutsAnImageOfScaleTwoInItsPixels) {
    ScopedScreenScale screen(1.0);
    QImage source = quadrantImage({800, 600}, {100, 0, 600, 600});
    // The cut is made in pixels: 800 x 600 pixels at ratio 2 are 400 x 300 points, and the square
    // cut is the 600-pixel inside.
    source.setDevicePixelRatio(2.0);  // 400 x 300 points
    const QImage fitted = NLImage::imageWithImage(source, {100, 100});
    ASSERT_EQ(fitted.size(), QSize(100, 100));
    expectQuadrants(fitted);
}

TEST(NLImageCrop, NothingForNoImageOrNoSize) {
    const QImage source = quadrantImage({40, 30}, {5, 0, 30, 30});
    // Zero, negative, NaN and infinite sizes each give a null image.
    for (const QSizeF &target : {QSizeF(0, 10), QSizeF(10, 0), QSizeF(-10, 10), QSizeF(10, -1),
                                 QSizeF(0, 0), QSizeF(qQNaN(), 10), QSizeF(qInf(), 10)}) {
        EXPECT_TRUE(NLImage::imageWithImage(source, target).isNull())
            << target.width() << "x" << target.height();
    }
    EXPECT_TRUE(NLImage::imageWithImage(QImage(), {10, 10}).isNull());
}

TEST(NLImageData, BGRAWithPaddedRowsAndBadGeometry) {
    // Two rows of one blue and one half-transparent red pixel, rows padded to 12 bytes.
    const std::vector<uint8_t> bytes = {255, 0, 0, 255, 0, 0, 128, 128, 9, 9, 9, 9,  //
                                        255, 0, 0, 255, 0, 0, 128, 128, 9, 9, 9, 9};
    // The arguments are width 2, height 2 and 12 bytes per row. The bytes 255, 0, 0, 255 read as
    // blue, since the first byte is blue, and the 9s are padding.
    const QImage image = NLImage::imageWith32BGRAData(bytes.data(), 2, 2, 12);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.devicePixelRatio(), 1.0);
    EXPECT_EQ(image.pixel(0, 1), qRgba(0, 0, 255, 255));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 128);
    EXPECT_NEAR(image.pixelColor(1, 1).red(), 255, 1) << "red 128 premultiplied by alpha 128";
    EXPECT_NE(image.constBits(), bytes.data()) << "a copy, not the caller's bytes";

    const struct {
        const char *what;
        uint64_t width, height, bytesPerRow;
    } bad[] = {
        {"zero width", 0, 2, 12},
        {"zero height", 2, 0, 12},
        {"rows shorter than the pixels", 3, 2, 8},
        {"width x 4 overflowing", uint64_t{1} << 62, 1, 16},
        {"bytes per row x height overflowing", 2, uint64_t{1} << 62, uint64_t{1} << 3},
        {"width past an image's", uint64_t{1} << 31, 1, uint64_t{1} << 33},
    };
    for (const auto &row : bad) {
        EXPECT_TRUE(
            NLImage::imageWith32BGRAData(bytes.data(), row.width, row.height, row.bytesPerRow)
                .isNull())
            << row.what;
    }
    EXPECT_TRUE(NLImage::imageWith32BGRAData(nullptr, 2, 2, 12).isNull());
}

TEST(NLImageData, ContextImageIsACopyOfItsContentAtThatMoment) {
    QImage green(3, 2, QImage::Format_RGB32);
    green.fill(Qt::green);
    const auto context = NLImageBitmap::newBitmapRGBA8ContextFromImage(green);
    ASSERT_TRUE(context);
    context->drawImage(QRectF(0, 0, 3, 2), green);
    // The image is taken while the context holds green.
    const QImage image = NLImage::imageWithCGContextRef(context);

    QImage blue(1, 1, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    // The later blue fill leaves the earlier image green, but a fresh call returns blue.
    context->drawImage(QRectF(0, 0, 3, 2), blue);

    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.devicePixelRatio(), 1.0);
    EXPECT_EQ(image.pixel(2, 1), qRgb(0, 255, 0));
    EXPECT_EQ(NLImage::imageWithCGContextRef(context).pixel(2, 1), qRgb(0, 0, 255));
    EXPECT_TRUE(NLImage::imageWithCGContextRef(nullptr).isNull());
}

class NLImageViewTest : public ::testing::Test {
protected:
    NLImageViewTest() {
        // The fixed size and the filled window colour give each snapshot a known size and a known
        // centre pixel.
        view_.setFixedSize(40, 30);
        view_.setAutoFillBackground(true);
        QPalette palette = view_.palette();
        palette.setColor(QPalette::Window, QColor(0, 128, 255));
        view_.setPalette(palette);
    }

    QWidget view_;
};

TEST_F(NLImageViewTest, SnapshotShowsAHiddenViewAndKeepsItsVisibility) {
    ScopedScreenScale screen(1.0);
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        view_.setHidden(hidden);
        // The snapshot shows the view's fill even while it is hidden, and the view's hidden state
        // is the same afterwards.
        const QImage snapshot = NLImage::imageFromView(&view_);
        ASSERT_EQ(snapshot.size(), QSize(40, 30));
        EXPECT_EQ(snapshot.pixel(20, 15), qRgb(0, 128, 255));
        EXPECT_EQ(view_.isHidden(), hidden);
    }
}

TEST_F(NLImageViewTest, SnapshotAtTheViewsOwnSizeIsThePlainOne) {
    ScopedScreenScale screen(2.0);
    const QImage plain = NLImage::imageFromView(&view_);
    // At scale 2, a 40 x 30 view gives 80 x 60 pixels.
    EXPECT_EQ(plain.size(), QSize(80, 60));
    // Asking for the view's own point size gives the same image as the plain call.
    EXPECT_EQ(NLImage::imageFromView(&view_, QSizeF(40, 30)), plain);

    // A 10 x 10 target keeps the view's fill colour at a point inside it.
    const QImage fitted = NLImage::imageFromView(&view_, QSizeF(10, 10));
    EXPECT_EQ(fitted.deviceIndependentSize(), QSizeF(10, 10));
    EXPECT_EQ(fitted.pixel(5, 5), qRgb(0, 128, 255));
    EXPECT_TRUE(NLImage::imageFromView(nullptr).isNull());
}

TEST(NLImagePNG, Base64IsOneLineOfTheImagesPNG) {
    QImage image(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Each pixel gets a different colour, so the PNG has real content to round-trip.
            image.setPixel(x, y, qRgba(x * 4, y * 5, 77, 255));
        }
    }
    const QString text = NLImage::encodeToBase64String(image);
    ASSERT_FALSE(text.isEmpty());
    // The text must be one line, with no line breaks.
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    const QByteArray png = QByteArray::fromBase64(text.toLatin1());
    // The decoded bytes start with the PNG signature and load back to the same pixels.
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(png).convertToFormat(QImage::Format_ARGB32), image);
    // A null image gives a null string, not an empty encoding.
    EXPECT_TRUE(NLImage::encodeToBase64String(QImage()).isNull());
}

TEST(NLImagePNG, SaveReplacesTheFileWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thumb.png"));
    QImage image(5, 4, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));

    NLImage::saveAsPNGFile(image, path);
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), image);

    // A write that cannot be made leaves the file there as it was, and no other file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    NLImage::saveAsPNGFile(QImage(), path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Hidden files are listed too, so a leftover temporary file from the failed write would show
    // up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("thumb.png")});

    // Saving into a directory that doesn't exist fails, and the directory is not created.
    NLImage::saveAsPNGFile(image, dir.filePath(QStringLiteral("missing/thumb.png")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing"))));
}

}  // namespace
