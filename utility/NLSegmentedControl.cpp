#include "utility/NLSegmentedControl.h"

#include <QMouseEvent>
#include <QPointer>

void NLSegmentedControl::touchesEnded(QMouseEvent *event) {
    const int before = selectedSegmentIndex();
    const int pressed = pressedSegmentIndex();
    const QPointer<NLSegmentedControl> alive(this);
    SegmentedControl::touchesEnded(event);
    // The report of a new selection may have deleted the control.
    if (alive == nullptr) {
        return;
    }
    // Only a click completed on the selected segment: a press dragged off every segment is no
    // choice at all.
    if (before >= 0 && selectedSegmentIndex() == before && pressed == before &&
        segmentAt(event->position().toPoint()) == before) {
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}
