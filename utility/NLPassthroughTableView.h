#pragma once

#include <QTableView>

#include "utility/NLTouchHandling.h"

// A table whose rows area (its viewport, which holds the cells) lets presses through to
// whatever lies behind it; only its other visible, opaque, interactive children (headers,
// scroll bars, widgets placed on it) take them. Main thread only.
class NLPassthroughTableView : public QTableView, public NLTouchHandling {
    Q_OBJECT
public:
    explicit NLPassthroughTableView(QWidget *parent = nullptr);

    // NLTouch::anyChildContains() without the viewport.
    bool pointInside(const QPointF &point, const QEvent *event) const override;
};
