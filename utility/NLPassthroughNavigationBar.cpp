/*
 * Hit-tests a tool bar so that it answers presses only over its children, handing the test to
 * NLTouch::anyChildContains() with no child left out.
 */
#include "utility/NLPassthroughNavigationBar.h"

NLPassthroughNavigationBar::NLPassthroughNavigationBar(QWidget *parent)
    : QToolBar(parent), NLTouchHandling(this) {}

bool NLPassthroughNavigationBar::pointInside(const QPointF &point, const QEvent *event) const {
    return NLTouch::anyChildContains(this, point, event);
}
