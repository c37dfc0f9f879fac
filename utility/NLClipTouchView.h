#pragma once

#include <QWidget>

#include "utility/NLTouchHandling.h"

// A view that never takes a press itself: presses go to its children, the front-most first,
// and on its empty area through to whatever lies behind it. With clipsToBounds() set, hidden or
// fully transparent, it takes none at all, not even over a child. Main thread only.
class NLClipTouchView : public QWidget, public NLTouchHandling {
    Q_OBJECT
public:
    explicit NLClipTouchView(QWidget *parent = nullptr);

    // The child (or the child's child) that takes the point, asked front-most first; null when
    // none does, and always null when clipping, hidden or at opacity 0.
    QWidget *hitTest(const QPointF &point, const QEvent *event) override;

    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

private:
    bool clipsToBounds_ = false;
};
