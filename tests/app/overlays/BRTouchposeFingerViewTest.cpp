// One touch marker as it paints: translucent where the window blends it with what lies below,
// in the plain touch colour where the window is shaped to its markers instead.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

#include "app/overlays/BRTouchposeFingerView.h"
#include "app/overlays/InternalInconsistencyException.h"
#include "platform/qt/overlay/OverlayWindow.h"

namespace {

const QColor kTouchColor = QColor::fromRgbF(0.86f, 0.05f, 0.13f, 1.0f);

// The marker's own pixels over a transparent canvas of its size.
QImage paintMarker(BRTouchposeFingerView &marker) {
    QImage canvas(marker.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    marker.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    return canvas;
}

TEST(TouchposeFingerView, PaintsTheCircleAsTheWindowCanShowIt) {
    struct Row {
        const char *name;
        bool shapedWindow;
        int centerAlpha;  // fill
        int edgeAlpha;    // the border, over the fill
    };
    const Row rows[] = {
        // 0.4 fill; the 0.6 border over it makes 0.76.
        {"translucent window", false, 102, 194},
        {"shaped window", true, 255, 255},
    };
    for (const Row &row : rows) {
        OverlayWindow window(QRect(0, 0, 200, 200));
        window.setPassesInputThrough(row.shapedWindow);
        ASSERT_EQ(window.isShapedToContent(), row.shapedWindow);
        auto *marker = new BRTouchposeFingerView(QPointF(100, 80), kTouchColor, 0.5, QMatrix4x4(),
                                                 QImage(), QPointF());
        marker->setParent(&window);
        EXPECT_EQ(marker->geometry(), QRect(78, 58, 44, 44)) << row.name;
        const QImage pixels = paintMarker(*marker);
        const QColor center = pixels.pixelColor(22, 22);
        EXPECT_NEAR(center.alpha(), row.centerAlpha, 2) << row.name;
        // The touch colour at any strength: red far above green and blue.
        EXPECT_NEAR(center.redF(), kTouchColor.redF(), 0.02) << row.name;
        EXPECT_NEAR(center.greenF(), kTouchColor.greenF(), 0.02) << row.name;
        EXPECT_NEAR(pixels.pixelColor(0, 22).alpha(), row.edgeAlpha, 40) << row.name;
        EXPECT_NEAR(pixels.pixelColor(1, 22).alpha(), row.edgeAlpha, 20) << row.name;
        // Round: the square's corners show nothing, left clear or cut off by the window's shape.
        if (row.shapedWindow) {
            EXPECT_EQ(window.visibleArea(), QRegion(QRect(78, 58, 44, 44), QRegion::Ellipse))
                << row.name;
            EXPECT_FALSE(window.visibleArea().contains(QPoint(80, 60))) << row.name;
        } else {
            EXPECT_EQ(pixels.pixelColor(2, 2).alpha(), 0) << row.name;
        }
    }
}

TEST(TouchposeFingerView, CustomImageKeepsItsPointOnTheTouch) {
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(0, 0, 10, 20, Qt::blue);
    BRTouchposeFingerView marker(QPointF(100, 80), kTouchColor, 0.5, QMatrix4x4(), image,
                                 QPointF(5, 15));
    EXPECT_EQ(marker.geometry(), QRect(95, 65, 30, 20));
    const QImage pixels = paintMarker(marker);
    EXPECT_EQ(pixels.pixelColor(5, 15), QColor(Qt::blue));
    EXPECT_EQ(pixels.pixelColor(20, 10).alpha(), 0);
    // Only the image's own pixels show in a shaped window.
    EXPECT_EQ(marker.overlayShape(), QRegion(0, 0, 10, 20));

    // An image without alpha (a JPEG, say) shows whole.
    QImage opaque(30, 20, QImage::Format_RGB32);
    opaque.fill(Qt::blue);
    BRTouchposeFingerView solid(QPointF(100, 80), kTouchColor, 0.5, QMatrix4x4(), opaque,
                                QPointF(5, 15));
    EXPECT_EQ(solid.overlayShape(), QRegion(0, 0, 30, 20));
}

TEST(TouchposeFingerView, RemovalWithoutDurationEndsAtOnce) {
    auto parent = std::make_unique<QWidget>();
    QMatrix4x4 grow;
    grow.scale(2.0f, 2.0f, 1.0f);
    QPointer<BRTouchposeFingerView> marker =
        new BRTouchposeFingerView(QPointF(50, 50), kTouchColor, 0, grow, QImage(), QPointF());
    marker->setParent(parent.get());
    marker->removeFromSuperview();
    ASSERT_FALSE(marker.isNull());
    EXPECT_EQ(marker->parentWidget(), nullptr);
    EXPECT_EQ(marker->geometry(), QRect(6, 6, 88, 88));
    EXPECT_DOUBLE_EQ(marker->alpha(), 0);
    delete marker.data();
}

TEST(TouchposeFingerView, InitWithFrameIsRefused) {
    try {
        BRTouchposeFingerView::initWithFrame(QRect(0, 0, 44, 44));
        FAIL() << "no exception";
    } catch (const InternalInconsistencyException &error) {
        EXPECT_STREQ(error.what(), "-[BRTouchposeFingerView initWithFrame:] not supported");
    }
}

}  // namespace
