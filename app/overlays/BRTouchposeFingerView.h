#pragma once

#include <QColor>
#include <QImage>
#include <QMatrix4x4>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

#include "platform/qt/overlay/OverlayShapedContent.h"

class QVariantAnimation;

// One touch marker: a circle centred on the touch, or a custom image with its custom point on
// the touch. Leaving its parent is animated: it reaches its end transform about its centre
// while fading out, then goes. Owned by its parent (the touch view); it deletes itself once
// its removal ends. Main thread.
class BRTouchposeFingerView : public QWidget, public OverlayShapedContent {
    Q_OBJECT
public:
    static constexpr double kCircleSide = 44;

    // The designated constructor. `point` in the parent's coordinates; `image` null for the
    // circle in `color`.
    BRTouchposeFingerView(const QPointF &point, const QColor &color,
                          double touchEndAnimationDuration, const QMatrix4x4 &touchEndTransform,
                          const QImage &customTouchImage, const QPointF &customTouchPoint);
    ~BRTouchposeFingerView() override;

    // A finger view is made only with the designated constructor: always throws
    // InternalInconsistencyException, "-[BRTouchposeFingerView initWithFrame:] not supported".
    static std::unique_ptr<BRTouchposeFingerView> initWithFrame(const QRect &frame);

    // Starts the removal animation (once; later calls do nothing); at its end, finished or not,
    // the view leaves its parent and is deleted.
    void removeFromSuperview();

    // Moves the view so that its centre lies at `center` (parent coordinates).
    void setCenter(const QPointF &center);
    QPointF center() const;

    double touchEndAnimationDuration() const { return touchEndAnimationDuration_; }
    QMatrix4x4 touchEndTransform() const { return touchEndTransform_; }
    // The view's current opacity and transform: 1 and identity until the removal animation
    // moves them towards 0 and touchEndTransform.
    double alpha() const { return alpha_; }
    QMatrix4x4 transform() const { return transform_; }
    // The running removal animation, or none.
    QVariantAnimation *removalAnimation() const;
    // The resting frame, before any transform (parent coordinates).
    QRectF frame() const { return frame_; }
    QColor color() const { return color_; }
    QImage customTouchImage() const { return image_; }

    QRegion overlayShape() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyTransform(double progress);
    // The transform applied about the frame's centre, in widget coordinates.
    QTransform paintTransform() const;

    QMatrix4x4 touchEndTransform_;
    double touchEndAnimationDuration_ = 0;
    QColor color_;
    QImage image_;
    QRectF frame_;
    double alpha_ = 1;
    QMatrix4x4 transform_;
    QPointer<QVariantAnimation> animation_;
};
