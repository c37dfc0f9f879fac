// The overlay layer's window shaping and the overlay application's notifications and attached
// objects, on the offscreen platform (no compositor there, so a window that lets input through
// is shaped to its content).

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayShapedContent.h"
#include "platform/qt/overlay/OverlayWindow.h"

namespace {

// A widget that shows only a disc in its middle.
class Disc : public QWidget, public OverlayShapedContent {
public:
    // The shape is in the disc's own coordinates, the ellipse that fills its rect; the tests below
    // expect the window to move it to where the disc sits in the window.
    explicit Disc(QWidget *parent) : QWidget(parent) {}
    QRegion overlayShape() const override { return QRegion(rect(), QRegion::Ellipse); }
};

TEST(OverlayWindowShape, FollowsTheContentWhenInputPassesThrough) {
    // The offscreen platform has no compositor, so a window that lets input through is shaped
    // rather than made translucent; every check below relies on that, so the test stops here if
    // one runs.
    ASSERT_FALSE(OverlayWindow::compositorRunning());
    OverlayWindow window(QRect(10, 20, 300, 200));
    // The area is in window coordinates, starting at (0, 0) and not at the window's screen
    // position (10, 20).
    EXPECT_EQ(window.visibleArea(), QRegion(0, 0, 300, 200));
    window.setPassesInputThrough(true);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window.isShapedToContent());
    EXPECT_FALSE(window.isTranslucent());
    window.makeKeyAndVisible();
    // A shaped window with no content shows nothing at all.
    EXPECT_TRUE(window.visibleArea().isEmpty());

    // A see-through container adds nothing; what lies inside it does.
    auto *container = new QWidget(&window);
    container->setGeometry(window.rect());
    container->setAttribute(Qt::WA_TransparentForMouseEvents);
    container->show();
    // contentShapeChanged is static and takes the changed widget; the window it lives in
    // recomputes its area.
    OverlayWindow::contentShapeChanged(container);
    EXPECT_TRUE(window.visibleArea().isEmpty());

    auto *disc = new Disc(container);
    disc->setGeometry(50, 40, 44, 44);
    disc->show();
    // The disc sits at (50, 40) in a container that fills the window from (0, 0), so its ellipse
    // lands at (50, 40, 44, 44) in window coordinates.
    OverlayWindow::contentShapeChanged(disc);
    EXPECT_EQ(window.visibleArea(), QRegion(QRect(50, 40, 44, 44), QRegion::Ellipse));
    // (51, 41) lies inside the disc's bounding rect but in its corner, outside the ellipse.
    EXPECT_FALSE(window.visibleArea().contains(QPoint(51, 41)));

    auto *plain = new QWidget(container);
    plain->setGeometry(200, 100, 20, 10);
    plain->show();
    disc->move(60, 40);
    // The plain widget was never announced, yet it appears once the disc's change is reported, so
    // each recompute gathers all content. A widget that is not OverlayShapedContent adds its whole
    // rect.
    OverlayWindow::contentShapeChanged(disc);
    EXPECT_EQ(window.visibleArea(),
              QRegion(QRect(60, 40, 44, 44), QRegion::Ellipse) + QRegion(200, 100, 20, 10));

    // Content beyond the window is cut off; when the last piece goes nothing shows.
    delete plain;
    // At (280, 190) the disc reaches (324, 234), past the 300 by 200 window, so only the part
    // inside the window counts.
    disc->move(280, 190);
    OverlayWindow::contentShapeChanged(disc);
    EXPECT_EQ(window.visibleArea(),
              QRegion(QRect(280, 190, 44, 44), QRegion::Ellipse) & QRegion(0, 0, 300, 200));
    delete disc;
    // With the disc deleted, reporting the container recomputes the area, which is now empty.
    OverlayWindow::contentShapeChanged(container);
    EXPECT_TRUE(window.visibleArea().isEmpty());

    window.setPassesInputThrough(false);
    EXPECT_EQ(window.visibleArea(), QRegion(0, 0, 300, 200));
    // Turning input back on clears the widget mask as well as restoring the full area.
    EXPECT_TRUE(window.mask().isEmpty());
}

TEST(OverlayApplicationNotifications, ReachTheirObserversOnly) {
    using Notification = OverlayApplication::Notification;
    // The application is shared by every test, so each observer added here is removed before the
    // test ends.
    OverlayApplication &application = OverlayApplication::shared();
    std::vector<int> calls;
    const int shown =
        application.addObserver(Notification::KeyboardDidShow, [&] { calls.push_back(1); });
    int self = 0;
    // self is declared before the call, and the lambda captures it by reference, so it sees the id
    // assigned once addObserver returns.
    self = application.addObserver(Notification::KeyboardDidShow, [&] {
        calls.push_back(2);
        // Observers may go while they are being called.
        application.removeObserver(self);
        application.removeObserver(shown);
    });
    const int hidden =
        application.addObserver(Notification::KeyboardDidHide, [&] { calls.push_back(3); });
    application.postNotification(Notification::KeyboardDidShow);
    // Observer 1 ran before observer 2 removed it, so the first post records 1 then 2.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    application.postNotification(Notification::KeyboardDidShow);
    application.postNotification(Notification::KeyboardDidHide);
    // The second KeyboardDidShow reaches no one, since both of its observers were removed;
    // KeyboardDidHide reaches only its own, adding 3.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    application.removeObserver(hidden);
    // An id that was never handed out is accepted without complaint.
    application.removeObserver(12345);
}

TEST(OverlayApplicationObjects, AreHeldUntilReplaced) {
    OverlayApplication &application = OverlayApplication::shared();
    // Keys are compared by address, so two distinct static objects give two distinct keys.
    static const char key = 0;
    static const char otherKey = 0;
    auto first = std::make_shared<int>(1);
    // The weak pointer shows whether the application let go of the first object once it is
    // replaced.
    std::weak_ptr<int> weakFirst = first;
    application.setAssociatedObject(&key, std::move(first));
    application.setAssociatedObject(&otherKey, std::make_shared<int>(2));
    EXPECT_EQ(*std::static_pointer_cast<int>(application.associatedObject(&key)), 1);
    application.setAssociatedObject(&key, std::make_shared<int>(3));
    // After the move the application held the only owner, so replacing the entry frees the first
    // object.
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_EQ(*std::static_pointer_cast<int>(application.associatedObject(&key)), 3);
    application.setAssociatedObject(&key, nullptr);
    EXPECT_EQ(application.associatedObject(&key), nullptr);
    // Clearing one key leaves the other's object in place.
    EXPECT_EQ(*std::static_pointer_cast<int>(application.associatedObject(&otherKey)), 2);
    // Cleared so the shared application holds nothing into later tests.
    application.setAssociatedObject(&otherKey, nullptr);
}

}  // namespace
