/*
 * Tests the per-thread stack of drawing contexts kept by ImageContext, and the geometry checks
 * BitmapContext makes when it draws into raw memory. begin pushes a context, current() and
 * currentImage() expose the top one, and end pops it. A begin whose image cannot be made still
 * pushes an entry, so each begin stays paired with one end. BitmapContext is tried with geometries
 * it must refuse, with drawing into memory the caller owns, and with memory it allocates itself.
 */
#include <QImage>

#include <gtest/gtest.h>

#include <thread>

#include "platform/qt/image/BitmapContext.h"
#include "platform/qt/image/ImageContext.h"

namespace {

TEST(ImageContext, NestedContextsDrawIntoTheirOwnImages) {
    // The second argument selects an opaque image: false here gives one with alpha, and true below
    // gives one without, as the hasAlphaChannel checks show.
    ImageContext::begin({10, 10}, false, 1.0);
    ImageContext::current()->fillRect(QRectF(0, 0, 10, 10), Qt::red);
    // Enough inner contexts to move the stack's storage under the outer painter.
    for (int depth = 0; depth < 40; ++depth) {
        ImageContext::begin({4, 2}, true, 2.0);
    }
    ASSERT_NE(ImageContext::current(), nullptr);
    ImageContext::current()->fillRect(QRectF(0, 0, 4, 2), Qt::blue);
    const QImage inner = ImageContext::currentImage();
    // Pixel size is logical size times scale: 4x2 at 2.0 gives 8x4. The blue fill of the logical
    // 4x2 rectangle therefore reaches the last pixel, (7,3).
    EXPECT_EQ(inner.size(), QSize(8, 4));
    EXPECT_EQ(inner.devicePixelRatio(), 2.0);
    EXPECT_FALSE(inner.hasAlphaChannel());
    EXPECT_EQ(inner.pixel(7, 3), qRgb(0, 0, 255));
    for (int depth = 0; depth < 40; ++depth) {
        ImageContext::end();
    }

    ImageContext::current()->fillRect(QRectF(5, 5, 5, 5), Qt::green);
    // currentImage returns a copy. The black fill drawn afterwards does not reach outer, which
    // keeps red at (0,0) and green at (9,9).
    const QImage outer = ImageContext::currentImage();
    ImageContext::current()->fillRect(QRectF(0, 0, 10, 10), Qt::black);  // after the copy
    ImageContext::end();
    // With the last context ended, current is null and currentImage is a null image.
    EXPECT_EQ(ImageContext::current(), nullptr);
    EXPECT_TRUE(ImageContext::currentImage().isNull());

    ASSERT_EQ(outer.size(), QSize(10, 10));
    EXPECT_TRUE(outer.hasAlphaChannel());
    EXPECT_EQ(outer.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(outer.pixel(9, 9), qRgb(0, 255, 0));
}

TEST(ImageContext, AContextWithoutAnImageStillPairsUp) {
    ImageContext::begin({3, 3}, false, 1.0);
    // Zero width, negative height and a size too large to allocate each give no painter. The entry
    // still counts, so the following end closes it rather than the outer 3x3 context.
    for (const QSizeF &size : {QSizeF(0, 3), QSizeF(3, -1), QSizeF(1e12, 1e12)}) {
        ImageContext::begin(size, false, 1.0);
        EXPECT_EQ(ImageContext::current(), nullptr);
        EXPECT_TRUE(ImageContext::currentImage().isNull());
        ImageContext::end();
        EXPECT_NE(ImageContext::current(), nullptr) << "the outer context is still open";
    }
    // A scale of 0 is refused in the same way.
    ImageContext::begin({3, 3}, false, 0.0);
    EXPECT_EQ(ImageContext::current(), nullptr);
    ImageContext::end();
    // This second end closes the outer 3x3 context.
    ImageContext::end();
    EXPECT_EQ(ImageContext::current(), nullptr);
    ImageContext::end();  // none open: nothing happens
}

TEST(ImageContext, EachThreadHasItsOwnStack) {
    ImageContext::begin({2, 2}, false, 1.0);
    // Starts non-null, so the nullptr check below proves the other thread assigned it.
    QPainter *other = reinterpret_cast<QPainter *>(1);
    std::thread([&] {
        other = ImageContext::current();
        ImageContext::begin({1, 1}, false, 1.0);  // left open: closed when the thread ends
    }).join();
    // The new thread started with an empty stack, and its unclosed begin did not disturb this
    // thread's open context.
    EXPECT_EQ(other, nullptr);
    EXPECT_NE(ImageContext::current(), nullptr);
    ImageContext::end();
}

// Each row must be accepted or refused alike by createWithData and wrapData. In "exact rows", 4
// pixels of 4 bytes fill a 16-byte row and 4 rows use all 64 bytes. In "short rows", 4 pixels need
// 16 bytes but only 15 are given. A height of 1 << 31 exceeds what a QImage's int height can hold.
TEST(BitmapContext, GeometryMustCoverTheRows) {
    std::vector<uint8_t> memory(64);
    const struct {
        const char *what;
        uint64_t width, height, bytesPerRow;
        bool accepted;
    } cases[] = {
        {"exact rows", 4, 4, 16, true},
        {"padded rows", 3, 2, 16, true},
        {"short rows", 4, 1, 15, false},
        {"zero width", 0, 1, 16, false},
        {"zero height", 4, 0, 16, false},
        {"width x 4 overflowing", uint64_t{1} << 62, 1, 16, false},
        {"rows x height overflowing", 1, uint64_t{1} << 40, uint64_t{1} << 30, false},
        {"height past an image's", 1, uint64_t{1} << 31, 4, false},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(bool(BitmapContext::createWithData(memory.data(), row.width, row.height,
                                                     row.bytesPerRow, QImage::Format_RGBA8888)),
                  row.accepted)
            << row.what;
        EXPECT_EQ(!BitmapContext::wrapData(memory.data(), row.width, row.height, row.bytesPerRow,
                                           QImage::Format_RGBA8888)
                       .isNull(),
                  row.accepted)
            << row.what;
    }
    // A null data pointer is refused even when the geometry is valid.
    EXPECT_FALSE(BitmapContext::createWithData(nullptr, 1, 1, 4, QImage::Format_RGBA8888));
}

TEST(BitmapContext, DrawsIntoTheCallersMemoryOrClearedMemoryOfItsOwn) {
    std::vector<uint8_t> memory(2 * 4, 0xee);
    // Two RGBA pixels in one 8-byte row. The 0xee bytes mark memory the context must leave alone.
    auto context = BitmapContext::createWithData(memory.data(), 2, 1, 8, QImage::Format_RGBA8888);
    ASSERT_TRUE(context);
    QImage red(1, 1, QImage::Format_RGB32);
    red.fill(Qt::red);
    context->drawImage(QRectF(1, 0, 1, 1), red);
    // Only the second pixel is written. A red RGB32 source lands in the caller's vector as the
    // RGBA bytes 255, 0, 0, 255.
    EXPECT_EQ(memory, (std::vector<uint8_t>{0xee, 0xee, 0xee, 0xee, 255, 0, 0, 255}));

    auto own = BitmapContext::create(3, 2, QImage::Format_RGBA8888_Premultiplied);
    ASSERT_TRUE(own);
    // With memory of its own, the context picks the row length: 3 pixels of 4 bytes give 12. The
    // 24 bytes of its two rows start out zeroed.
    EXPECT_EQ(own->bytesPerRow(), 12u);
    const auto *bytes = static_cast<const uint8_t *>(own->data());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 24), std::vector<uint8_t>(24, 0));
    // Zero width is refused here, just as it is for the caller's memory.
    EXPECT_FALSE(BitmapContext::create(0, 2, QImage::Format_RGBA8888));
}

}  // namespace
