#pragma once

#include <QRect>
#include <QRegion>
#include <QWidget>

// A window of the overlay layer: frameless, kept above the other windows, not listed by the
// window manager, and never taking the keyboard focus from the user's windows. Windows of a
// higher level lie above those of a lower one. Main thread.
//
// Two of its methods run a replaceable implementation, process-wide for every overlay window:
// didAddSubview (a child widget was added to the window) and becomeKeyWindow (the window was
// made key). A replacement gets the one it replaced back and calls it to forward.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kNormalLevel = 0;
    static constexpr double kStatusBarLevel = 1000;

    using DidAddSubviewImplementation = void (*)(OverlayWindow &window, QWidget *subview);
    using BecomeKeyWindowImplementation = void (*)(OverlayWindow &window);

    // Hidden until made visible; `frame` in screen pixels.
    explicit OverlayWindow(const QRect &frame);
    ~OverlayWindow() override;

    double windowLevel() const { return level_; }
    void setWindowLevel(double level);

    // Makes this the application's key window (OverlayApplication), runs becomeKeyWindow and
    // shows it.
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    void setHidden(bool hidden);

    // Runs the implementation in force; the window calls it for every widget that becomes its
    // direct child. The first implementation emits subviewAdded.
    void didAddSubview(QWidget *subview);
    // Runs the implementation in force; the first one emits becameKey.
    void becomeKeyWindow();
    static DidAddSubviewImplementation replaceDidAddSubview(
        DidAddSubviewImplementation replacement);
    static BecomeKeyWindowImplementation replaceBecomeKeyWindow(
        BecomeKeyWindowImplementation replacement);

    // Lets every press, motion and key go to the windows below (no input area at all); set it
    // before the window is first shown. With a compositor running the window is translucent;
    // without one (the X server would show its see-through pixels as they are) its visible
    // area is shaped to its content instead: the shapes of OverlayShapedContent widgets and the
    // rectangles of other widgets, leaving out see-through containers (transparent for the
    // mouse, not filling their background).
    void setPassesInputThrough(bool passes);
    bool passesInputThrough() const { return passesInputThrough_; }
    // True when the window's see-through pixels show what lies below.
    bool isTranslucent() const;
    // True when the window's visible area follows its content.
    bool isShapedToContent() const { return passesInputThrough_ && !translucent_; }
    // The visible area in window coordinates; empty when nothing shows. Unshaped windows show
    // their whole rectangle.
    QRegion visibleArea() const;

    // Tells the window holding `widget` (if an overlay window) that its content's shape
    // changed: a widget moved, grew, was added or went.
    static void contentShapeChanged(QWidget *widget);

    // Whether a compositing manager runs on the display (the owner of the X screen's
    // _NET_WM_CM_S selection); false without an X display.
    static bool compositorRunning();

    // Whether a grab of the display now shows this window as it was drawn, asked of the X
    // server after every request made for the window so far (a round trip): its pixels on the
    // screen are its own, which a compositor shows only once it has drawn a frame with them.
    // A see-through or shaped window, and one with no part on the screen, count as shown once
    // the server has carried out its requests. Blocks for the server's answers.
    bool screenShowsContent();

signals:
    void subviewAdded(QWidget *subview);
    void becameKey();

protected:
    bool event(QEvent *event) override;

private:
    void updateShape();

    double level_ = kNormalLevel;
    bool passesInputThrough_ = false;
    bool translucent_ = false;
    QRegion shape_;
};
