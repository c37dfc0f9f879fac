#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

struct xcb_connection_t;

// Whether two of the display's outputs show the same picture, read through RandR. Main thread;
// each call is a few round trips to the X server.
namespace ScreenMirroring {

// True when two of the areas (one per output that shows something) are the same rectangle, so
// one output mirrors another; false for fewer than two. Overlapping is no mirror.
bool hasMirroredOutputs(const QList<QRect> &areas);

// The area of the root window that each active output shows, one entry per output: a CRTC that
// drives two outputs (clone mode) gives its area twice. A server without RandR, or one that
// lists no active CRTC, has one output showing the whole root window. Null with the reason in
// `error` when the display cannot be reached.
std::optional<QList<QRect>> readOutputAreas(QString *error, const QString &display = {});
// The same on a connection of the caller's, on the root window of its screen `screenNumber`.
std::optional<QList<QRect>> readOutputAreas(xcb_connection_t *connection, int screenNumber,
                                            QString *error);

}  // namespace ScreenMirroring
