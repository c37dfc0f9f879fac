#pragma once

#include <QImage>
#include <QPointer>
#include <QVideoFrame>
#include <QWidget>

#include <optional>

class CaptureSession;
class QVideoSink;

// Shows a capture session's latest frame filling the whole widget: scaled to cover it, centred,
// and cropped on the sides that stick out. Paints black while no frame has come. It paints the
// frames itself, so the picture is part of the window's own contents (screen grabs see it).
// Main thread.
class CaptureVideoPreviewView final : public QWidget {
    Q_OBJECT
public:
    // The session must outlive the view or be destroyed on the main thread.
    explicit CaptureVideoPreviewView(CaptureSession *session, QWidget *parent = nullptr);
    ~CaptureVideoPreviewView() override;

    // The part of a picture of imageSize that fills bounds: the centred part of the bounds'
    // aspect ratio, in the picture's pixels, never outside it.
    static QRect aspectFillSourceRect(const QSize &imageSize, const QSize &bounds);

signals:
    // A paint has drawn a frame that came from the session since the last paint. The window's
    // pixels go to the display after the paint, so receivers that need them there connect
    // queued.
    void pictureShown();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void takeFrame(const QVideoFrame &frame);

    QPointer<QVideoSink> sink_;
    // The latest frame, until the next paint converts it.
    std::optional<QVideoFrame> pendingFrame_;
    QImage frame_;
};
