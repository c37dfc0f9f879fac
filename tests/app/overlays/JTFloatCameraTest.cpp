// The floating camera: its window and preview, the session's life through show, hide and reset,
// the camera it picks, dragging it with the mouse, and the key window it leaves behind. The
// cameras are test cameras (frames from a timer) or cameras the system does not list.

#include "app/overlays/JTFloatCamera.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <string>
#include <vector>

#include "app/overlays/JTFloatCameraController.h"
#include "platform/qt/capture/CaptureDeviceDiscovery.h"
#include "platform/qt/capture/CaptureDeviceInput.h"
#include "platform/qt/capture/CaptureSession.h"
#include "platform/qt/capture/CaptureVideoPreviewView.h"
#include "platform/qt/capture/TestPatternFrameSource.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "platform/qt/widgets/PanGestureRecognizer.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using Position = CaptureDevice::Position;
using qttest::ScopedService;

// Builds a device of the test-pattern kind whose id and display name are both the given string, so
// a test can compare a session input's id against a plain literal such as "front".
std::shared_ptr<CaptureDevice> testCamera(const char *id, Position position) {
    return std::make_shared<CaptureDevice>(CaptureDevice::Kind::TestPattern, QByteArray(id),
                                           QString::fromLatin1(id), position);
}

// A camera of the system that is no longer there when it is opened.
std::shared_ptr<CaptureDevice> goneCamera(const char *id, Position position) {
    // Same fields as testCamera but of the system kind; the tests below rely on the system kind
    // being what makes opening this device fail.
    return std::make_shared<CaptureDevice>(CaptureDevice::Kind::SystemCamera, QByteArray(id),
                                           QString::fromLatin1(id), position);
}

// Both pointers are printed with %p, so the expected text matches only if the logging side formats
// them the same way. A null input prints as the null pointer does in %p. snprintf cuts anything
// past 127 characters rather than writing beyond the buffer.
std::string canAddLine(const void *camera, const void *input) {
    char line[128];
    std::snprintf(line, sizeof line, "Error: Can add camera %p to input %p!", camera, input);
    return line;
}

// Each test gets a fresh fake device and fake discovery, held by ScopedService members for the
// fixture's lifetime. Tests change fields on them before building a camera.
class JTFloatCameraTest : public ::testing::Test {
protected:
    JTFloatCameraTest()
        : device_(std::make_shared<FakeDevice>()),
          discovery_(std::make_shared<FakeCaptureDeviceDiscovery>()) {
        // One front camera that is also the default, so initWithCameraPosition(2) settles on the
        // device with id "front" unless a test replaces the list.
        auto front = testCamera("front", Position::Front);
        discovery_->devices = {front};
        discovery_->defaultDevice = front;
    }

    ScopedService<Device, FakeDevice> device_;
    ScopedService<CaptureDeviceDiscovery, FakeCaptureDeviceDiscovery> discovery_;
};

// Only the side depends on the device kind: 100 for phone and unspecified, 120 for pad. The origin
// (140, 140), the level and the visibility are the same for every kind.
TEST_F(JTFloatCameraTest, WindowIsASquareAtTheSideOfTheDeviceKind) {
    struct Row {
        Device::Idiom idiom;
        int side;
    };
    for (const Row &row : {Row{Device::Idiom::Phone, 100}, Row{Device::Idiom::Pad, 120},
                           Row{Device::Idiom::Unspecified, 100}}) {
        SCOPED_TRACE(row.side);
        device_->idiom = row.idiom;
        // A new camera is built on each pass, so it reads the idiom set just above.
        auto camera = JTFloatCamera::initWithCameraPosition(2);
        ASSERT_TRUE(camera);
        OverlayWindow *window = camera->camWindow();
        EXPECT_EQ(window->geometry(), QRect(140, 140, row.side, row.side));
        EXPECT_EQ(window->windowLevel(), OverlayWindow::kStatusBarLevel + 50);
        EXPECT_TRUE(window->isVisible());

        // The controller's view, the preview's frame and the preview fill the window.
        JTFloatCameraController *controller = camera->camCtrl();
        EXPECT_EQ(controller->parentWidget(), window);
        // The controller's geometry is checked in window coordinates because its parent is the
        // window itself.
        EXPECT_EQ(controller->geometry(), QRect(0, 0, row.side, row.side));
        EXPECT_EQ(controller->camFrame(), QRectF(0, 0, row.side, row.side));
        EXPECT_EQ(controller->camPosition(), 2);
        auto *preview = controller->findChild<CaptureVideoPreviewView *>();
        ASSERT_NE(preview, nullptr);
        // Mapping the preview's origin into the window checks that it sits at the window's top
        // left, not just that it has the right size.
        EXPECT_EQ(QRect(preview->mapTo(window, QPoint(0, 0)), preview->size()),
                  QRect(0, 0, row.side, row.side));
    }
}

// A controller built on its own has a 130 by 130 frame, unlike the 100 or 120 side it gets inside
// a window. It has no session and no loaded view until something asks for them.
TEST_F(JTFloatCameraTest, ControllerStartsWithTheDefaults) {
    JTFloatCameraController controller;
    EXPECT_EQ(controller.camPosition(), 2);
    EXPECT_EQ(controller.camFrame(), QRectF(0, 0, 130, 130));
    EXPECT_EQ(controller.capSession(), nullptr);
    EXPECT_FALSE(controller.isViewLoaded());
}

// Building the camera creates the session and adds the input, but nothing runs until show is
// called.
TEST_F(JTFloatCameraTest, ConstructionMakesTheSessionOnTheCameraWithoutStartingIt) {
    auto camera = JTFloatCamera::initWithCameraPosition(2);
    ASSERT_TRUE(camera);
    CaptureSession *session = camera->camCtrl()->capSession();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->sessionPreset(), CapturePreset::High);
    ASSERT_TRUE(session->input());
    EXPECT_EQ(session->input()->device()->id(), QByteArray("front"));
}

// Each step's session state, window visibility and number of session starts so far.
TEST_F(JTFloatCameraTest, ShowHideAndResetDriveTheSessionAndTheWindow) {
    enum class Call { Show, Hide, Reset };
    struct Step {
        Call call;
        bool running;
        bool visible;
        int starts;
    };
    // Show starts the session only when it is not already running. Hide changes only the window.
    // Reset stops the session and leaves the window's visibility as it was. The start counts
    // therefore go 1, 1, 1, 1, 1, 2, 2, 2, 3.
    const std::vector<Step> steps = {
        {Call::Show, true, true, 1},     // starts the session
        {Call::Show, true, true, 1},     // twice: started once
        {Call::Hide, true, false, 1},    // the hidden window keeps the camera running
        {Call::Show, true, true, 1},     // no restart while it runs
        {Call::Reset, false, true, 1},   // stops; the window stays
        {Call::Show, true, true, 2},     // starts again
        {Call::Hide, true, false, 2},    //
        {Call::Reset, false, false, 2},  // a hidden window stays hidden
        {Call::Show, true, true, 3},     //
    };
    auto camera = JTFloatCamera::initWithCameraPosition(2);
    ASSERT_TRUE(camera);
    CaptureSession *session = camera->camCtrl()->capSession();
    // The spy and the running checks use the session fetched once here, so the table holds only if
    // reset stops this same session rather than replacing it.
    QSignalSpy starts(session, &CaptureSession::didStartRunning);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step &step = steps[i];
        switch (step.call) {
            case Call::Show:
                camera->show();
                break;
            case Call::Hide:
                camera->hide();
                break;
            case Call::Reset:
                camera->reset();
                break;
        }
        EXPECT_EQ(session->isRunning(), step.running);
        EXPECT_EQ(camera->camWindow()->isVisible(), step.visible);
        EXPECT_EQ(starts.count(), step.starts);
    }
}

TEST_F(JTFloatCameraTest, ChoosesTheCameraAtThePositionElseTheDefault) {
    auto back = testCamera("back", Position::Back);
    auto front = testCamera("front", Position::Front);
    auto secondFront = testCamera("front-2", Position::Front);
    auto unspecified = testCamera("unspecified", Position::Unspecified);
    struct Row {
        const char *name;
        CaptureDeviceList devices;
        std::shared_ptr<CaptureDevice> defaultDevice;
        int position;
        std::shared_ptr<CaptureDevice> expected;
    };
    // Rows read as follows: the first listed camera at the asked position wins. With none at that
    // position the default is returned, and with neither the result is null. Positions 2, 1 and 0
    // ask for front, back and unspecified; 7 matches nothing and falls back to the default.
    const std::vector<Row> rows = {
        {"front asked, only a back camera", {back}, back, 2, back},
        {"front asked, front present", {back, front}, back, 2, front},
        {"back asked, both present", {front, back}, front, 1, back},
        {"two at the position: the first", {front, secondFront}, secondFront, 2, front},
        {"front asked, none at all", {}, nullptr, 2, nullptr},
        {"unspecified asked and present", {back, unspecified}, back, 0, unspecified},
        {"unspecified asked, none", {back, front}, front, 0, front},
        {"a position no camera has", {back, front}, back, 7, back},
    };
    // One controller serves every row, so discovery must be consulted on each request; the rows
    // change it between calls.
    JTFloatCameraController controller;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        discovery_->devices = row.devices;
        discovery_->defaultDevice = row.defaultDevice;
        EXPECT_EQ(controller.requestCameraByPosition(row.position), row.expected);
    }
}

// No camera, or one that can't be opened: the log line, no picture, and the calls still work.
TEST_F(JTFloatCameraTest, WithoutAUsableCameraLogsAndShowsNoPicture) {
    auto gone = goneCamera("gone", Position::Front);
    struct Row {
        const char *name;
        std::shared_ptr<CaptureDevice> camera;
    };
    for (const Row &row : {Row{"no camera", nullptr}, Row{"camera gone", gone}}) {
        SCOPED_TRACE(row.name);
        // For "camera gone" the device is both listed and default, so it is chosen and then fails
        // to open. For "no camera" nothing is chosen at all.
        discovery_->devices = row.camera ? CaptureDeviceList{row.camera} : CaptureDeviceList{};
        discovery_->defaultDevice = row.camera;
        qttest::LogCapture log;
        auto camera = JTFloatCamera::initWithCameraPosition(2);
        ASSERT_TRUE(camera);
        // Exactly one log line is expected. Its first pointer is the chosen camera, or null when
        // there was none, and its input pointer is always null because no input could be made.
        EXPECT_EQ(log.lines(), std::vector<std::string>{canAddLine(row.camera.get(), nullptr)});

        CaptureSession *session = camera->camCtrl()->capSession();
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(session->input());
        camera->show();
        EXPECT_TRUE(camera->camWindow()->isVisible());
        const QImage picture = camera->camWindow()->grab().toImage();
        // 100 is the side the fixture's default device gives. The corners and the centre are
        // sampled to check that the window is black throughout with no picture behind it.
        ASSERT_EQ(picture.size(), QSize(100, 100));
        for (QPoint point : {QPoint(0, 0), QPoint(50, 50), QPoint(99, 99)}) {
            EXPECT_EQ(picture.pixel(point), qRgb(0, 0, 0)) << point.x() << "," << point.y();
        }
        camera->hide();
        // Hide and reset must run without a picture or input and leave the session stopped.
        camera->reset();
        EXPECT_FALSE(session->isRunning());
    }
}

// Presses, moves and releases the left button through the window as the window system would,
// at points of the screen.
class Pointer {
public:
    // Holds the native window behind the widget so events go through the window system's path
    // rather than straight to the widget.
    explicit Pointer(QWidget *window) : window_(window->windowHandle()) {}

    void press(QPoint screen) { QTest::mousePress(window_, Qt::LeftButton, {}, local(screen)); }
    void move(QPoint screen) { QTest::mouseMove(window_, local(screen)); }
    void release(QPoint screen) { QTest::mouseRelease(window_, Qt::LeftButton, {}, local(screen)); }

private:
    // The window's current position is read on every call. After a drag moves the window, the next
    // screen point is converted against where the window now is, just as real pointer events would
    // be.
    QPoint local(QPoint screen) const { return screen - window_->position(); }
    QWindow *window_;
};

TEST_F(JTFloatCameraTest, DraggingKeepsTheGrabbedPointUnderThePointer) {
    enum class End { Release, Cancel };
    struct Row {
        const char *name;
        QPoint grabbed;  // in the window
        std::vector<QPoint> moves;
        End end;
        QPoint endMove;  // from the last move to where the drag ends
    };
    // The window moves by exactly each pointer delta and is never clamped. In "one move, released
    // in place" the press is at (190, 190) and the move of (30, 20) brings the pointer to (220,
    // 210) and the window to (170, 160), so (50, 50) stays under the pointer. In "past the
    // screen's top left" the window goes to (-60, -50), then (-160, -150), and ends at (-170,
    // -160).
    const std::vector<Row> rows = {
        {"one move, released in place", {50, 50}, {{30, 20}}, End::Release, {0, 0}},
        {"released further on", {10, 80}, {{5, 5}, {-40, 12}}, End::Release, {7, -3}},
        {"grabbed at the left edge", {0, 1}, {{1, 1}}, End::Release, {-1, -1}},
        {"grabbed at the far corner", {99, 99}, {{-3, 60}}, End::Release, {2, 2}},
        {"past the screen's top left",
         {50, 50},
         {{-200, -190}, {-100, -100}},
         End::Release,
         {-10, -10}},
        {"cancelled by hiding", {20, 30}, {{15, 25}}, End::Cancel, {0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto camera = JTFloatCamera::initWithCameraPosition(2);
        ASSERT_TRUE(camera);
        OverlayWindow *window = camera->camWindow();
        Pointer pointer(window);
        QPoint windowAt(140, 140);
        QPoint at = windowAt + row.grabbed;

        pointer.press(at);
        EXPECT_EQ(window->pos(), windowAt) << "the press alone does not move it";
        // At the press the controller records the grabbed point in window coordinates; later moves
        // place the window so this point stays under the pointer.
        EXPECT_EQ(camera->camCtrl()->panCoord(), QPointF(row.grabbed));
        for (QPoint move : row.moves) {
            at += move;
            windowAt += move;
            pointer.move(at);
            EXPECT_EQ(window->pos(), windowAt);
            EXPECT_EQ(window->mapFromGlobal(at), row.grabbed);
        }
        if (row.end == End::Release) {
            // The release point counts as one last move, so the window ends under it shifted by
            // endMove.
            at += row.endMove;
            windowAt += row.endMove;
            pointer.release(at);
        } else {
            // Hiding in the middle of a drag ends it with the window where the last move left it.
            camera->hide();
        }
        EXPECT_EQ(window->pos(), windowAt);
        EXPECT_EQ(window->size(), QSize(100, 100));

        // The next drag starts afresh from where this one left the window.
        camera->show();
        const QPoint again = windowAt + QPoint(5, 5);
        pointer.press(again);
        pointer.move(again + QPoint(10, 0));
        pointer.release(again + QPoint(10, 0));
        // A 10-pixel move yields exactly a 10-pixel shift. A grab point or offset left over from
        // the previous drag would shift it by something else.
        EXPECT_EQ(window->pos(), windowAt + QPoint(10, 0));
    }
}

// Nothing of the camera is reached once it is gone, though the drag never ended.
TEST_F(JTFloatCameraTest, GoesAwayInTheMiddleOfADrag) {
    auto camera = JTFloatCamera::initWithCameraPosition(2);
    ASSERT_TRUE(camera);
    camera->show();
    Pointer pointer(camera->camWindow());
    pointer.press(QPoint(190, 190));
    pointer.move(QPoint(200, 210));
    // Destroying the camera with the button still held, then handling queued events, has no
    // expectation after it. The test passes as long as this does not crash.
    camera.reset();
    QCoreApplication::processEvents();
}

TEST_F(JTFloatCameraTest, OnlyTheLeftButtonDrags) {
    auto camera = JTFloatCamera::initWithCameraPosition(2);
    ASSERT_TRUE(camera);
    QWindow *window = camera->camWindow()->windowHandle();
    // Events are sent in window coordinates here, so a right-button drag from (50, 50) to (80, 80)
    // would have moved the window by (30, 30) had it been taken.
    QTest::mousePress(window, Qt::RightButton, {}, QPoint(50, 50));
    QTest::mouseMove(window, QPoint(80, 80));
    QTest::mouseRelease(window, Qt::RightButton, {}, QPoint(80, 80));
    EXPECT_EQ(camera->camWindow()->pos(), QPoint(140, 140));
}

TEST_F(JTFloatCameraTest, KeyWindowStaysTheOneThatWasKey) {
    {
        // This camera is destroyed at the end of the block, before the second case builds its own.
        auto camera = JTFloatCamera::initWithCameraPosition(2);
        ASSERT_TRUE(camera);
        EXPECT_EQ(OverlayApplication::shared().keyWindow(), camera->camWindow())
            << "with no key window before, the floating window stays key";
    }
    OverlayWindow previous(QRect(0, 0, 50, 50));
    previous.makeKeyAndVisible();
    auto camera = JTFloatCamera::initWithCameraPosition(2);
    ASSERT_TRUE(camera);
    // Building the camera shows its window, yet the window that was key beforehand gets key status
    // back. Both windows stay visible.
    EXPECT_EQ(OverlayApplication::shared().keyWindow(), &previous);
    EXPECT_TRUE(previous.isVisible());
    EXPECT_TRUE(camera->camWindow()->isVisible());
}

}  // namespace
