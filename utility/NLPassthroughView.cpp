/*
 * Hit-tests a plain widget so that it answers presses only over its children, through
 * NLTouch::anyChildContains().
 */
#include "utility/NLPassthroughView.h"

NLPassthroughView::NLPassthroughView(QWidget *parent) : QWidget(parent), NLTouchHandling(this) {}

bool NLPassthroughView::pointInside(const QPointF &point, const QEvent *event) const {
    return NLTouch::anyChildContains(this, point, event);
}
