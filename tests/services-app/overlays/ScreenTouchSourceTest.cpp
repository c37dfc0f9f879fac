#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/overlay/ScreenTouchSource.h"
#include "tests/support/OwnDisplay.h"
#include "tests/support/PointerInjector.h"
#include "tests/support/TestSupport.h"

namespace {

using Phase = ScreenTouch::Phase;

const char *phaseName(Phase phase) {
    static const char *const names[] = {"Began", "Moved", "Stationary", "Ended", "Cancelled"};
    return names[static_cast<int>(phase)];
}

// Qt's reader of its own X connection makes its event loop's descriptors when its thread
// starts, which may be well after the application was made; the thread takes its name once they
// are made. Until then, a count of the process's descriptors can grow by itself.
::testing::AssertionResult qtXReaderStarted() {
    if (QTest::qWaitFor([] { return testing_support::threadsNamed("QXcbEventQueue") == 1; },
                        5000)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Qt's X event reader did not start";
}

// The pointer pressed, dragged and released on the virtual display with XTest, and the touches
// the source reads back from the X server. A pointer event is placed where the pointer is when
// the source reads it, so a test waits for an event before it moves the pointer on.
class ScreenTouchSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string injectorError;
        pointer = PointerInjector::open(&injectorError);
        ASSERT_TRUE(pointer) << injectorError;
        QString error;
        source = ScreenTouchSource::open(&error);
        ASSERT_TRUE(source) << error.toStdString();
        // The virtual display's server is recent enough that the fingers are selected too.
        EXPECT_TRUE(source->readsFingers());
        source->setHandler([this](const ScreenTouchSet &set) { events.push_back(set); });
    }

    // Until `count` events have arrived in all; false (with what came) when they did not
    // within the bound.
    ::testing::AssertionResult waitForEvents(size_t count) {
        if (QTest::qWaitFor([&] { return events.size() >= count; }, 5000)) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure() << events.size() << " events:";
        for (const ScreenTouchSet &set : events) {
            failure << " [";
            for (const ScreenTouch &touch : set) {
                failure << " #" << touch.identity << " " << phaseName(touch.phase) << " ("
                        << touch.location.x() << ", " << touch.location.y() << ")";
            }
            failure << " ]";
        }
        return failure;
    }

    // The one touch of event `index`, checked for its phase and place.
    ScreenTouch soleTouch(size_t index, Phase phase, QPointF at) {
        const ScreenTouchSet &set = events.at(index);
        EXPECT_EQ(set.size(), 1u) << "event " << index;
        if (set.empty()) {
            return {};
        }
        EXPECT_STREQ(phaseName(set[0].phase), phaseName(phase)) << "event " << index;
        EXPECT_EQ(set[0].location, at) << "event " << index;
        return set[0];
    }

    std::unique_ptr<PointerInjector> pointer;
    std::unique_ptr<ScreenTouchSource> source;
    std::vector<ScreenTouchSet> events;
};

TEST_F(ScreenTouchSourceTest, APressADragAndAReleaseAreOneTouchAndTheNextPressIsAnother) {
    // Moving with no button held is no touch: the press is the first event.
    ASSERT_TRUE(pointer->moveTo(100, 100));
    ASSERT_TRUE(pointer->moveTo(200, 150));
    ASSERT_TRUE(pointer->press(1));
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(events.size(), 1u);
    const uint64_t identity = soleTouch(0, Phase::Began, QPointF(200, 150)).identity;

    const QPoint drag[] = {{220, 160}, {260, 190}, {300, 240}, {640, 700}};
    for (const QPoint &point : drag) {
        const size_t before = events.size();
        ASSERT_TRUE(pointer->moveTo(point.x(), point.y()));
        ASSERT_TRUE(waitForEvents(before + 1)) << "no move to " << point.x() << ", " << point.y();
        EXPECT_EQ(soleTouch(before, Phase::Moved, point).identity, identity);
    }
    ASSERT_TRUE(pointer->release(1));
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(soleTouch(5, Phase::Ended, QPointF(640, 700)).identity, identity);

    ASSERT_TRUE(pointer->moveTo(50, 60));
    ASSERT_TRUE(pointer->press(1));
    ASSERT_TRUE(pointer->release(1));
    ASSERT_TRUE(waitForEvents(8));
    ASSERT_EQ(events.size(), 8u);
    const uint64_t next = soleTouch(6, Phase::Began, QPointF(50, 60)).identity;
    EXPECT_NE(next, identity);
    EXPECT_EQ(soleTouch(7, Phase::Ended, QPointF(50, 60)).identity, next);
}

TEST_F(ScreenTouchSourceTest, TheWheelAndSideButtonsAreNoTouch) {
    ASSERT_TRUE(pointer->moveTo(300, 300));
    for (int button = 4; button <= 9; ++button) {
        ASSERT_TRUE(pointer->press(button));
        ASSERT_TRUE(pointer->moveTo(300 + button, 300));
        ASSERT_TRUE(pointer->release(button));
    }
    // Anything the wheel caused would have come before this press's touch.
    ASSERT_TRUE(pointer->press(3));
    ASSERT_TRUE(pointer->release(3));
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_EQ(events.size(), 2u);
    soleTouch(0, Phase::Began, QPointF(309, 300));
    soleTouch(1, Phase::Ended, QPointF(309, 300));
}

TEST_F(ScreenTouchSourceTest, TwoHeldButtonsEndTheTouchOnlyAtTheLastRelease) {
    ASSERT_TRUE(pointer->moveTo(400, 200));
    ASSERT_TRUE(pointer->press(1));
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(pointer->press(3));
    ASSERT_TRUE(pointer->release(1));
    // Still pressed: the motion moves the touch, and nothing came between.
    ASSERT_TRUE(pointer->moveTo(410, 220));
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_EQ(events.size(), 2u);
    const uint64_t identity = soleTouch(0, Phase::Began, QPointF(400, 200)).identity;
    EXPECT_EQ(soleTouch(1, Phase::Moved, QPointF(410, 220)).identity, identity);

    ASSERT_TRUE(pointer->release(3));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(soleTouch(2, Phase::Ended, QPointF(410, 220)).identity, identity);
}

TEST_F(ScreenTouchSourceTest, PressesReachTheSourceWhileAWindowGrabsThePointer) {
    QWidget window;
    window.setGeometry(0, 0, 400, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.grabMouse();
    ASSERT_TRUE(pointer->moveTo(150, 120));
    ASSERT_TRUE(pointer->press(1));
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(pointer->moveTo(160, 130));
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_TRUE(pointer->release(1));
    ASSERT_TRUE(waitForEvents(3));
    window.releaseMouse();
    soleTouch(0, Phase::Began, QPointF(150, 120));
    soleTouch(1, Phase::Moved, QPointF(160, 130));
    soleTouch(2, Phase::Ended, QPointF(160, 130));
}

TEST_F(ScreenTouchSourceTest, AReplacedHandlerGetsTheEventsFromThenOn) {
    std::vector<ScreenTouchSet> later;
    ASSERT_TRUE(pointer->moveTo(10, 10));
    ASSERT_TRUE(pointer->press(1));
    ASSERT_TRUE(waitForEvents(1));
    source->setHandler([&](const ScreenTouchSet &set) { later.push_back(set); });
    ASSERT_TRUE(pointer->release(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !later.empty(); }, 5000));
    EXPECT_EQ(events.size(), 1u);
    ASSERT_EQ(later.size(), 1u);
    ASSERT_EQ(later[0].size(), 1u);
    EXPECT_EQ(later[0][0].phase, Phase::Ended);
}

TEST_F(ScreenTouchSourceTest, DestroyingTheSourceWithEventsQueuedLeavesNoDescriptor) {
    ASSERT_TRUE(qtXReaderStarted());
    const int descriptors = testing_support::openDescriptors();
    const auto injectClicks = [&] {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(pointer->click(100 + i, 100));
        }
    };

    // Destroyed before the event loop ever read what the server sent it.
    {
        QString error;
        auto second = ScreenTouchSource::open(&error);
        ASSERT_TRUE(second) << error.toStdString();
        second->setHandler([](const ScreenTouchSet &) { ADD_FAILURE() << "read after the end"; });
        injectClicks();
    }
    // Destroyed by its own handler at the first of many events.
    {
        QString error;
        auto third = ScreenTouchSource::open(&error);
        ASSERT_TRUE(third) << error.toStdString();
        int calls = 0;
        third->setHandler([&](const ScreenTouchSet &) {
            ++calls;
            third.reset();
        });
        injectClicks();
        ASSERT_TRUE(QTest::qWaitFor([&] { return third == nullptr; }, 5000));
        // The fixture's source reads the same clicks; once it has all, nothing else is coming.
        ASSERT_TRUE(waitForEvents(2 * 2 * 20));
        EXPECT_EQ(calls, 1);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(testing_support::openDescriptors(), descriptors);
}

TEST(ScreenTouchSourceEnd, TheDisplayEndingCancelsTheLiveTouchAndLeavesTheSourceClosed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OwnDisplay display(folder.path());
    const QString name = display.start();
    ASSERT_FALSE(name.isEmpty()) << "no display of the test's own";
    ASSERT_TRUE(qtXReaderStarted());
    const int descriptors = testing_support::openDescriptors();
    testing_support::LogCapture log;
    {
        QString error;
        auto source = ScreenTouchSource::open(&error, name);
        ASSERT_TRUE(source) << error.toStdString();
        std::vector<ScreenTouchSet> events;
        source->setHandler([&](const ScreenTouchSet &set) { events.push_back(set); });
        std::string injectorError;
        auto pointer = PointerInjector::open(&injectorError, name.toStdString());
        ASSERT_TRUE(pointer) << injectorError;
        ASSERT_TRUE(pointer->moveTo(30, 40));
        ASSERT_TRUE(pointer->press(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 1; }, 5000));
        pointer.reset();

        display.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
        ASSERT_EQ(events[1].size(), 1u);
        EXPECT_EQ(events[1][0].phase, Phase::Cancelled);
        EXPECT_EQ(events[1][0].identity, events[0].at(0).identity);
        EXPECT_EQ(events[1][0].location, QPointF(30, 40));
        EXPECT_FALSE(source->isOpen());
        const std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.find("the X connection ended") != std::string::npos;
        })) << "no log line says why the touches stopped";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(testing_support::openDescriptors(), descriptors);
}

TEST(ScreenTouchSourceOpen, ADisplayThatDoesNotAnswerGivesNoSourceAndSaysWhy) {
    QString error;
    EXPECT_EQ(ScreenTouchSource::open(&error, QStringLiteral(":987")), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral(":987"))) << error.toStdString();
}

}  // namespace
