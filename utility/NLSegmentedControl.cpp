#include "utility/NLSegmentedControl.h"

#include <QMouseEvent>

void NLSegmentedControl::touchesEnded(QMouseEvent *event) {
    const int before = selectedSegmentIndex();
    const int pressed = pressedSegmentIndex();
    SegmentedControl::touchesEnded(event);
    // Only a click completed on the selected segment: a press dragged off every segment is no
    // choice at all.
    if (before >= 0 && selectedSegmentIndex() == before && pressed == before &&
        segmentAt(event->position().toPoint()) == before) {
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}
