/*
 * Makes the container keep its frame, paint no background and let the mouse pass through.
 */
#include "app/overlays/BRTouchposeTouchesView.h"

BRTouchposeTouchesView::BRTouchposeTouchesView(const QRect &frame) {
    setGeometry(frame);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
