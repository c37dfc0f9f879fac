#include "utility/NLTouchHandling.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QList>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

namespace {

// Views handing an event on to what lies behind them, innermost last: a view behind that hands
// it on again must not hand it back.
QList<const QWidget *> &forwardingViews() {
    static QList<const QWidget *> views;
    return views;
}

bool isInside(const QWidget *view, const QWidget *widget) {
    return widget != nullptr && (widget == view || view->isAncestorOf(widget));
}

// Qt's own choice of the widget at a point (children front-most first, windows, hidden and
// mouse-transparent widgets skipped, masks honoured), leaving out the excluded views.
QWidget *childAtExcluding(QWidget *parent, const QPoint &point,
                          const QList<const QWidget *> &excluded) {
    const QObjectList &children = parent->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto *child = qobject_cast<QWidget *>(*it);
        if (child == nullptr || child->isWindow() || child->isHidden() ||
            child->testAttribute(Qt::WA_TransparentForMouseEvents) || excluded.contains(child)) {
            continue;
        }
        const QPoint inChild = point - child->pos();
        if (!child->rect().contains(inChild) ||
            (!child->mask().isEmpty() && !child->mask().contains(inChild))) {
            continue;
        }
        QWidget *deeper = childAtExcluding(child, inChild, excluded);
        return deeper != nullptr ? deeper : child;
    }
    return nullptr;
}

// Carries out NLTouchHandling's decisions: an application-wide event filter that sees each
// press on the view or its children before they do, and sends it where the view's hitTest()
// says, followed by the moves and the release of the same press.
class TouchRouter final : public QObject {
public:
    TouchRouter(QWidget *view, NLTouchHandling *handling)
        : QObject(view), view_(view), handling_(handling) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (delivering_) {
            return false;
        }
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                return routePress(watched, static_cast<QMouseEvent *>(event));
            case QEvent::MouseMove:
            case QEvent::MouseButtonRelease:
                return routeFollowing(watched, static_cast<QMouseEvent *>(event));
            case QEvent::Wheel:
                return routeWheel(watched, static_cast<QWheelEvent *>(event));
            default:
                return false;
        }
    }

private:
    struct Decision {
        QEvent::Type type = QEvent::None;
        quint64 timestamp = 0;
        QPoint global;  // whole pixels: Qt rounds it in the copies it hands on to parents
        bool operator==(const Decision &) const = default;
    };

    // Where the event at the point should go instead of the widget Qt chose; null when Qt's
    // choice stands. Decides once per event: Qt hands an ignored event on to the parents.
    QWidget *redirection(QObject *watched, QPointerEvent *event, const QPointF &position) {
        auto *receiver = qobject_cast<QWidget *>(watched);
        if (!isInside(view_, receiver)) {
            return nullptr;
        }
        const QPointF global =
            event->points().isEmpty() ? QPointF() : event->points().first().globalPosition();
        const Decision decision{event->type(), event->timestamp(), global.toPoint()};
        // The same event handed on to a parent of the widget it was decided for.
        if (decision == decided_ && decidedFor_ != nullptr && decidedFor_ != receiver &&
            receiver->isAncestorOf(decidedFor_)) {
            return nullptr;
        }
        decided_ = decision;
        decidedFor_ = receiver;
        if (event->type() != QEvent::Wheel) {
            grab_ = nullptr;
            grabbing_ = false;
        }
        QWidget *taker = handling_->hitTest(receiver->mapTo(view_, position), event);
        if (taker != nullptr && (taker == receiver || taker->isAncestorOf(receiver))) {
            return nullptr;
        }
        return taker != nullptr ? taker : widgetBehind(global);
    }

    QWidget *widgetBehind(const QPointF &global) const {
        QWidget *window = view_->window();
        if (window == view_) {
            return nullptr;
        }
        QList<const QWidget *> excluded = forwardingViews();
        excluded.append(view_);
        QWidget *behind =
            childAtExcluding(window, window->mapFromGlobal(global).toPoint(), excluded);
        return behind != nullptr ? behind : window;
    }

    bool routePress(QObject *watched, QMouseEvent *event) {
        QWidget *target = redirection(watched, event, event->position());
        if (target == nullptr) {
            return false;
        }
        grab_ = target;
        grabbing_ = true;
        deliver(target, *event);
        return true;
    }

    bool routeFollowing(QObject *watched, QMouseEvent *event) {
        if (!grabbing_ || !isInside(view_, qobject_cast<QWidget *>(watched))) {
            return false;
        }
        event->accept();
        if (grab_ != nullptr && !deliver(grab_, *event)) {
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton) {
            grabbing_ = false;
            grab_ = nullptr;
        }
        return true;
    }

    bool routeWheel(QObject *watched, QWheelEvent *event) {
        QWidget *target = redirection(watched, event, event->position());
        if (target == nullptr) {
            return false;
        }
        const QPointF global = event->globalPosition();
        QWheelEvent copy(target->mapFromGlobal(global), global, event->pixelDelta(),
                         event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                         event->inverted(), event->source(), event->pointingDevice());
        copy.setTimestamp(event->timestamp());
        event->accept();
        send(target, &copy);
        return true;
    }

    bool deliver(QWidget *target, QMouseEvent &event) {
        const QPointF global = event.globalPosition();
        QMouseEvent copy(event.type(), target->mapFromGlobal(global),
                         target->window()->mapFromGlobal(global), global, event.button(),
                         event.buttons(), event.modifiers(), event.pointingDevice());
        copy.setTimestamp(event.timestamp());
        event.accept();
        return send(target, &copy);
    }

    // False when the receiver's handling destroyed the view, and this router with it.
    bool send(QWidget *target, QEvent *event) {
        const QPointer<TouchRouter> alive(this);
        delivering_ = true;
        forwardingViews().append(view_);
        QCoreApplication::sendEvent(target, event);
        forwardingViews().removeLast();
        if (alive == nullptr) {
            return false;
        }
        delivering_ = false;
        return true;
    }

    QWidget *view_;
    NLTouchHandling *handling_;
    Decision decided_;
    QPointer<QWidget> decidedFor_;
    QPointer<QWidget> grab_;  // where the moves and the release of the current press go
    bool grabbing_ = false;
    bool delivering_ = false;
};

}  // namespace

double NLTouch::alpha(const QWidget *view) {
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect())) {
        return effect->opacity();
    }
    return view->isWindow() ? view->windowOpacity() : 1.0;
}

bool NLTouch::isHidden(const QWidget *view) {
    // A child of a window not shown yet is hidden to Qt, but not hidden by anyone's choice.
    return view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

bool NLTouch::isInteractive(const QWidget *view) {
    return view->isEnabled() && !view->testAttribute(Qt::WA_TransparentForMouseEvents);
}

bool NLTouch::pointInside(const QWidget *view, const QPointF &point, const QEvent *event) {
    if (auto *handling = dynamic_cast<const NLTouchHandling *>(view)) {
        return handling->pointInside(point, event);
    }
    return containsInRect(view, point);
}

bool NLTouch::containsInRect(const QWidget *view, const QPointF &point) {
    return point.x() >= 0 && point.y() >= 0 && point.x() < view->width() &&
           point.y() < view->height();
}

QWidget *NLTouch::hitTest(QWidget *view, const QPointF &point, const QEvent *event) {
    if (auto *handling = dynamic_cast<NLTouchHandling *>(view)) {
        return handling->hitTest(point, event);
    }
    return defaultHitTest(view, point, event);
}

QWidget *NLTouch::defaultHitTest(QWidget *view, const QPointF &point, const QEvent *event) {
    if (isHidden(view) || alpha(view) <= 0.0 || !isInteractive(view) ||
        !pointInside(view, point, event)) {
        return nullptr;
    }
    const QObjectList &children = view->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto *child = qobject_cast<QWidget *>(*it);
        if (child == nullptr || child->isWindow()) {
            continue;
        }
        if (QWidget *taker = hitTest(child, child->mapFromParent(point), event)) {
            return taker;
        }
    }
    return view;
}

bool NLTouch::anyChildContains(const QWidget *view, const QPointF &point, const QEvent *event,
                               const std::function<bool(const QWidget *)> &skip) {
    for (const QObject *object : view->children()) {
        auto *child = qobject_cast<const QWidget *>(object);
        if (child == nullptr || child->isWindow() || (skip && skip(child)) || isHidden(child) ||
            alpha(child) <= 0.0 || !isInteractive(child)) {
            continue;
        }
        if (pointInside(child, child->mapFromParent(point), event)) {
            return true;
        }
    }
    return false;
}

NLTouchHandling::NLTouchHandling(QWidget *self) : self_(self) {
    new TouchRouter(self, this);
}

bool NLTouchHandling::pointInside(const QPointF &point, const QEvent *) const {
    return NLTouch::containsInRect(self_, point);
}

QWidget *NLTouchHandling::hitTest(const QPointF &point, const QEvent *event) {
    return NLTouch::defaultHitTest(self_, point, event);
}
