#pragma once

#include <QRegion>

// A widget inside an overlay window that tells which part of it shows, for windows whose
// visible area is shaped to their content (OverlayWindow::setPassesInputThrough without a
// compositor). Widgets without it show their whole rectangle, except see-through containers.
class OverlayShapedContent {
public:
    virtual ~OverlayShapedContent() = default;
    // In the widget's own coordinates; may reach beyond its rectangle.
    virtual QRegion overlayShape() const = 0;
};
