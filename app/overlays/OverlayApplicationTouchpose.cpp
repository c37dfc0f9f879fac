/*
 * Stores and fetches the application's touchpose as an associated object, keyed by the address of
 * a private char whose value is never read.
 */
#include "app/overlays/OverlayApplicationTouchpose.h"

#include "app/overlays/TPTouchpose.h"
#include "platform/qt/overlay/OverlayApplication.h"

namespace {
const char kTouchposeKey = 0;
}

std::shared_ptr<TPTouchpose> touchpose(const OverlayApplication &application) {
    return std::static_pointer_cast<TPTouchpose>(application.associatedObject(&kTouchposeKey));
}

void setTouchpose(OverlayApplication &application, std::shared_ptr<TPTouchpose> touchpose) {
    application.setAssociatedObject(&kTouchposeKey, std::move(touchpose));
}
