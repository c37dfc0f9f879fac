#pragma once

#include <QRect>
#include <QWidget>

// A window of the overlay layer: frameless, kept above the other windows, not listed by the
// window manager, and never taking the keyboard focus from the user's windows. Windows of a
// higher level lie above those of a lower one. Main thread.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kNormalLevel = 0;
    static constexpr double kStatusBarLevel = 1000;

    // Hidden until made visible; `frame` in screen pixels.
    explicit OverlayWindow(const QRect &frame);
    ~OverlayWindow() override;

    double windowLevel() const { return level_; }
    void setWindowLevel(double level);

    // Makes this the application's key window (OverlayApplication) and shows it.
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    void setHidden(bool hidden);

private:
    double level_ = kNormalLevel;
};
