#pragma once

#include "platform/qt/widgets/SegmentedControl.h"

// A segmented control that reports a click on the segment already selected as a change too, so
// every completed click sends valueChanged() exactly once. Main thread only.
class NLSegmentedControl : public SegmentedControl {
    Q_OBJECT
public:
    using SegmentedControl::SegmentedControl;

protected:
    void touchesEnded(QMouseEvent *event) override;
};
