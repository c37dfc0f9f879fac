#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

// A drag with the mouse's left button on a view (a window and everything in it): the press
// begins it, every move while held changes it, the release ends it, and the view hiding during
// the drag cancels it. The action runs for each of these with the recogniser in that state.
// The recogniser belongs to the view (its QObject parent). Main thread.
class PanGestureRecognizer final : public QObject {
    Q_OBJECT
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled };
    using Action = std::function<void(PanGestureRecognizer &gesture)>;

    PanGestureRecognizer(QWidget *view, Action action);

    State state() const { return state_; }
    QWidget *view() const { return view_; }
    // The pointer's latest position in the given widget's coordinates as that widget lies now:
    // a view that moved since the event measures the point from where it is now.
    QPointF locationInView(const QWidget *widget) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fire(State state, const QPointF &globalPosition);

    QPointer<QWidget> view_;
    Action action_;
    State state_ = State::Possible;
    QPointF globalPosition_;
};
