/*
 * Builds, animates and paints one touch marker. The constructor fixes a resting frame in parent
 * coordinates, and applyTransform blends the identity with the end transform by a progress from 0
 * to 1. It then sets the widget's geometry to the bounds of the transformed frame and reports the
 * new shape to the overlay window. paintEvent and overlayShape both go through paintTransform,
 * which applies the same transform in widget coordinates, so the painted pixels and the window's
 * shape match. removeFromSuperview drives the progress with a QVariantAnimation, then detaches the
 * view and deletes it.
 */
#include "app/overlays/BRTouchposeFingerView.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

#include "app/overlays/InternalInconsistencyException.h"
#include "platform/qt/overlay/OverlayWindow.h"

namespace {

// Border width in pixels; the two alphas are used only when the window is not shaped to its
// content.
constexpr double kBorderWidth = 2;
constexpr double kBorderAlpha = 0.6;
constexpr double kFillAlpha = 0.4;

// The colour comes by value, so the caller's colour keeps its alpha.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

BRTouchposeFingerView::BRTouchposeFingerView(const QPointF &point, const QColor &color,
                                             double touchEndAnimationDuration,
                                             const QMatrix4x4 &touchEndTransform,
                                             const QImage &customTouchImage,
                                             const QPointF &customTouchPoint)
    : touchEndTransform_(touchEndTransform),
      touchEndAnimationDuration_(touchEndAnimationDuration),
      color_(color),
      image_(customTouchImage) {
    // A circle is centred on the touch: point (100, 50) gives frame (78, 28, 44, 44). An image's
    // custom point lands on the touch instead: a 32x32 image with point (16, 16) touched at (100,
    // 50) gives (84, 34, 32, 32).
    if (image_.isNull()) {
        const double half = kCircleSide / 2;
        frame_ = QRectF(point.x() - half, point.y() - half, kCircleSide, kCircleSide);
    } else {
        frame_ = QRectF(point - customTouchPoint, QSizeF(image_.size()));
    }
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // Progress 0 sets the geometry to the frame itself with alpha 1, and reports the first shape.
    applyTransform(0);
}

BRTouchposeFingerView::~BRTouchposeFingerView() = default;

std::unique_ptr<BRTouchposeFingerView> BRTouchposeFingerView::initWithFrame(const QRect &) {
    throw InternalInconsistencyException(QStringLiteral("-[%1 %2] not supported")
                                             .arg(QString::fromLatin1(staticMetaObject.className()),
                                                  QStringLiteral("initWithFrame:"))
                                             .toStdString());
}

void BRTouchposeFingerView::setCenter(const QPointF &center) {
    frame_.moveCenter(center);
    // Keeps the removal's current progress, so a marker moved while fading does not jump back to
    // the identity. animation_ reads null once its animation is gone.
    applyTransform(animation_ == nullptr ? 0 : animation_->currentValue().toDouble());
}

QVariantAnimation *BRTouchposeFingerView::removalAnimation() const {
    return animation_;
}

QPointF BRTouchposeFingerView::center() const {
    return frame_.center();
}

void BRTouchposeFingerView::removeFromSuperview() {
    if (animation_ != nullptr) {
        return;
    }
    // The parent is taken before setParent(nullptr) clears it, so its window can still drop the
    // marker's region from its shape. deleteLater defers the deletion, because this may run inside
    // the animation's own signal.
    const auto finish = [this] {
        QWidget *oldParent = parentWidget();
        hide();
        setParent(nullptr);
        OverlayWindow::contentShapeChanged(oldParent);
        deleteLater();
    };
    // animation_ is set before anything else, so later calls return at once.
    auto *animation = new QVariantAnimation(this);
    animation_ = animation;
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Seconds to milliseconds: 0.25 gives 250, and a negative duration gives 0.
    animation->setDuration(
        static_cast<int>(std::lround(std::max(0.0, touchEndAnimationDuration_) * 1000)));
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyTransform(value.toDouble()); });
    // With no duration nothing is started: the end state is applied and the view leaves at once.
    if (animation->duration() <= 0) {
        applyTransform(1);
        finish();
        return;
    }
    connect(animation, &QAbstractAnimation::finished, this, finish);
    animation->start();
}

void BRTouchposeFingerView::applyTransform(double progress) {
    QMatrix4x4 identity;
    // The matrices are blended element by element: at 0.5 each entry lies halfway between the
    // identity's and the end transform's.
    transform_ = identity * static_cast<float>(1 - progress) +
                 touchEndTransform_ * static_cast<float>(progress);
    alpha_ = 1 - progress;
    // Translating to the origin, transforming and translating back applies the transform about the
    // frame's centre. A scale of 2 on (78, 28, 44, 44) gives the geometry (56, 6, 88, 88).
    const QPointF c = frame_.center();
    const QTransform aboutCenter = QTransform::fromTranslate(-c.x(), -c.y()) *
                                   transform_.toTransform() *
                                   QTransform::fromTranslate(c.x(), c.y());
    setGeometry(aboutCenter.mapRect(frame_).toAlignedRect());
    update();
    OverlayWindow::contentShapeChanged(this);
}

QTransform BRTouchposeFingerView::paintTransform() const {
    // The centre is in widget coordinates, because the geometry can be larger than the frame.
    const QPointF c = frame_.center() - QPointF(geometry().topLeft());
    return QTransform::fromTranslate(-c.x(), -c.y()) * transform_.toTransform() *
           QTransform::fromTranslate(c.x(), c.y());
}

QRegion BRTouchposeFingerView::overlayShape() const {
    const QRectF base = frame_.translated(-QPointF(geometry().topLeft()));
    if (image_.isNull()) {
        // The ellipse fills the bounding box of the mapped frame.
        return QRegion(paintTransform().mapRect(base).toAlignedRect(), QRegion::Ellipse);
    }
    // An image without alpha shows whole (it has no mask to take).
    QRegion opaque = image_.hasAlphaChannel()
                         ? QRegion(QBitmap::fromImage(image_.createAlphaMask()))
                         : QRegion(image_.rect());
    // The mask starts at the image's origin; it is moved to the frame's place before the transform
    // maps it.
    opaque.translate(base.topLeft().toPoint());
    return paintTransform().map(opaque);
}

void BRTouchposeFingerView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Null when the top-level widget is not an OverlayWindow; the marker is then blended.
    const auto *overlay = qobject_cast<const OverlayWindow *>(window());
    // A shaped window shows its pixels as they are, with nothing below to blend with: there the
    // marker is drawn in the plain colour, its outline darker, and it does not fade.
    const bool opaque = overlay != nullptr && overlay->isShapedToContent();
    if (!opaque) {
        painter.setOpacity(alpha_);
    }
    painter.setTransform(paintTransform());
    const QRectF base = frame_.translated(-QPointF(geometry().topLeft()));
    // base has the image's own size, so the image is drawn unscaled before the transform.
    if (!image_.isNull()) {
        painter.drawImage(base, image_);
        return;
    }
    if (opaque) {
        // The window's shape cuts this square to the circle.
        painter.fillRect(base.adjusted(-1, -1, 1, 1), withAlpha(color_, 1));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(color_, kFillAlpha));
        painter.drawEllipse(base);
    }
    // The stroke is centred on its path; insetting by half the pen width keeps it inside base.
    const double inset = kBorderWidth / 2;
    const QColor border =
        opaque ? withAlpha(color_, 1).darker(130) : withAlpha(color_, kBorderAlpha);
    painter.setPen(QPen(border, kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(base.adjusted(inset, inset, -inset, -inset));
}
