#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// Rectangle arithmetic for layout, in points. Each operation returns a new frame and leaves
// every part it does not name unchanged; infinite and NaN values pass through all but
// fixFrameDim() and fixFrame().
class NLFrame {
public:
    NLFrame() = delete;

    static QRectF frameResizeToSize(const QRectF &frame, const QSizeF &size);
    static QRectF frameResizeToWidthHeight(const QRectF &frame, double width, double height);
    static QRectF frameResizeToWidth(const QRectF &frame, double width);
    static QRectF frameResizeToHeight(const QRectF &frame, double height);
    static QRectF frameResizeByDelta(const QRectF &frame, const QSizeF &delta);
    static QRectF frameResizeByWidthDeltaHeightDelta(const QRectF &frame, double dw, double dh);
    static QRectF frameResizeByWidthDelta(const QRectF &frame, double dw);
    static QRectF frameResizeByHeightDelta(const QRectF &frame, double dh);
    // Scaled about its centre.
    static QRectF frameScale(const QRectF &frame, double factor);
    static QRectF frameMoveToPosition(const QRectF &frame, const QPointF &position);
    static QRectF frameMoveToXY(const QRectF &frame, double x, double y);
    static QRectF frameMoveToX(const QRectF &frame, double x);
    static QRectF frameMoveToY(const QRectF &frame, double y);
    static QRectF frameMoveByDelta(const QRectF &frame, const QPointF &delta);
    static QRectF frameMoveByXDeltaYDelta(const QRectF &frame, double dx, double dy);
    static QRectF frameMoveByXDelta(const QRectF &frame, double dx);
    static QRectF frameMoveByYDelta(const QRectF &frame, double dy);
    // Centred in the outer frame; a frame larger than the outer one gets a negative offset.
    static QRectF frameCenterInFrame(const QRectF &frame, const QRectF &outer);
    static QRectF frameCenterHorizontallyInFrame(const QRectF &frame, const QRectF &outer);
    static QRectF frameCenterVerticallyInFrame(const QRectF &frame, const QRectF &outer);

    // 0 for NaN; otherwise the nearest whole number, halves away from zero (infinity stays).
    static double fixFrameDim(double value);
    static QRectF fixFrame(const QRectF &frame);

    static QRectF frameIpadLandscape();    // (0, 0, 1024, 768)
    static QRectF frameIpadPortrait();     // (0, 0, 768, 1024)
    static QRectF frameIPhoneLandscape();  // (0, 0, 480, 320)
    static QRectF frameIPhonePortrait();   // (0, 0, 320, 480)

    // Writes "Frame: <label>, origin: <x>x<y>, size: <w>x<h>, ratio (w/h): <w/h>" to the
    // console, each of x, y, w and h cut toward zero ("nan", "inf" or "-inf" when it is not a
    // finite number) and the ratio with two decimals. A null label prints as empty.
    static void printFrame(const QRectF &frame, const QString &label);
    static void printFrame(const QRectF &frame);
    // The line printFrame() writes.
    static QString describeFrame(const QRectF &frame, const QString &label);
};
