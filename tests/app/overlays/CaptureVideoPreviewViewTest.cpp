// The capture layer under the floating camera: a session's life with and without an input, the
// test camera's frames, and the preview filling its bounds with the picture, cropped.

#include "platform/qt/capture/CaptureVideoPreviewView.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoSink>

#include <vector>

#include "platform/qt/capture/CaptureDevice.h"
#include "platform/qt/capture/CaptureDeviceDiscovery.h"
#include "platform/qt/capture/CaptureDeviceInput.h"
#include "platform/qt/capture/CaptureSession.h"
#include "platform/qt/capture/TestPatternFrameSource.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Wraps the built-in test camera in an input; the device test below asserts this never comes back
// null, so the session and preview tests can add it unchecked.
std::shared_ptr<CaptureDeviceInput> testCameraInput() {
    return CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::testCamera());
}

TEST(CaptureVideoPreviewViewTest, AspectFillTakesTheCentredPartOfTheBoundsShape) {
    struct Row {
        QSize image;
        QSize bounds;
        QRect expected;
    };
    // Each expected rect is the largest centred part of the image with the bounds' aspect ratio.
    // For example, 320x240 into a square: height 240 limits, so width 240 and x = (320-240)/2 =
    // 40. 320x240 into 200x100 (2:1): width 320 limits, height 160, y = 40. 101x100 into a square
    // gives x = 0.5, so it moves inwards to 1 and the width shrinks to 99. An empty size on either
    // side gives an empty QRect.
    const std::vector<Row> rows = {
        {{320, 240}, {100, 100}, {40, 0, 240, 240}},    // wide into a square: sides cropped
        {{320, 240}, {120, 120}, {40, 0, 240, 240}},    //
        {{240, 320}, {100, 100}, {0, 40, 240, 240}},    // tall into a square: top and bottom
        {{1280, 720}, {100, 100}, {280, 0, 720, 720}},  //
        {{320, 240}, {640, 480}, {0, 0, 320, 240}},     // same shape: all of it
        {{320, 240}, {200, 100}, {0, 40, 320, 160}},    // wider bounds than picture
        {{101, 100}, {100, 100}, {1, 0, 99, 100}},      // half pixels rounded inwards
        {{0, 0}, {100, 100}, {}},                       // no picture
        {{320, 240}, {0, 100}, {}},                     // no room
    };
    for (const Row &row : rows) {
        // All rows share one assertion, so the trace labels a failure with its sizes.
        SCOPED_TRACE(testing::Message()
                     << row.image.width() << "x" << row.image.height() << " into "
                     << row.bounds.width() << "x" << row.bounds.height());
        EXPECT_EQ(CaptureVideoPreviewView::aspectFillSourceRect(row.image, row.bounds),
                  row.expected);
    }
}

// The test camera's picture is green with magenta side bands: a square shows green alone, a
// wide view keeps the bands, before any frame everything is black.
TEST(CaptureVideoPreviewViewTest, PaintsTheLatestFrameFilledAndCropped) {
    CaptureSession session(CapturePreset::High);
    session.addInput(testCameraInput());
    CaptureVideoPreviewView preview(&session);

    preview.resize(100, 100);
    const QImage before = preview.grab().toImage();
    // With no session running, no frame has arrived yet, so the preview paints black.
    EXPECT_EQ(before.pixel(50, 50), qRgb(0, 0, 0));

    // The session sends its first frame inside startRunning, so the grabs below can read the
    // picture without waiting on the event loop.
    session.startRunning();
    struct Row {
        QSize size;
        bool bandsShown;
    };
    for (const Row &row : {Row{{100, 100}, false}, Row{{120, 120}, false}, Row{{77, 77}, false},
                           Row{{200, 100}, true}}) {
        SCOPED_TRACE(row.size.width());
        preview.resize(row.size);
        // Converting to RGB32 keeps alpha and format from affecting the comparisons with the
        // pattern's colour constants.
        const QImage picture = preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(picture.size(), row.size);
        if (!row.bandsShown) {
            // Every pixel is counted, not a sample, so a band column left over by rounding at odd
            // sizes such as 77 still fails the check.
            int wrong = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    wrong += picture.pixel(x, y) != TestPatternFrameSource::kGreen ? 1 : 0;
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels that are not the picture's green";
        } else {
            // In the wide row, the middle scan line is checked at both edges (bands) and at the
            // centre (green).
            const int middle = row.size.height() / 2;
            EXPECT_EQ(picture.pixel(0, middle), TestPatternFrameSource::kMagenta);
            EXPECT_EQ(picture.pixel(row.size.width() - 1, middle),
                      TestPatternFrameSource::kMagenta);
            EXPECT_EQ(picture.pixel(row.size.width() / 2, middle), TestPatternFrameSource::kGreen);
        }
    }
}

TEST(CaptureSessionTest, TestCameraSendsFramesOnlyWhileRunning) {
    CaptureSession session(CapturePreset::High);
    auto input = testCameraInput();
    ASSERT_TRUE(session.canAddInput(input));
    session.addInput(input);
    EXPECT_FALSE(session.canAddInput(testCameraInput())) << "a session takes one input";
    EXPECT_FALSE(session.canAddInput(nullptr));

    // The spies are attached before startRunning so they catch the frame and signal that it sends
    // at once.
    QSignalSpy frames(session.videoSink(), &QVideoSink::videoFrameChanged);
    QSignalSpy starts(&session, &CaptureSession::didStartRunning);
    QSignalSpy stops(&session, &CaptureSession::didStopRunning);
    EXPECT_FALSE(session.isRunning());
    session.startRunning();
    EXPECT_TRUE(session.isRunning());
    // A count of 1 with no event loop run shows that the first frame is sent during startRunning.
    EXPECT_EQ(frames.count(), 1) << "the first frame comes at once";
    // The later frames come only while the event loop runs, which waitUntil spins until at least
    // three have arrived.
    EXPECT_TRUE(qttest::waitUntil([&] { return frames.count() >= 3; }));
    const auto frame = frames.last().at(0).value<QVideoFrame>();
    EXPECT_EQ(frame.size(), QSize(TestPatternFrameSource::kWidth, TestPatternFrameSource::kHeight));
    EXPECT_EQ(frame.pixelFormat(), QVideoFrameFormat::Format_BGRA8888);
    const QImage image = frame.toImage();
    // These checks pin the pattern's layout: columns below kBorder are magenta, kBorder starts the
    // green, and kWidth - kBorder starts the right band again.
    EXPECT_EQ(image.pixel(0, 0), TestPatternFrameSource::kMagenta);
    EXPECT_EQ(image.pixel(TestPatternFrameSource::kBorder - 1, 120),
              TestPatternFrameSource::kMagenta);
    EXPECT_EQ(image.pixel(TestPatternFrameSource::kBorder, 120), TestPatternFrameSource::kGreen);
    EXPECT_EQ(image.pixel(TestPatternFrameSource::kWidth - TestPatternFrameSource::kBorder, 0),
              TestPatternFrameSource::kMagenta);

    // A second start and a second stop change nothing: each signal fires exactly once across the
    // pair.
    session.startRunning();
    session.stopRunning();
    session.stopRunning();
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(stops.count(), 1);
}

// A session without an input runs with no frames; an input added then starts its frames
// without a second start.
TEST(CaptureSessionTest, RunsWithoutAnInputAndTakesOneLater) {
    CaptureSession session(CapturePreset::High);
    QSignalSpy starts(&session, &CaptureSession::didStartRunning);
    QSignalSpy frames(session.videoSink(), &QVideoSink::videoFrameChanged);
    // With no input the session still counts as running; the frame spy stays empty until an input
    // arrives.
    session.startRunning();
    EXPECT_TRUE(session.isRunning());
    session.addInput(testCameraInput());
    EXPECT_TRUE(session.isRunning());
    EXPECT_EQ(starts.count(), 1);
    // Adding an input to a running session sends its first frame at once, without a second
    // didStartRunning.
    EXPECT_EQ(frames.count(), 1);
    session.stopRunning();
    EXPECT_FALSE(session.isRunning());
}

// An input outliving its session stops sending into the sink that is gone.
TEST(CaptureSessionTest, InputOutlivingItsSessionStops) {
    // The input is held outside the scope, so it outlives the session; destroying the session must
    // deactivate the input's source.
    auto input = testCameraInput();
    {
        CaptureSession session(CapturePreset::High);
        session.addInput(input);
        session.startRunning();
    }
    EXPECT_FALSE(input->source().isActive());
}

TEST(CaptureDeviceTest, InputsExistOnlyForDevicesThatCanBeOpened) {
    // A null device and a device whose id cannot be opened both give no input.
    EXPECT_FALSE(CaptureDeviceInput::deviceInputWithDevice(nullptr));
    auto gone = std::make_shared<CaptureDevice>(CaptureDevice::Kind::SystemCamera,
                                                QByteArray("no-such-camera"), QString(),
                                                CaptureDevice::Position::Back);
    EXPECT_FALSE(CaptureDeviceInput::deviceInputWithDevice(gone));
    auto input = testCameraInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->device()->kind(), CaptureDevice::Kind::TestPattern);
}

// The variable adds the test camera in front of the system's own and makes it the default.
TEST(CaptureDeviceTest, TestCameraVariableAddsTheTestCamera) {
    // The variable starts unset, so discovery lists only what the system reports.
    qttest::ScopedEnvironment variable("PIVORA_TEST_CAMERA", std::nullopt);
    SystemCaptureDeviceDiscovery discovery;

    for (const auto &device : discovery.videoDevices()) {
        EXPECT_NE(device->kind(), CaptureDevice::Kind::TestPattern);
    }
    const auto systemDefault = discovery.defaultVideoDevice();
    // A machine with no camera gives a null default, so this accepts either null or a system
    // camera.
    EXPECT_TRUE(!systemDefault || systemDefault->kind() == CaptureDevice::Kind::SystemCamera);

    // The value "pattern" puts the test camera first, at the front position, and makes it the
    // default.
    variable.set(QByteArray("pattern"));
    const auto devices = discovery.videoDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front()->kind(), CaptureDevice::Kind::TestPattern);
    EXPECT_EQ(devices.front()->position(), CaptureDevice::Position::Front);
    ASSERT_TRUE(discovery.defaultVideoDevice());
    EXPECT_EQ(discovery.defaultVideoDevice()->kind(), CaptureDevice::Kind::TestPattern);

    // Any other value falls back to the system default, as when the variable is unset.
    variable.set(QByteArray("other"));
    const auto otherDefault = discovery.defaultVideoDevice();
    EXPECT_TRUE(!otherDefault || otherDefault->kind() == CaptureDevice::Kind::SystemCamera);
}

}  // namespace
