#pragma once

#include <QWidget>

#include "utility/NLTouchHandling.h"

// A view whose empty area lets presses through to whatever lies behind it; only its visible,
// opaque, interactive children take them. Main thread only.
class NLPassthroughView : public QWidget, public NLTouchHandling {
    Q_OBJECT
public:
    explicit NLPassthroughView(QWidget *parent = nullptr);

    // True only over a child that counts (NLTouch::anyChildContains()).
    bool pointInside(const QPointF &point, const QEvent *event) const override;
};
