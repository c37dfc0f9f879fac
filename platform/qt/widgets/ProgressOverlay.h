#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;
class QVariantAnimation;

// The progress overlay: a box in the middle of a window with an indeterminate spinner, or with
// an error, success or information mark and a status text. The marked states dismiss
// themselves after a time that grows with the text. With the clear mask the overlay blocks
// pointer and keyboard input to the whole window without dimming it; without a mask input
// passes through to the window.
//
// One overlay per process, over the container window (setContainer(); without one, the active
// window). It fades in and out; it counts as visible only while fully opaque. Main thread only.
//
// Object name, for tests: "pivora-progress-overlay".
class ProgressOverlay : public QWidget {
    Q_OBJECT

public:
    enum class State { Hidden, Spinner, Error, Success, Info };
    enum class MaskType { None, Clear };

    // The colours of the box's text and marks, and of the box.
    static void setForegroundColor(const QColor &color);
    static void setBackgroundColor(const QColor &color);
    static QColor foregroundColor();
    static QColor backgroundColor();
    // The window the overlay covers from the next show on; null: the active window.
    static void setContainer(QWidget *container);
    static QWidget *container();

    // Indeterminate spinner, shown until dismiss() or another show.
    static void show(MaskType mask = MaskType::None);
    static void showErrorWithStatus(const QString &status, MaskType mask = MaskType::None);
    static void showSuccessWithStatus(const QString &status, MaskType mask = MaskType::None);
    static void showInfoWithStatus(const QString &status, MaskType mask = MaskType::None);
    // Fades out; does nothing when nothing is shown.
    static void dismiss();

    // True only while it is on screen and fully opaque (not fading in or out).
    static bool isVisible();
    // What it shows or last showed while fading out; Hidden once gone.
    static State state();
    static QString status();
    static MaskType maskType();
    // The overlay widget now on screen; null when there is none.
    static ProgressOverlay *current();

    // How long a status stays: a second and a half at least, longer for long texts, five at
    // most. Milliseconds.
    static int displayDurationForStatus(const QString &status);
    // The length of a fade; tests shorten it. Milliseconds.
    static void setFadeDuration(int milliseconds);

    QRect boxRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ProgressOverlay(QWidget *container);
    static ProgressOverlay *overlayFor(QWidget *container);
    static void showState(State state, const QString &status, MaskType mask);

    void present(State state, const QString &status, MaskType mask);
    void fadeTo(double target);
    void fadeFinished();
    void followContainer();

    State state_ = State::Hidden;
    QString status_;
    MaskType mask_ = MaskType::None;
    double opacity_ = 0.0;
    double target_ = 0.0;
    int spinAngle_ = 0;
    QVariantAnimation *fade_ = nullptr;
    QTimer *spinTimer_ = nullptr;
    QTimer *dismissTimer_ = nullptr;
    QPointer<QWidget> previousFocus_;
};
