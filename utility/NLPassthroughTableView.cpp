/*
 * Hit-tests a table so that presses over its cells fall through, by giving
 * NLTouch::anyChildContains() a predicate that picks out the viewport.
 */
#include "utility/NLPassthroughTableView.h"

NLPassthroughTableView::NLPassthroughTableView(QWidget *parent)
    : QTableView(parent), NLTouchHandling(this) {}

bool NLPassthroughTableView::pointInside(const QPointF &point, const QEvent *event) const {
    const QWidget *rows = viewport();
    // The predicate matches only the viewport, which is the child left out of the test.
    return NLTouch::anyChildContains(this, point, event,
                                     [rows](const QWidget *child) { return child == rows; });
}
