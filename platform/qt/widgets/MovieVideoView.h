#pragma once

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

#include <optional>

class QVideoSink;

// Paints the frames of a video sink of its own, fitted to the widget and centred on black.
//
// The sink is never given a graphics context, so the media pipeline behind it keeps the one
// picture sink it was built with: a sink that is swapped for another while the pipeline is on
// its way to playing can leave it stopped for good, with a black picture. Main thread; frames
// may be delivered from any thread.
class MovieVideoView final : public QWidget {
    Q_OBJECT
public:
    explicit MovieVideoView(QWidget *parent = nullptr);
    ~MovieVideoView() override;

    // Owned by the view; give it to the player as its video sink.
    QVideoSink *videoSink() const { return sink_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void takeFrame(const QVideoFrame &frame);

    QVideoSink *sink_;
    // The latest frame, until the next paint converts it.
    std::optional<QVideoFrame> pendingFrame_;
    QImage picture_;
};
