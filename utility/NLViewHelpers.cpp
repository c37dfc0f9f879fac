/*
 * Applies NLFrame's rectangle operations to widgets in place: each wrapper reads the widget's
 * geometry as a QRectF, passes it to the matching NLFrame function and writes the result back
 * through setFrame. setFrame turns every coordinate into whole pixels within the int range. The
 * centring-in-parent wrappers feed the parent's geometry into the same path. Beside these sit
 * small helpers for labels, storyboards and layout constraints, and a lookup for a movie player's
 * container view that runs only on system versions from 7 up to below 9.
 */
#include "utility/NLViewHelpers.h"

#include <QRect>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/qt/core/Device.h"
#include "platform/qt/widgets/LayoutConstraint.h"
#include "utility/NLFrame.h"

namespace {

// Rounds through NLFrame::fixFrameDim() and then saturates, so a value past the int range becomes
// the nearest limit instead of an out-of-range cast; a fixed value of 3e10 gives 2147483647.
int toPixels(double value) {
    const double fixed = NLFrame::fixFrameDim(value);
    if (fixed >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (fixed <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(fixed);
}

// Where a span of `size` pixels starts so that QRect's sum start + size (and that sum - 1, its
// far edge) stays an int as well: a span that would reach past the range is moved back to end
// at its limit.
int fittedStart(int start, int size) {
    // The end is summed in 64 bits so start + size cannot overflow, then clamped to [INT_MIN + 1,
    // INT_MAX]; the lower bound keeps the far edge end - 1 an int. Example: start INT_MAX - 10 and
    // size 100 give an end clamped to INT_MAX, so the start becomes INT_MAX - 100.
    const int64_t end =
        std::clamp<int64_t>(int64_t{start} + size, int64_t{std::numeric_limits<int>::min()} + 1,
                            std::numeric_limits<int>::max());
    return static_cast<int>(end - size);
}

// The read, transform and write shared by every NLFrame wrapper; going through setFrame gives each
// result the same rounding and range fitting, and a null widget is left alone without calling the
// operation.
template <typename Operation>
void apply(QWidget *view, Operation operation) {
    if (view != nullptr) {
        NLView::setFrame(view, operation(NLView::frame(view)));
    }
}

QRectF parentFrame(const QWidget *view) {
    const QWidget *parent = view->parentWidget();
    return parent != nullptr ? QRectF(parent->geometry()) : QRectF();
}

// The leading decimal number of a version text: "7.1.2" gives 7.1.
double leadingNumber(const QString &text) {
    // Static so the pattern is compiled once; it accepts leading spaces, an optional sign, and
    // either digits with an optional fraction or a fraction alone, as in " .5".
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    // Text with no leading number yields 0.0, which the version test in getMPVideoContaninerView
    // treats as below 7.
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

}  // namespace

QRectF NLView::frame(const QWidget *view) {
    return view != nullptr ? QRectF(view->geometry()) : QRectF();
}

// Width and height are converted first because fittedStart needs the final pixel size to pull an
// overflowing span back; x 10.0 with width 2147483647.0 keeps the width and moves x to 0.
void NLView::setFrame(QWidget *view, const QRectF &frame) {
    if (view == nullptr) {
        return;
    }
    const int width = toPixels(frame.width());
    const int height = toPixels(frame.height());
    view->setGeometry(QRect(fittedStart(toPixels(frame.x()), width),
                            fittedStart(toPixels(frame.y()), height), width, height));
}

void NLView::frameResizeToSize(QWidget *view, const QSizeF &size) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameResizeToSize(f, size); });
}

void NLView::frameResizeToWidth(QWidget *view, double width, double height) {
    apply(view,
          [&](const QRectF &f) { return NLFrame::frameResizeToWidthHeight(f, width, height); });
}

void NLView::frameResizeToWidth(QWidget *view, double width) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameResizeToWidth(f, width); });
}

void NLView::frameResizeToHeight(QWidget *view, double height) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameResizeToHeight(f, height); });
}

void NLView::frameResizeByDelta(QWidget *view, const QSizeF &delta) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameResizeByDelta(f, delta); });
}

void NLView::frameResizeByWidthDelta(QWidget *view, double dw, double dh) {
    apply(view,
          [&](const QRectF &f) { return NLFrame::frameResizeByWidthDeltaHeightDelta(f, dw, dh); });
}

void NLView::frameResizeByWidthDelta(QWidget *view, double dw) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameResizeByWidthDelta(f, dw); });
}

void NLView::frameResizeByHeightDelta(QWidget *view, double dh) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameResizeByHeightDelta(f, dh); });
}

void NLView::frameMoveToPosition(QWidget *view, const QPointF &position) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveToPosition(f, position); });
}

void NLView::frameMoveToX(QWidget *view, double x, double y) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveToXY(f, x, y); });
}

void NLView::frameMoveToX(QWidget *view, double x) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveToX(f, x); });
}

void NLView::frameMoveToY(QWidget *view, double y) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveToY(f, y); });
}

void NLView::frameMoveByDelta(QWidget *view, const QPointF &delta) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveByDelta(f, delta); });
}

void NLView::frameMoveByXDelta(QWidget *view, double dx, double dy) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveByXDeltaYDelta(f, dx, dy); });
}

void NLView::frameMoveByXDelta(QWidget *view, double dx) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveByXDelta(f, dx); });
}

void NLView::frameMoveByYDelta(QWidget *view, double dy) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameMoveByYDelta(f, dy); });
}

void NLView::frameCenterInFrame(QWidget *view, const QRectF &outer) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameCenterInFrame(f, outer); });
}

void NLView::frameCenterHorizontallyInFrame(QWidget *view, const QRectF &outer) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameCenterHorizontallyInFrame(f, outer); });
}

void NLView::frameCenterVerticallyInFrame(QWidget *view, const QRectF &outer) {
    apply(view, [&](const QRectF &f) { return NLFrame::frameCenterVerticallyInFrame(f, outer); });
}

void NLView::frameFix(QWidget *view) {
    apply(view, [](const QRectF &f) { return NLFrame::fixFrame(f); });
}

// The null check is needed here, not only in apply, because parentFrame dereferences the widget
// before any centring runs.
void NLView::frameCenterInParent(QWidget *view) {
    if (view != nullptr) {
        frameCenterInFrame(view, parentFrame(view));
    }
}

void NLView::frameCenterHorizontallyInParent(QWidget *view) {
    if (view != nullptr) {
        frameCenterHorizontallyInFrame(view, parentFrame(view));
    }
}

void NLView::frameCenterVerticallyInParent(QWidget *view) {
    if (view != nullptr) {
        frameCenterVerticallyInFrame(view, parentFrame(view));
    }
}

// A null widget prints the empty rectangle that frame() returns for it.
void NLView::framePrintWithLabel(const QWidget *view, const QString &label) {
    NLFrame::printFrame(frame(view), label);
}

void NLView::framePrint(const QWidget *view) {
    NLFrame::printFrame(frame(view));
}

// Scans in the order constraintsOf returns and stops at the first match, so later constraints with
// the same attribute keep their constants; a widget without constraints gives false.
bool NLView::updateConstraintValue(QWidget *view, double value, qint64 attribute) {
    for (LayoutConstraint *constraint : LayoutConstraint::constraintsOf(view)) {
        if (constraint->firstAttribute() == attribute) {
            constraint->setConstant(value);
            return true;
        }
    }
    return false;
}

bool NLView::updateConstraintWidthValue(QWidget *view, double value) {
    return updateConstraintValue(view, value, LayoutConstraint::Width);
}

bool NLView::updateConstraintHeightValue(QWidget *view, double value) {
    return updateConstraintValue(view, value, LayoutConstraint::Height);
}

// QString::isEmpty is true for null and empty strings alike, so either falls back; a null label is
// ignored.
void NLLabel::setText(QLabel *label, const QString &text, const QString &defaultText) {
    if (label != nullptr) {
        label->setText(!text.isEmpty() ? text : defaultText);
    }
}

std::shared_ptr<Storyboard> NLStoryboard::main() {
    return Storyboard::storyboardWithName(QStringLiteral("Main"));
}

std::unique_ptr<QWidget> NLStoryboard::initialController(const Storyboard &storyboard) {
    return controllerByID(storyboard, QStringLiteral("sbid_initial_ctrl"));
}

std::unique_ptr<QWidget> NLStoryboard::controllerByID(const Storyboard &storyboard,
                                                      const QString &identifier) {
    return storyboard.instantiateViewControllerWithIdentifier(identifier);
}

// Only two levels are searched, the controller's direct children and then each one's direct
// children; the controller itself and deeper descendants never match. inherits() goes by
// meta-object class names, so subclasses match too.
QWidget *NLHack::getMPVideoContaninerView(QWidget *controller) {
    // The same version test as NLUtility's system-version checks (7.x or 8.x).
    const double version = leadingNumber(Device::current()->systemVersion());
    if (controller == nullptr || version < 7.0 || version >= 9.0) {
        return nullptr;
    }
    for (QWidget *child : controller->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        for (QWidget *grandchild : child->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (grandchild->inherits("MPVideoContainerView")) {
                return grandchild;
            }
        }
    }
    return nullptr;
}
