/*
 * Keeps one overlay widget per process in file-scope state and drives it through static calls:
 * showState() picks the container, overlayFor() reuses or replaces the widget, and present()
 * records the state, text and mask before fading in. fadeTo() animates opacity_ towards target_,
 * and fadeFinished() acts only when a fade reaches zero, hiding the widget, clearing the state and
 * handing focus back. Marked states arm dismissTimer_, which calls dismiss(); the spinner runs
 * spinTimer_ instead. An event filter on the container keeps the overlay sized to it and above
 * children added later.
 */
#include "platform/qt/widgets/ProgressOverlay.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// Colours and fade length are shared by whichever overlay exists, so they outlive a replaced
// overlay; the colour setters repaint the current one.
QColor gForeground(Qt::white);
QColor gBackground(Qt::black);
// QPointer becomes null when its object is destroyed, so the static calls see null rather than a
// dangling pointer.
QPointer<QWidget> gContainer;
QPointer<ProgressOverlay> gOverlay;
int gFadeMs = 150;

// With no text the box is kBoxSide square; text widens it up to kBoxMaxWidth.
constexpr int kBoxSide = 120;
constexpr int kBoxMaxWidth = 260;
// Each tick turns the spinner 30 degrees, so a full turn takes 12 ticks, 480 ms.
constexpr int kSpinIntervalMs = 40;

}  // namespace

void ProgressOverlay::setForegroundColor(const QColor &color) {
    gForeground = color;
    if (gOverlay) {
        gOverlay->update();
    }
}

void ProgressOverlay::setBackgroundColor(const QColor &color) {
    gBackground = color;
    if (gOverlay) {
        gOverlay->update();
    }
}

QColor ProgressOverlay::foregroundColor() {
    return gForeground;
}

QColor ProgressOverlay::backgroundColor() {
    return gBackground;
}

void ProgressOverlay::setContainer(QWidget *container) {
    gContainer = container;
}

QWidget *ProgressOverlay::container() {
    return gContainer;
}

void ProgressOverlay::show(MaskType mask) {
    showState(State::Spinner, QString(), mask);
}

void ProgressOverlay::showErrorWithStatus(const QString &status, MaskType mask) {
    showState(State::Error, status, mask);
}

void ProgressOverlay::showSuccessWithStatus(const QString &status, MaskType mask) {
    showState(State::Success, status, mask);
}

void ProgressOverlay::showInfoWithStatus(const QString &status, MaskType mask) {
    showState(State::Info, status, mask);
}

void ProgressOverlay::dismiss() {
    if (gOverlay && gOverlay->state_ != State::Hidden) {
        gOverlay->dismissTimer_->stop();
        gOverlay->fadeTo(0.0);
    }
}

// While fading in opacity_ is below 1, and while fading out target_ is 0, so both read as not
// visible.
bool ProgressOverlay::isVisible() {
    return gOverlay && gOverlay->state_ != State::Hidden && gOverlay->QWidget::isVisible() &&
           gOverlay->target_ >= 1.0 && gOverlay->opacity_ >= 1.0;
}

ProgressOverlay::State ProgressOverlay::state() {
    return gOverlay ? gOverlay->state_ : State::Hidden;
}

QString ProgressOverlay::status() {
    return gOverlay ? gOverlay->status_ : QString();
}

ProgressOverlay::MaskType ProgressOverlay::maskType() {
    return gOverlay ? gOverlay->mask_ : MaskType::None;
}

ProgressOverlay *ProgressOverlay::current() {
    return gOverlay && gOverlay->state_ != State::Hidden ? gOverlay.data() : nullptr;
}

int ProgressOverlay::displayDurationForStatus(const QString &status) {
    // Example: a 20-unit status gives 20*60+500 = 1700 ms; 16 units or fewer fall to the 1500
    // floor, and 75 or more reach the 5000 ceiling.
    const int ms = static_cast<int>(status.size()) * 60 + 500;
    return std::clamp(ms, 1500, 5000);
}

void ProgressOverlay::setFadeDuration(int milliseconds) {
    // Negative lengths become 0, which makes fadeTo() jump straight to its target.
    gFadeMs = std::max(0, milliseconds);
}

ProgressOverlay *ProgressOverlay::overlayFor(QWidget *container) {
    if (gOverlay && gOverlay->parentWidget() != container) {
        // A new window: the old overlay goes with its state.
        gOverlay->hide();
        // deleteLater defers destruction until control returns to the event loop, and clearing
        // gOverlay now lets a fresh overlay be built straight away.
        gOverlay->deleteLater();
        gOverlay = nullptr;
    }
    if (!gOverlay) {
        gOverlay = new ProgressOverlay(container);
    }
    return gOverlay;
}

void ProgressOverlay::showState(State state, const QString &status, MaskType mask) {
    // An explicit container wins; otherwise the window active at the moment of this call is used.
    QWidget *container = gContainer ? gContainer.data() : QApplication::activeWindow();
    if (!container) {
        // Nowhere to show it: what was asked is kept, so a later window shows nothing stale.
        if (gOverlay) {
            gOverlay->fadeTo(0.0);
        }
        return;
    }
    overlayFor(container)->present(state, status, mask);
}

ProgressOverlay::ProgressOverlay(QWidget *container) : QWidget(container) {
    setObjectName(QStringLiteral("pivora-progress-overlay"));
    // Only the painted box is drawn, so the window stays visible around it.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Strong focus lets the clear mask take keyboard focus in present().
    setFocusPolicy(Qt::StrongFocus);
    fade_ = new QVariantAnimation(this);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        opacity_ = value.toDouble();
        update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] { fadeFinished(); });
    spinTimer_ = new QTimer(this);
    spinTimer_->setInterval(kSpinIntervalMs);
    connect(spinTimer_, &QTimer::timeout, this, [this] {
        spinAngle_ = (spinAngle_ + 30) % 360;
        update();
    });
    dismissTimer_ = new QTimer(this);
    dismissTimer_->setSingleShot(true);
    // The timer calls the static dismiss(), which acts on whatever overlay is current then.
    connect(dismissTimer_, &QTimer::timeout, this, [] { dismiss(); });
    // This filter is what keeps geometry and stacking in step with the container; see
    // eventFilter().
    container->installEventFilter(this);
    QWidget::hide();
}

void ProgressOverlay::present(State state, const QString &status, MaskType mask) {
    state_ = state;
    status_ = status;
    mask_ = mask;
    // Without a mask, mouse events fall through to the widgets beneath; with the clear mask they
    // reach this widget and event() swallows them.
    setAttribute(Qt::WA_TransparentForMouseEvents, mask == MaskType::None);
    followContainer();
    raise();
    QWidget::show();
    if (mask == MaskType::Clear) {
        // The earlier focus owner is remembered for fadeFinished(); the overlay itself is skipped,
        // so a repeated show keeps the first owner.
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused != this) {
            previousFocus_ = focused;
        }
        setFocus(Qt::OtherFocusReason);
    }
    if (state == State::Spinner) {
        spinTimer_->start();
        // A spinner stays until it is dismissed, so an auto-dismiss still pending from an earlier
        // marked state is cancelled.
        dismissTimer_->stop();
    } else {
        spinTimer_->stop();
        // The fade length is added so the status stays about its full duration once shown.
        // Example: a 20-unit status with a 150 ms fade gives 1700 + 150 = 1850 ms.
        dismissTimer_->start(displayDurationForStatus(status) + gFadeMs);
    }
    fadeTo(1.0);
    update();
}

void ProgressOverlay::fadeTo(double target) {
    target_ = target;
    // A fade in progress is stopped, and the new one starts from the current opacity, so reversing
    // halfway does not jump.
    fade_->stop();
    // With no fade length, or nothing to change, it jumps and finishes at once, which for a target
    // of 0 hides right away.
    if (gFadeMs == 0 || opacity_ == target) {
        opacity_ = target;
        update();
        fadeFinished();
        return;
    }
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    // The duration scales with the distance left, with a floor of 5%: going from 0.4 to 1 with 150
    // ms takes 150*0.6 = 90 ms.
    fade_->setDuration(static_cast<int>(gFadeMs * std::max(0.05, std::abs(target - opacity_))));
    fade_->start();
}

void ProgressOverlay::fadeFinished() {
    // Only a fade to zero ends in hiding; the end of a fade-in changes nothing.
    if (target_ > 0.0) {
        return;
    }
    spinTimer_->stop();
    dismissTimer_->stop();
    state_ = State::Hidden;
    status_.clear();
    // Focus is read before hide(), because hiding a focused widget moves the focus away.
    const bool hadFocus = hasFocus();
    QWidget::hide();
    if (hadFocus && previousFocus_) {
        previousFocus_->setFocus(Qt::OtherFocusReason);
    }
    previousFocus_ = nullptr;
}

void ProgressOverlay::followContainer() {
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
}

bool ProgressOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        followContainer();
    }
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && QWidget::isVisible()) {
        // Screens added to the window later must stay under the overlay.
        QTimer::singleShot(0, this, [this] { raise(); });
    }
    return QWidget::eventFilter(watched, event);
}

QRect ProgressOverlay::boxRect() const {
    int width = kBoxSide;
    int height = kBoxSide;
    if (!status_.isEmpty()) {
        const QFontMetrics metrics(font());
        // Text wraps within the widest box less 16 px of padding on each side; the 1000 px height
        // only bounds the measurement.
        const QRect text = metrics.boundingRect(QRect(0, 0, kBoxMaxWidth - 32, 1000),
                                                Qt::TextWordWrap | Qt::AlignHCenter, status_);
        width = std::clamp(text.width() + 32, kBoxSide, kBoxMaxWidth);
        // The height is a 24 margin, a 36 mark, a 12 gap, the text and a 20 margin. Example: 32 px
        // of text gives 24+36+12+32+20 = 124.
        height = 24 + 36 + 12 + text.height() + 20;
    }
    return QRect((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ProgressOverlay::paintEvent(QPaintEvent *) {
    if (state_ == State::Hidden) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painter opacity carries the fade onto the whole box, mark and text.
    painter.setOpacity(opacity_);
    const QRect box = boxRect();
    // A dark rim keeps the box apart from a window of its own colour.
    painter.setPen(QPen(QColor(0, 0, 0, 140), 3));
    painter.setBrush(gBackground);
    painter.drawRoundedRect(box, 14, 14);

    const int markSide = 36;
    // With no text the mark is centred in the box; with text it sits 24 px below the top, as
    // boxRect() lays out.
    const QRect mark(box.center().x() - markSide / 2,
                     status_.isEmpty() ? box.center().y() - markSide / 2 : box.top() + 24, markSide,
                     markSide);
    QPen pen(gForeground, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (state_) {
        case State::Spinner:
            // Qt angles are in sixteenths of a degree, with positive meaning anticlockwise, so a
            // negated, growing spinAngle_ turns the 270-degree arc clockwise.
            painter.drawArc(mark, -spinAngle_ * 16, 270 * 16);
            break;
        case State::Error:
            painter.drawLine(mark.topLeft() + QPoint(6, 6), mark.bottomRight() - QPoint(6, 6));
            painter.drawLine(mark.topRight() + QPoint(-6, 6), mark.bottomLeft() + QPoint(6, -6));
            break;
        case State::Success: {
            QPainterPath tick;
            tick.moveTo(mark.left() + 4, mark.center().y());
            tick.lineTo(mark.left() + 14, mark.bottom() - 6);
            tick.lineTo(mark.right() - 3, mark.top() + 6);
            painter.drawPath(tick);
            break;
        }
        case State::Info:
            painter.drawEllipse(mark.adjusted(2, 2, -2, -2));
            painter.drawLine(QPoint(mark.center().x(), mark.top() + 15),
                             QPoint(mark.center().x(), mark.bottom() - 9));
            painter.drawPoint(QPoint(mark.center().x(), mark.top() + 9));
            break;
        case State::Hidden:
            break;
    }
    if (!status_.isEmpty()) {
        painter.setPen(gForeground);
        // The text starts 12 px under the mark and ends 20 px above the bottom of the box,
        // matching boxRect()'s margins.
        const QRect text(box.left() + 16, mark.bottom() + 12, box.width() - 32,
                         box.bottom() - mark.bottom() - 20);
        painter.drawText(text, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, status_);
    }
}

// With the clear mask every press, wheel turn and key stops here (without a mask no pointer
// event arrives, and the overlay never holds the focus).
bool ProgressOverlay::event(QEvent *event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

bool ProgressOverlay::focusNextPrevChild(bool next) {
    // With the clear mask, Tab and Backtab report success without moving focus, so the focus stays
    // on the overlay.
    if (mask_ == MaskType::Clear && state_ != State::Hidden) {
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}
