/*
 * Holds and draws one ripple outline whose scale and opacity are animated properties. Each setter
 * emits changed() so the owning view repaints. paint() draws the path at its position with the
 * current scale and opacity, and the layer owns the animation group that drives it.
 */
#include "utility/NLRippleLayer.h"

#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPen>

NLRippleLayer::NLRippleLayer(const QPainterPath &path, const QPointF &position,
                             const QColor &strokeColor, QObject *parent)
    : QObject(parent), path_(path), position_(position), strokeColor_(strokeColor) {}

void NLRippleLayer::setScale(qreal scale) {
    scale_ = scale;
    emit changed();
}

void NLRippleLayer::setOpacity(qreal opacity) {
    opacity_ = opacity;
    emit changed();
}

void NLRippleLayer::setAnimation(QParallelAnimationGroup *animation) {
    // A previously set animation is deleted when replaced. Taking the parent makes the group die
    // with the layer.
    delete animation_;
    animation_ = animation;
    if (animation_ != nullptr) {
        animation_->setParent(this);
    }
}

void NLRippleLayer::paint(QPainter &painter) const {
    // Opacity starts at 0, so a layer draws nothing until its animation has raised it.
    if (opacity_ <= 0.0) {
        return;
    }
    // Save and restore keep this ripple's transform and pen away from later ripples and the
    // border.
    painter.save();
    // Translating before scaling scales the origin-centred path about the position.
    painter.translate(position_);
    // The stroke grows with the ripple, as a scaled layer's does.
    painter.scale(scale_, scale_);
    painter.setOpacity(opacity_);
    painter.setPen(QPen(strokeColor_, lineWidth()));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path_);
    painter.restore();
}
