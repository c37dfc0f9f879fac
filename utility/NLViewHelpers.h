#pragma once

#include <QLabel>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>

#include "platform/qt/widgets/Storyboard.h"

// The NLFrame operations applied in place to a widget's frame (its geometry in its parent's
// coordinates). Widget frames are whole pixels: a result is rounded as NLFrame::fixFrameDim()
// rounds and held within the integer range, its far edge too (a frame that would end past the
// range is moved back to end there), so NaN and infinity never reach the widget as garbage. Main
// thread only; a null widget is ignored.
struct NLView {
    NLView() = delete;

    static QRectF frame(const QWidget *view);
    static void setFrame(QWidget *view, const QRectF &frame);

    static void frameResizeToSize(QWidget *view, const QSizeF &size);
    static void frameResizeToWidth(QWidget *view, double width, double height);
    static void frameResizeToWidth(QWidget *view, double width);
    static void frameResizeToHeight(QWidget *view, double height);
    static void frameResizeByDelta(QWidget *view, const QSizeF &delta);
    static void frameResizeByWidthDelta(QWidget *view, double dw, double dh);
    static void frameResizeByWidthDelta(QWidget *view, double dw);
    static void frameResizeByHeightDelta(QWidget *view, double dh);
    static void frameMoveToPosition(QWidget *view, const QPointF &position);
    static void frameMoveToX(QWidget *view, double x, double y);
    static void frameMoveToX(QWidget *view, double x);
    static void frameMoveToY(QWidget *view, double y);
    static void frameMoveByDelta(QWidget *view, const QPointF &delta);
    static void frameMoveByXDelta(QWidget *view, double dx, double dy);
    static void frameMoveByXDelta(QWidget *view, double dx);
    static void frameMoveByYDelta(QWidget *view, double dy);
    static void frameCenterInFrame(QWidget *view, const QRectF &outer);
    static void frameCenterHorizontallyInFrame(QWidget *view, const QRectF &outer);
    static void frameCenterVerticallyInFrame(QWidget *view, const QRectF &outer);
    static void frameFix(QWidget *view);

    // Centred in the parent widget's frame (its geometry in its own parent's coordinates, not
    // its bounds), or in an empty rectangle at the origin without a parent.
    static void frameCenterInParent(QWidget *view);
    static void frameCenterHorizontallyInParent(QWidget *view);
    static void frameCenterVerticallyInParent(QWidget *view);

    static void framePrintWithLabel(const QWidget *view, const QString &label);
    static void framePrint(const QWidget *view);

    // Sets the constant of the first of the widget's constraints (LayoutConstraint) whose first
    // attribute is the code; false when none is.
    static bool updateConstraintValue(QWidget *view, double value, qint64 attribute);
    static bool updateConstraintWidthValue(QWidget *view, double value);
    static bool updateConstraintHeightValue(QWidget *view, double value);
};

struct NLLabel {
    NLLabel() = delete;
    // The text when it is neither null nor empty (not trimmed), else the fallback.
    static void setText(QLabel *label, const QString &text, const QString &defaultText);
};

struct NLStoryboard {
    NLStoryboard() = delete;
    // The storyboard "Main".
    static std::shared_ptr<Storyboard> main();
    // controllerByID() with "sbid_initial_ctrl".
    static std::unique_ptr<QWidget> initialController(const Storyboard &storyboard);
    // A new screen for the identifier; empty when the storyboard has none.
    static std::unique_ptr<QWidget> controllerByID(const Storyboard &storyboard,
                                                   const QString &identifier);
};

// Finds the movie player's video container view.
struct NLHack {
    NLHack() = delete;
    // On system versions 7 and 8 only: the first grandchild widget of the controller that is a
    // "MPVideoContainerView" or derives from it; null otherwise or when there is none.
    static QWidget *getMPVideoContaninerView(QWidget *controller);
};
