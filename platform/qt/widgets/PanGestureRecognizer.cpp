/*
 * Turns left-button mouse events on the view into pan gesture states through an event filter on
 * that view. Each step goes through fire(), which records the state and global position, runs the
 * action, and then returns a finished gesture to Possible so the next press can begin another.
 */
#include "platform/qt/widgets/PanGestureRecognizer.h"

#include <QEvent>
#include <QMouseEvent>

PanGestureRecognizer::PanGestureRecognizer(QWidget *view, Action action)
    : QObject(view), view_(view), action_(std::move(action)) {
    // Parenting to the view ties the recogniser's lifetime to it.
    view->installEventFilter(this);
}

QPointF PanGestureRecognizer::locationInView(const QWidget *widget) const {
    if (widget == nullptr) {
        // With no widget the point stays in global screen coordinates.
        return globalPosition_;
    }
    return widget->mapFromGlobal(globalPosition_);
}

bool PanGestureRecognizer::eventFilter(QObject *watched, QEvent *event) {
    if (watched != view_) {
        return false;
    }
    // Began or Changed means the button is held, so a second left press while held passes on, and
    // so does a move with no drag.
    const bool dragging = state_ == State::Began || state_ == State::Changed;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && !dragging) {
                fire(State::Began, mouse->globalPosition());
                // Returning true consumes the press, so the view itself never gets it.
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (dragging) {
                fire(State::Changed, mouse->globalPosition());
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && dragging) {
                fire(State::Ended, mouse->globalPosition());
                return true;
            }
            break;
        }
        case QEvent::Hide:
            if (dragging) {
                // Hide has no position, so the last recorded one is reused, and the event is not
                // consumed.
                fire(State::Cancelled, globalPosition_);
            }
            break;
        default:
            break;
    }
    return false;
}

void PanGestureRecognizer::fire(State state, const QPointF &globalPosition) {
    state_ = state;
    globalPosition_ = globalPosition;
    // The action may delete the recogniser, and the guard keeps state_ untouched then.
    QPointer<PanGestureRecognizer> alive(this);
    if (action_) {
        action_(*this);
    }
    // Ended or Cancelled is seen by the action once, then the gesture is Possible again.
    if (alive && (state_ == State::Ended || state_ == State::Cancelled)) {
        state_ = State::Possible;
    }
}
