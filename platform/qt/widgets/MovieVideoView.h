#pragma once

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

// Paints the frames of a video sink of its own, turned and mirrored as each frame asks, fitted
// to the widget and centred on black.
//
// The sink is never given a graphics context, so the media pipeline behind it keeps the one
// picture sink it was built with: a sink that is swapped for another while the pipeline is on
// its way to playing can leave it stopped for good, with a black picture. Pictures are scaled
// and converted to RGB at the size they are shown, so a large movie costs little more than a
// small one. Main thread; frames may be delivered from any thread.
class MovieVideoView final : public QWidget {
    Q_OBJECT
public:
    explicit MovieVideoView(QWidget *parent = nullptr);
    ~MovieVideoView() override;

    // Owned by the view; give it to the player as its video sink.
    QVideoSink *videoSink() const { return sink_; }

    // The frame as it is shown (turned, then mirrored left to right), as RGB at `size`, by its
    // colour matrix and range (one that names none is taken for BT.709 above 576 lines, else
    // BT.601). Null for an invalid frame or an empty size.
    static QImage scaledPicture(const QVideoFrame &frame, const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void takeFrame(const QVideoFrame &frame);

    QVideoSink *sink_;
    // The latest frame, kept to be drawn again at a new size.
    QVideoFrame frame_;
    // frame_ as last drawn; converted again when a frame comes or the size changes.
    QImage picture_;
    bool pictureIsStale_ = false;
};
