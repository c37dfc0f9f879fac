/*
 * Builds new rectangles from a given one by replacing or offsetting its position or size, scaling
 * it about its centre, or centring it inside another, and rounds frames to whole numbers for
 * layout. Every function is static and pure, and the delta, size and centring forms hand their
 * work to the width/height or move-to variants. describeFrame() formats a frame as one text line,
 * and printFrame() sends that line to the log.
 */
#include "utility/NLFrame.h"

#include <cmath>

#include "platform/foundation/Log.h"

namespace {

// A coordinate cut toward zero, as text; never converted to an integer type, so NaN and
// infinity cannot turn into garbage.
QString truncated(double value) {
    // Non-finite values get fixed spellings here, so only finite values reach the truncation
    // below.
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    }
    // Example: 12.9 gives "12" and -0.7 truncates to -0.0, which prints as "0".
    return QString::number(std::trunc(value) + 0.0, 'f', 0);  // + 0.0 turns -0 into 0
}

}  // namespace

QRectF NLFrame::frameResizeToSize(const QRectF &frame, const QSizeF &size) {
    return {frame.x(), frame.y(), size.width(), size.height()};
}

QRectF NLFrame::frameResizeToWidthHeight(const QRectF &frame, double width, double height) {
    return {frame.x(), frame.y(), width, height};
}

QRectF NLFrame::frameResizeToWidth(const QRectF &frame, double width) {
    return {frame.x(), frame.y(), width, frame.height()};
}

QRectF NLFrame::frameResizeToHeight(const QRectF &frame, double height) {
    return {frame.x(), frame.y(), frame.width(), height};
}

QRectF NLFrame::frameResizeByDelta(const QRectF &frame, const QSizeF &delta) {
    // A delta larger than the size gives a negative width or height, which is returned as it is.
    return frameResizeByWidthDeltaHeightDelta(frame, delta.width(), delta.height());
}

QRectF NLFrame::frameResizeByWidthDeltaHeightDelta(const QRectF &frame, double dw, double dh) {
    return {frame.x(), frame.y(), frame.width() + dw, frame.height() + dh};
}

QRectF NLFrame::frameResizeByWidthDelta(const QRectF &frame, double dw) {
    return {frame.x(), frame.y(), frame.width() + dw, frame.height()};
}

QRectF NLFrame::frameResizeByHeightDelta(const QRectF &frame, double dh) {
    return {frame.x(), frame.y(), frame.width(), frame.height() + dh};
}

QRectF NLFrame::frameScale(const QRectF &frame, double factor) {
    // The centre stays fixed. Example: (0, 0, 100, 50) with factor 2 has centre (50, 25), becomes
    // 200 x 100, and gets origin (-50, -25).
    const double cx = frame.x() + frame.width() / 2;
    const double cy = frame.y() + frame.height() / 2;
    const double width = frame.width() * factor;
    const double height = frame.height() * factor;
    return {cx - width / 2, cy - height / 2, width, height};
}

QRectF NLFrame::frameMoveToPosition(const QRectF &frame, const QPointF &position) {
    return {position.x(), position.y(), frame.width(), frame.height()};
}

QRectF NLFrame::frameMoveToXY(const QRectF &frame, double x, double y) {
    return {x, y, frame.width(), frame.height()};
}

QRectF NLFrame::frameMoveToX(const QRectF &frame, double x) {
    return {x, frame.y(), frame.width(), frame.height()};
}

QRectF NLFrame::frameMoveToY(const QRectF &frame, double y) {
    return {frame.x(), y, frame.width(), frame.height()};
}

QRectF NLFrame::frameMoveByDelta(const QRectF &frame, const QPointF &delta) {
    return frameMoveByXDeltaYDelta(frame, delta.x(), delta.y());
}

QRectF NLFrame::frameMoveByXDeltaYDelta(const QRectF &frame, double dx, double dy) {
    return {frame.x() + dx, frame.y() + dy, frame.width(), frame.height()};
}

QRectF NLFrame::frameMoveByXDelta(const QRectF &frame, double dx) {
    return {frame.x() + dx, frame.y(), frame.width(), frame.height()};
}

QRectF NLFrame::frameMoveByYDelta(const QRectF &frame, double dy) {
    return {frame.x(), frame.y() + dy, frame.width(), frame.height()};
}

QRectF NLFrame::frameCenterInFrame(const QRectF &frame, const QRectF &outer) {
    // Only the origin changes. Example: a 100 x 50 frame in outer (10, 20, 300, 200) gets x = 10 +
    // (300 - 100) / 2 = 110 and y = 20 + (200 - 50) / 2 = 95.
    return frameMoveToXY(frame, outer.x() + (outer.width() - frame.width()) / 2,
                         outer.y() + (outer.height() - frame.height()) / 2);
}

QRectF NLFrame::frameCenterHorizontallyInFrame(const QRectF &frame, const QRectF &outer) {
    // Only x moves; y and the size stay as they are.
    return frameMoveToX(frame, outer.x() + (outer.width() - frame.width()) / 2);
}

QRectF NLFrame::frameCenterVerticallyInFrame(const QRectF &frame, const QRectF &outer) {
    // Only y moves; x and the size stay as they are.
    return frameMoveToY(frame, outer.y() + (outer.height() - frame.height()) / 2);
}

double NLFrame::fixFrameDim(double value) {
    // Examples: 10.4 gives 10, -0.5 gives -1, and NaN gives 0.
    return std::isnan(value) ? 0.0 : std::round(value);
}

QRectF NLFrame::fixFrame(const QRectF &frame) {
    // Each value is rounded on its own, so edges can shift. Example: x 0.5 with width 10.5 becomes
    // x 1 with width 11, which moves the right edge from 11 to 12.
    return {fixFrameDim(frame.x()), fixFrameDim(frame.y()), fixFrameDim(frame.width()),
            fixFrameDim(frame.height())};
}

QRectF NLFrame::frameIpadLandscape() {
    return {0, 0, 1024, 768};
}

QRectF NLFrame::frameIpadPortrait() {
    return {0, 0, 768, 1024};
}

QRectF NLFrame::frameIPhoneLandscape() {
    return {0, 0, 480, 320};
}

QRectF NLFrame::frameIPhonePortrait() {
    return {0, 0, 320, 480};
}

QString NLFrame::describeFrame(const QRectF &frame, const QString &label) {
    // The arguments fill %1 to %6 in order. The ratio is printed from the raw division with two
    // decimals, so 1024 x 768 gives 1.33; unlike the coordinates, it does not go through
    // truncated().
    return QStringLiteral("Frame: %1, origin: %2x%3, size: %4x%5, ratio (w/h): %6")
        .arg(label.isNull() ? QString() : label, truncated(frame.x()), truncated(frame.y()),
             truncated(frame.width()), truncated(frame.height()),
             QString::asprintf("%2.2f", frame.width() / frame.height()));
}

void NLFrame::printFrame(const QRectF &frame, const QString &label) {
    // The line is passed as a "%s" argument, so a "%" in the label is never read as a format
    // directive.
    logLine("%s", describeFrame(frame, label).toUtf8().constData());
}

void NLFrame::printFrame(const QRectF &frame) {
    // A null label leaves the label slot empty.
    printFrame(frame, QString());
}
