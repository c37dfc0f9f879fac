/*
 * Draws and drives a row of equal-width segments from items_, with selected_ and pressed_ as
 * indices into it and -1 for none. A left press stores the segment under the pointer in pressed_.
 * The release goes through touchesEnded(), which clears pressed_; when the release lands on that
 * same segment and it is not already selected, it selects the segment and reports valueChanged
 * through sendActionsForControlEvents(). Painting fills the selected and pressed segments inside a
 * rounded clip, then outlines the whole control.
 */
#include "platform/qt/widgets/SegmentedControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

SegmentedControl::SegmentedControl(const QStringList &items, QWidget *parent)
    : QWidget(parent), items_(items) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedControl::setItems(const QStringList &items) {
    items_ = items;
    // A shorter list drops a selection that no longer exists but keeps one still in range; any
    // press in progress is forgotten.
    if (selected_ >= items_.size()) {
        selected_ = -1;
    }
    pressed_ = -1;
    // The size hint depends on the titles, so layouts must ask for it again.
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    selected_ = (index >= 0 && index < items_.size()) ? index : -1;
    update();
}

QRect SegmentedControl::segmentRect(int index) const {
    if (index < 0 || index >= items_.size()) {
        return {};
    }
    // Each edge is computed from its index, so rounding leaves no gaps: 100 px over 3 items gives
    // edges at 0, 33, 66 and 100.
    const int left = width() * index / items_.size();
    const int right = width() * (index + 1) / items_.size();
    return QRect(left, 0, right - left, height());
}

int SegmentedControl::segmentAt(const QPoint &point) const {
    for (int index = 0; index < items_.size(); ++index) {
        if (segmentRect(index).contains(point)) {
            return index;
        }
    }
    return -1;
}

void SegmentedControl::sendActionsForControlEvents(int events) {
    if (events & kControlEventValueChanged) {
        emit valueChanged();
    }
}

QSize SegmentedControl::sizeHint() const {
    int widest = 0;
    for (const QString &item : items_) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(item));
    }
    // At least one slot, so an empty control is still 24 px wide; each slot is the widest title
    // plus 24 px.
    const int count = std::max<int>(1, items_.size());
    return QSize(count * (widest + 24), fontMetrics().height() + 12);
}

void SegmentedControl::touchesEnded(QMouseEvent *event) {
    const int pressed = pressed_;
    pressed_ = -1;
    // No press, or a release off the pressed segment (outside the control included), ends the
    // press with no change.
    if (pressed < 0 || segmentAt(event->position().toPoint()) != pressed) {
        return;
    }
    if (pressed != selected_) {
        setSelectedSegmentIndex(pressed);
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press outside every segment stores -1, which the release then ignores.
    pressed_ = segmentAt(event->position().toPoint());
    event->accept();
    update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A change handler may delete the control.
    const QPointer<SegmentedControl> alive(this);
    touchesEnded(event);
    event->accept();
    // update() runs only on a control that still exists.
    if (alive != nullptr) {
        update();
    }
}

void SegmentedControl::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = palette().color(QPalette::Highlight);
    // The half-pixel inset puts the 1 px outline on pixel centres, so it is drawn crisp.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, 4, 4);
    // Clipping to the rounded shape makes segment fills follow the corners.
    painter.setClipPath(shape);
    for (int index = 0; index < items_.size(); ++index) {
        const QRect segment = segmentRect(index);
        const bool selected = index == selected_;
        if (selected || index == pressed_) {
            painter.fillRect(segment, selected ? tint : tint.lighter(170));
        }
        painter.setPen(selected ? palette().color(QPalette::HighlightedText) : tint);
        painter.drawText(segment, Qt::AlignCenter, items_.at(index));
        if (index > 0) {
            painter.setPen(tint);
            // Each segment after the first draws its left edge as a separator.
            painter.drawLine(segment.topLeft(), segment.bottomLeft());
        }
    }
    // Clipping is turned off so the outline's stroke is drawn whole instead of being cut in half
    // by the path.
    painter.setClipping(false);
    painter.setPen(tint);
    painter.drawPath(shape);
}
