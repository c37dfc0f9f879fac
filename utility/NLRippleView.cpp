/*
 * A widget that emits expanding, fading rounded outlines at an interval and draws an optional
 * border over them. start() puts a loop on the global dispatch queue that, while the shared
 * EmitterState is started, posts rippleAmination() to the main queue and then waits for the
 * interval or a stop. stop(), the destructor and the process-exit registry all end that loop
 * through setStarted(false). Each ripple is an NLRippleLayer animated by a property animation
 * group: its changed() signal repaints the view, and when the group finishes the layer is removed
 * and deleted.
 */
#include "utility/NLRippleView.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPen>
#include <QPointer>
#include <QPropertyAnimation>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "utility/NLRippleLayer.h"

namespace {

// With the default 0.4 s interval, about 5 / 0.4 = 12.5 ripples are alive at once.
constexpr int kRippleDurationMs = 5000;
// The interval's floor, 10000 microseconds.
constexpr float kMinimumInterval = 0.01f;

// Raised in start() and lowered when a loop exits; runningEmitters() reads it.
std::atomic<int> runningEmitterCount{0};

// The ease-out timing of the interface's animations: a cubic Bézier through (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Microseconds of the interval in single precision, held within the 32-bit range.
int32_t intervalMicroseconds(float seconds) {
    // Examples: 0.4 gives 400000, while zero or a negative value gives 10000.
    const float micros = std::max(seconds, kMinimumInterval) * 1000000.0f;
    // The negated test also catches NaN, so infinity and NaN both clamp to 2147483647
    // microseconds, about 2147 seconds.
    if (!(micros < static_cast<float>(std::numeric_limits<int32_t>::max()))) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(micros);
}

}  // namespace

// Shared by the view and its emitters, so an emitter never needs the widget.
struct NLRippleView::EmitterState {
    // Atomics let the getters read without the lock; the mutex and condition variable serve the
    // emitter's wait.
    std::atomic<bool> started{false};
    std::atomic<float> interval{0.4f};
    std::mutex mutex;
    std::condition_variable wake;

    void setStarted(bool value) {
        {
            std::lock_guard lock(mutex);
            // Assigning under the mutex means a stop cannot land between the loop's check and its
            // wait and go unnoticed until the interval ends.
            started = value;
        }
        wake.notify_all();
    }
};

namespace {

// The emitters' states, stopped when the process exits: the global queue waits for its tasks
// then, and a view never destroyed would keep its emitter, and the exit, going for ever.
class EmitterRegistry {
public:
    using State = NLRippleView::EmitterState;

    // Runs at static destruction and wakes every live loop with a stop, so the exit is not held
    // up.
    ~EmitterRegistry() {
        std::lock_guard lock(mutex_);
        for (const std::weak_ptr<State> &weak : states_) {
            if (const auto state = weak.lock()) {
                state->setStarted(false);
            }
        }
    }

    void add(const std::shared_ptr<State> &state) {
        std::lock_guard lock(mutex_);
        // Expired entries are pruned on each add, so the list grows only with live states.
        std::erase_if(states_, [](const std::weak_ptr<State> &weak) { return weak.expired(); });
        states_.push_back(state);
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<State>> states_;
};

}  // namespace

NLRippleView::NLRippleView(const QRect &frame, QWidget *parent)
    : QWidget(parent),
      rippleColor_(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.8f)),
      borderColor_(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.9f)),
      emitter_(std::make_shared<EmitterState>()) {
    setGeometry(frame);
    // Half the height gives rounded ends. The ripple radius is fixed here from the width and is
    // not updated when the view resizes.
    cornerRadius_ = frame.height() / 2.0;
    rippleRadius_ = static_cast<float>(frame.width());
}

NLRippleView::~NLRippleView() {
    // The loop holds its own pointer to the state, so the state outlives the view and the loop
    // sees the stop.
    emitter_->setStarted(false);
}

float NLRippleView::interval() const {
    return emitter_->interval;
}

void NLRippleView::setInterval(float seconds) {
    // NaN becomes the floor. Other values are stored as they are and clamped only when used.
    emitter_->interval = std::isnan(seconds) ? kMinimumInterval : seconds;
}

bool NLRippleView::started() const {
    return emitter_->started;
}

void NLRippleView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void NLRippleView::setBorderWidth(double width) {
    borderWidth_ = std::isfinite(width) && width > 0 ? width : 0.0;
    update();
}

void NLRippleView::setBorderColor(const QColor &color) {
    borderColor_ = color;
    update();
}

void NLRippleView::start() {
    DispatchQueue &queue = DispatchQueue::global();
    // Made after the queues, so it goes, and stops the emitters, before the exit waits for them.
    static EmitterRegistry registry;
    registry.add(emitter_);
    // A second start() without a stop adds another loop on the same state, raising the count by
    // two; a single stop ends both loops.
    emitter_->setStarted(true);
    ++runningEmitterCount;
    // The loop captures the state and a QPointer, so it never touches the widget off the main
    // thread.
    queue.async([state = emitter_, view = QPointer<NLRippleView>(this)] {
        std::unique_lock lock(state->mutex);
        while (state->started) {
            DispatchQueue::main().async([view] {
                // A view destroyed between the post and the run is skipped.
                if (view != nullptr) {
                    view->rippleAmination();
                }
            });
            // The interval is read again on every pass, so setInterval() takes effect after the
            // current wait.
            const auto sleep = std::chrono::microseconds(intervalMicroseconds(state->interval));
            // The first ripple is posted at once. The predicate ends the wait early on a stop.
            state->wake.wait_for(lock, sleep, [&state] { return !state->started; });
        }
        --runningEmitterCount;
    });
}

void NLRippleView::stop() {
    emitter_->setStarted(false);
}

float NLRippleView::rippleScale() const {
    const float side = static_cast<float>(std::min(width(), height())) * 0.5f;
    // Example: a 200 x 60 view has side 30 and radius 200, so the scale is 6.67. A zero-sized view
    // gives 1.
    return side > 0.0f ? rippleRadius_ / side : 1.0f;
}

void NLRippleView::rippleAmination() {
    const QRectF bounds = rect();
    QPainterPath outline;
    // The outline is centred on the origin so the layer scales about the view's centre.
    outline.addRoundedRect(
        QRectF(-bounds.center().x(), -bounds.center().y(), bounds.width(), bounds.height()),
        cornerRadius_, cornerRadius_);
    // With the view as parent, layers still running are deleted along with the view.
    auto *ripple = new NLRippleLayer(outline, bounds.center(), rippleColor_, this);

    auto *group = new QParallelAnimationGroup;
    auto *grow = new QPropertyAnimation(ripple, "scale", group);
    grow->setStartValue(1.0);
    grow->setEndValue(static_cast<qreal>(rippleScale()));
    auto *fade = new QPropertyAnimation(ripple, "opacity", group);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    for (QPropertyAnimation *animation : {grow, fade}) {
        animation->setDuration(kRippleDurationMs);
        animation->setEasingCurve(easeOut());
    }
    // The layer takes ownership of the parentless group.
    ripple->setAnimation(group);

    // Every scale or opacity step repaints the whole view.
    connect(ripple, &NLRippleLayer::changed, this, qOverload<>(&QWidget::update));
    // The connection's context is the view, so it ends with the view. Removing the layer from the
    // list first keeps paintEvent away from a layer about to go.
    connect(group, &QAbstractAnimation::finished, this, [this, ripple] {
        ripples_.removeOne(ripple);
        // deleteLater() is used because the signal comes from the group the layer owns, and
        // deleting now would destroy the sender inside its own signal.
        ripple->deleteLater();
        update();
    });
    ripples_.append(ripple);
    group->start();
    update();
}

int NLRippleView::runningEmitters() {
    return runningEmitterCount;
}

void NLRippleView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Layers are drawn in creation order, so newer ripples lie on top.
    for (const NLRippleLayer *ripple : ripples_) {
        ripple->paint(painter);
    }
    if (borderWidth_ > 0) {
        // The pen is centred on its line, so the line runs half a width inside the edge.
        const double half = borderWidth_ / 2.0;
        // Example: height 60, corner 30 and border 4 give half 2, an inset of 2 and radius 28, so
        // the stroke's outer edge follows the original 30-radius outline.
        const double radius = std::max(0.0, cornerRadius_ - half);
        painter.setPen(QPen(borderColor_, borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius, radius);
    }
}
