#pragma once

#include <QRect>
#include <QWidget>

// The see-through container of the touch markers, over the whole key window. It neither paints
// nor takes input, and keeps the frame it was made with. Main thread.
class BRTouchposeTouchesView : public QWidget {
    Q_OBJECT
public:
    explicit BRTouchposeTouchesView(const QRect &frame);
};
