/*
 * Hit-tests a view by asking its child widgets, the last in children() first, with the point
 * mapped into each child's own coordinates; the view never takes the point itself.
 */
#include "utility/NLClipTouchView.h"

NLClipTouchView::NLClipTouchView(QWidget *parent) : QWidget(parent), NLTouchHandling(this) {}

QWidget *NLClipTouchView::hitTest(const QPointF &point, const QEvent *event) {
    if (clipsToBounds_ || NLTouch::isHidden(this) || NLTouch::alpha(this) <= 0.0) {
        return nullptr;
    }
    const QObjectList &subviews = children();
    for (auto it = subviews.crbegin(); it != subviews.crend(); ++it) {
        auto *child = qobject_cast<QWidget *>(*it);
        // Skips children that are not widgets and children that are separate windows.
        if (child == nullptr || child->isWindow()) {
            continue;
        }
        if (QWidget *taker = NLTouch::hitTest(child, child->mapFromParent(point), event)) {
            return taker;
        }
    }
    return nullptr;
}
