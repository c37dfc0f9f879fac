#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

// The calling thread's stack of image contexts: offscreen images that drawing code paints into
// by points, at a scale of pixels per point. Each thread has its own stack; begin() and end()
// pair up on one thread. Contexts left open when a thread ends are closed with it.
namespace ImageContext {

// Opens a context of the size in points at the scale and makes it current. An opaque context
// has no alpha channel (starting black); another starts transparent. A size or scale that is
// not positive, or too large for an image, opens a context without an image, so end() still
// pairs up: drawing there does nothing and its image is null.
void begin(const QSizeF &size, bool opaque, double scale);
// The current context's painter, in points; null without a context or without an image.
QPainter *current();
// A copy of the current context's content, with the context's scale as its device pixel ratio;
// null without a context or without an image.
QImage currentImage();
// Closes the current context; nothing happens when none is open.
void end();

}  // namespace ImageContext
