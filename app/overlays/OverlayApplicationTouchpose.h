#pragma once

#include <memory>

class OverlayApplication;
class TPTouchpose;

// The application's touchpose: the overlay attached to it, held strongly. The handlers that
// replace the window's and the application's methods find the overlay only here.
std::shared_ptr<TPTouchpose> touchpose(const OverlayApplication &application);
void setTouchpose(OverlayApplication &application, std::shared_ptr<TPTouchpose> touchpose);
