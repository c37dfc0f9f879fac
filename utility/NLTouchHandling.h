#pragma once

#include <QEvent>
#include <QPointF>
#include <QWidget>

#include <functional>

// Hit testing for views that decide themselves which point they take, and the routing that
// makes Qt follow that decision. A press goes to the widget that the view's hitTest() names;
// when it names none, the press, and the moves and the release that follow it, go to the widget
// lying behind the view in its window (not only to its parent), as if the view were not there.
// Main thread only.

namespace NLTouch {

// The view's opacity: its QGraphicsOpacityEffect's, a window's own, else 1.
double alpha(const QWidget *view);
// Hidden by hide() (or setVisible(false)), whether or not its window is shown.
bool isHidden(const QWidget *view);
// Takes pointer input: enabled and not transparent for mouse events.
bool isInteractive(const QWidget *view);

// Whether the point (in the view's coordinates) lies in the view's rectangle, its left and top
// edges included, its right and bottom edges not.
bool containsInRect(const QWidget *view, const QPointF &point);
// Whether the point (in the view's coordinates) is inside the view: its own rule for a view with
// NLTouchHandling, else its rectangle.
bool pointInside(const QWidget *view, const QPointF &point, const QEvent *event = nullptr);
// The widget that takes a press at the point (in the view's coordinates): the view's own rule for
// a view with NLTouchHandling, else defaultHitTest().
QWidget *hitTest(QWidget *view, const QPointF &point, const QEvent *event = nullptr);
// Null for a hidden, fully transparent or non-interactive view and for a point that is not
// inside it; else the first child, front-most first, that takes the point, else the view.
QWidget *defaultHitTest(QWidget *view, const QPointF &point, const QEvent *event = nullptr);

// The pass-through rule: true when a child, first to last, contains the point (in the view's
// coordinates), leaving out hidden, fully transparent and non-interactive children and those
// that `skip` names. The view's own empty area is not inside.
bool anyChildContains(const QWidget *view, const QPointF &point, const QEvent *event,
                      const std::function<bool(const QWidget *)> &skip = {});

}  // namespace NLTouch

// Mixed into a QWidget subclass (which passes itself): overriding pointInside() or hitTest()
// changes where presses on the widget and its children go. The widget owns the router.
class NLTouchHandling {
public:
    virtual ~NLTouchHandling() = default;
    NLTouchHandling(const NLTouchHandling &) = delete;
    NLTouchHandling &operator=(const NLTouchHandling &) = delete;

    // The rectangle unless overridden.
    virtual bool pointInside(const QPointF &point, const QEvent *event) const;
    // NLTouch::defaultHitTest() unless overridden.
    virtual QWidget *hitTest(const QPointF &point, const QEvent *event);

protected:
    explicit NLTouchHandling(QWidget *self);
    QWidget *touchWidget() const { return self_; }

private:
    QWidget *self_;
};
