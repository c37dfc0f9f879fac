/*
 * Wraps one system camera, found by its identity, in a Qt capture session, so that frames go from
 * the QCamera through the session into the video sink the caller sets. create() looks the camera
 * up and builds the source around it. The constructor ties the camera to the session and passes on
 * its active state and its errors as activeChanged() and failed(). setPreset() picks a camera
 * format, and start(), stop() and isActive() go straight to the camera.
 */
#include "platform/qt/capture/CameraFrameSource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QMediaDevices>

#include "platform/foundation/Log.h"

std::unique_ptr<CameraFrameSource> CameraFrameSource::create(const QByteArray &cameraId) {
    // The device list is read at the time of the call, so a camera unplugged since discovery is
    // not found and the result is empty.
    for (const QCameraDevice &camera : QMediaDevices::videoInputs()) {
        if (camera.id() == cameraId) {
            return std::unique_ptr<CameraFrameSource>(
                new CameraFrameSource(std::make_unique<QCamera>(camera)));
        }
    }
    return nullptr;
}

CameraFrameSource::CameraFrameSource(std::unique_ptr<QCamera> camera)
    : capture_(std::make_unique<QMediaCaptureSession>()), camera_(std::move(camera)) {
    capture_->setCamera(camera_.get());
    connect(camera_.get(), &QCamera::activeChanged, this, &CameraFrameSource::activeChanged);
    connect(camera_.get(), &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString &text) {
                logLine("Camera error: %s", text.toUtf8().constData());
                emit failed(text);
            });
}

CameraFrameSource::~CameraFrameSource() {
    // The capture session lets go of the camera before either is destroyed.
    capture_->setCamera(nullptr);
    // The sink is detached as well, so the session keeps no pointer to a sink the caller may
    // destroy.
    capture_->setVideoSink(nullptr);
}

void CameraFrameSource::setVideoSink(QVideoSink *sink) {
    capture_->setVideoSink(sink);
}

void CameraFrameSource::setPreset(CapturePreset preset) {
    switch (preset) {
        case CapturePreset::High: {
            QCameraFormat best;
            auto pixels = [](const QCameraFormat &format) {
                const QSize size = format.resolution();
                return qint64(size.width()) * size.height();
            };
            for (const QCameraFormat &format : camera_->cameraDevice().videoFormats()) {
                // The largest pixel count wins, and a tie goes to the higher frame rate: 1920x1080
                // at 60 beats 1920x1080 at 30, which beats 1280x720 at 60. The product is taken in
                // qint64 so that it cannot overflow int.
                if (best.isNull() || pixels(format) > pixels(best) ||
                    (pixels(format) == pixels(best) &&
                     format.maxFrameRate() > best.maxFrameRate())) {
                    best = format;
                }
            }
            // A camera that lists no formats keeps the format it has.
            if (!best.isNull()) {
                camera_->setCameraFormat(best);
            }
            break;
        }
    }
}

void CameraFrameSource::start() {
    camera_->start();
}

void CameraFrameSource::stop() {
    camera_->stop();
}

bool CameraFrameSource::isActive() const {
    return camera_->isActive();
}
