/*
 * Draws a round record button and scales it inside a carrier widget. RecordButton paints a ring
 * with an inner dot that darkens while the button is pressed or checked. It accepts clicks only
 * inside the inscribed circle and adds releasedOutside for presses that end off the disc.
 * RecordButtonCarrier keeps the button square and centred, at scale_ times its own smaller side.
 * animateScale drives that scale through a QVariantAnimation, and each value the animation
 * produces places the button again.
 */
#include "app/application/RecordButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

RecordButton::RecordButton(QWidget *parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("record-button"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void RecordButton::setBorderColor(const QColor &color) {
    borderColor_ = color;
    update();
}

void RecordButton::setBorderWidth(int width) {
    // Negative widths become 0, which removes the ring and leaves only the 12% margin around the
    // dot.
    borderWidth_ = std::max(0, width);
    update();
}

bool RecordButton::hitButton(const QPoint &pos) const {
    // Only the disc answers, not the corners of its square.
    const QPointF centre = QRectF(rect()).center();
    // For example, on a 200×120 button the radius is 60, so a point 70 px left of centre misses
    // even though it lies inside the widget.
    const double radius = std::min(width(), height()) / 2.0;
    const QPointF d = QPointF(pos) - centre;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

void RecordButton::mouseReleaseEvent(QMouseEvent *event) {
    // This is computed before the base handler runs, because that handler clears the down state
    // and isDown() would be false afterwards.
    const bool outside =
        isDown() && event->button() == Qt::LeftButton && !hitButton(event->position().toPoint());
    QAbstractButton::mouseReleaseEvent(event);
    if (outside) {
        emit releasedOutside();
    }
}

void RecordButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QRectF disc((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // The layer is clipped to the circle: the ring lies inside the button's bounds.
    const double half = borderWidth_ / 2.0;
    painter.setPen(QPen(borderColor_, borderWidth_));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc.adjusted(half, half, -half, -half));
    // For example, with a 10 px border and a side of 200 the inset is 10 + 24 = 34, so the dot is
    // 132 px across with a 24 px gap inside the ring.
    const double inset = borderWidth_ + side * 0.12;
    painter.setPen(Qt::NoPen);
    // darker(130) divides the colour's brightness by 1.3 while the button is held or checked.
    painter.setBrush(isChecked() || isDown() ? borderColor_.darker(130) : borderColor_);
    painter.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
    }
}

RecordButtonCarrier::RecordButtonCarrier(QWidget *parent)
    : QWidget(parent), button_(new RecordButton(this)), animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("record-button-carrier"));
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setScale(value.toDouble()); });
}

void RecordButtonCarrier::setScale(double scale) {
    scale_ = scale;
    placeButton();
}

void RecordButtonCarrier::animateScale(double scale, int durationMs) {
    // Stopping first and starting from the current scale_ lets a new animation take over mid-way
    // without a jump.
    animation_->stop();
    animation_->setStartValue(scale_);
    animation_->setEndValue(scale);
    animation_->setDuration(durationMs);
    animation_->start();
}

void RecordButtonCarrier::resizeEvent(QResizeEvent *) {
    placeButton();
}

void RecordButtonCarrier::placeButton() {
    // The side is truncated to whole pixels. For example, a 220×180 carrier at scale 0.9 gets a
    // 162 px button at (29, 9).
    const int side = static_cast<int>(std::min(width(), height()) * scale_);
    button_->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}
