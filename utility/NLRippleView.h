#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QWidget>

#include <memory>

class NLRippleLayer;

// A view that emits ripples: outlines of its own rounded shape that grow to rippleScale() times
// its size while fading out over 5 seconds, one every interval() seconds between start() and
// stop(). Each ripple is removed when its animation ends.
//
// Threads: the widget lives on the main thread. start() hands an emitter to the default global
// queue; the emitter only queues rippleAmination() on the main queue through a guarded pointer
// and never touches the widget itself, so it may outlive the widget; it ends at stop(), when
// the widget is destroyed or when the process exits, without waiting out its sleep.
class NLRippleView : public QWidget {
    Q_OBJECT
public:
    // Corner radius half the frame's height, rippleRadius() the frame's width.
    explicit NLRippleView(const QRect &frame, QWidget *parent = nullptr);
    ~NLRippleView() override;

    // White 0.8 at alpha 0.8 at first.
    const QColor &rippleColor() const { return rippleColor_; }
    void setRippleColor(const QColor &color) { rippleColor_ = color; }
    // Half the size a ripple grows to, in pixels.
    float rippleRadius() const { return rippleRadius_; }
    void setRippleRadius(float radius) { rippleRadius_ = radius; }
    // Seconds between two ripples, 0.4 at first; below 0.01 (or not a number) counts as 0.01.
    float interval() const;
    void setInterval(float seconds);
    bool started() const;

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // The outline drawn inside the view's edge, over the ripples: width 0 (none) and white 0.8
    // at alpha 0.9 at first.
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    const QColor &borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color);

    // Sets started() and starts an emitter; each call starts one more, and stop() ends them all.
    void start();
    void stop();
    // Adds one ripple now.
    void rippleAmination();

    // What a ripple's scale grows to: rippleRadius() / (min(width, height) x 0.5); 1 for a view
    // without area.
    float rippleScale() const;
    // The ripples under way, oldest first.
    const QList<NLRippleLayer *> &ripples() const { return ripples_; }

    // Emitters of every ripple view in the process that have not ended yet.
    static int runningEmitters();

    // What a view and its emitters share; opaque outside.
    struct EmitterState;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor rippleColor_;
    float rippleRadius_ = 0.0f;
    double cornerRadius_ = 0.0;
    double borderWidth_ = 0.0;
    QColor borderColor_;
    std::shared_ptr<EmitterState> emitter_;
    QList<NLRippleLayer *> ripples_;
};
