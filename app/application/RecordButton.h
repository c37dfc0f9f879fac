#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QVariantAnimation;

// The circular record button: a ring of the border colour and width around a filled dot.
// Besides the button's own signals it says when a press ends outside it.
class RecordButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RecordButton(QWidget *parent = nullptr);

    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color);
    int borderWidth() const { return borderWidth_; }
    void setBorderWidth(int width);

    QSize sizeHint() const override { return {200, 200}; }

signals:
    void releasedOutside();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QColor borderColor_;
    int borderWidth_ = 0;
};

// Carries the record button and scales it about its centre: the press animation shrinks the
// carrier's content, not the window's layout.
class RecordButtonCarrier : public QWidget {
    Q_OBJECT

public:
    explicit RecordButtonCarrier(QWidget *parent = nullptr);

    RecordButton *button() const { return button_; }
    double scale() const { return scale_; }
    void setScale(double scale);
    // Moves the scale to the value over the duration (ms), from where it stands.
    void animateScale(double scale, int durationMs);

    QSize sizeHint() const override { return {220, 220}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButton();

    RecordButton *button_;
    QVariantAnimation *animation_;
    double scale_ = 1.0;
};
