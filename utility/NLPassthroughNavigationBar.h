#pragma once

#include <QToolBar>

#include "utility/NLTouchHandling.h"

// A navigation bar whose empty area lets presses through to whatever lies behind it; only its
// visible, opaque, interactive children (its buttons) take them. Main thread only.
class NLPassthroughNavigationBar : public QToolBar, public NLTouchHandling {
    Q_OBJECT
public:
    explicit NLPassthroughNavigationBar(QWidget *parent = nullptr);

    // True only over a child that counts (NLTouch::anyChildContains()).
    bool pointInside(const QPointF &point, const QEvent *event) const override;
};
