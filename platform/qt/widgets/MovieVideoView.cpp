#include "platform/qt/widgets/MovieVideoView.h"

#include <QPainter>
#include <QVideoSink>

MovieVideoView::MovieVideoView(QWidget *parent) : QWidget(parent), sink_(new QVideoSink(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &MovieVideoView::takeFrame);
}

MovieVideoView::~MovieVideoView() = default;

void MovieVideoView::takeFrame(const QVideoFrame &frame) {
    // Converted when painted: paints are merged, so a frame that is never shown costs nothing.
    pendingFrame_ = frame;
    update();
}

void MovieVideoView::paintEvent(QPaintEvent *) {
    if (pendingFrame_) {
        picture_ = pendingFrame_->isValid() ? pendingFrame_->toImage() : QImage();
        pendingFrame_.reset();
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull()) {
        return;
    }
    QRect target(QPoint(0, 0), picture_.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}
