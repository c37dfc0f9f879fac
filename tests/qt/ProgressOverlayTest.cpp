// The progress overlay over a real window on the offscreen platform: what counts as visible,
// the states that dismiss themselves, and the clear mask that blocks input.

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using State = ProgressOverlay::State;
using Mask = ProgressOverlay::MaskType;

class ProgressOverlayTest : public ::testing::Test {
protected:
    ProgressOverlayTest() {
        window_ = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window_.get());
        button_ = new QPushButton(QStringLiteral("under"), window_.get());
        field_ = new QLineEdit(window_.get());
        layout->addWidget(button_);
        layout->addWidget(field_);
        window_->resize(400, 300);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ProgressOverlay::setContainer(window_.get());
        ProgressOverlay::setFadeDuration(150);
    }
    ~ProgressOverlayTest() override {
        ProgressOverlay::dismiss();
        ProgressOverlay::setContainer(nullptr);
        window_.reset();
    }

    std::unique_ptr<QWidget> window_;
    QPushButton *button_;
    QLineEdit *field_;
};

// Visible means fully opaque: not while it fades in, not once a dismissal has begun.
TEST_F(ProgressOverlayTest, VisibleOnlyWhenFullyOpaque) {
    ProgressOverlay::show(Mask::Clear);
    EXPECT_EQ(ProgressOverlay::state(), State::Spinner);
    EXPECT_FALSE(ProgressOverlay::isVisible());
    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::isVisible(); }));

    ProgressOverlay::dismiss();
    EXPECT_FALSE(ProgressOverlay::isVisible());
    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::state() == State::Hidden; }));
    EXPECT_EQ(ProgressOverlay::current(), nullptr);
    // A second dismissal of nothing is harmless.
    ProgressOverlay::dismiss();
    EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
}

// The spinner stays until dismissed; each status state goes by itself after its time.
TEST_F(ProgressOverlayTest, StatusStatesDismissThemselves) {
    ProgressOverlay::setFadeDuration(0);
    ProgressOverlay::show();
    QTest::qWait(ProgressOverlay::displayDurationForStatus(QString()) + 300);
    EXPECT_EQ(ProgressOverlay::state(), State::Spinner);

    const std::pair<void (*)(const QString &, Mask), State> cases[] = {
        {&ProgressOverlay::showErrorWithStatus, State::Error},
        {&ProgressOverlay::showSuccessWithStatus, State::Success},
        {&ProgressOverlay::showInfoWithStatus, State::Info},
    };
    for (const auto &[show, state] : cases) {
        show(QStringLiteral("Short text"), Mask::None);
        EXPECT_EQ(ProgressOverlay::state(), state);
        EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("Short text"));
        EXPECT_TRUE(ProgressOverlay::isVisible());
        ASSERT_TRUE(qttest::waitUntil(
            [] { return ProgressOverlay::state() == State::Hidden; },
            ProgressOverlay::displayDurationForStatus(QStringLiteral("Short text")) + 2000));
    }
}

// A new status restarts the clock: the first one's timer does not take the second down early.
TEST_F(ProgressOverlayTest, ANewStatusReplacesTheOldOneAndItsTimer) {
    ProgressOverlay::setFadeDuration(0);
    ProgressOverlay::showErrorWithStatus(QStringLiteral("first"));
    QTest::qWait(1000);
    ProgressOverlay::showSuccessWithStatus(QStringLiteral("second"));
    QTest::qWait(800);
    EXPECT_EQ(ProgressOverlay::state(), State::Success);
    EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("second"));
}

TEST_F(ProgressOverlayTest, DisplayTimeGrowsWithTheTextWithinBounds) {
    EXPECT_EQ(ProgressOverlay::displayDurationForStatus(QString()), 1500);
    EXPECT_EQ(ProgressOverlay::displayDurationForStatus(QString(30, QLatin1Char('x'))), 2300);
    EXPECT_EQ(ProgressOverlay::displayDurationForStatus(QString(500, QLatin1Char('x'))), 5000);
}

// The clear mask takes clicks and keys meant for the window without dimming it; without a
// mask they go through.
TEST_F(ProgressOverlayTest, TheClearMaskBlocksInputAndNoMaskLetsItThrough) {
    ProgressOverlay::setFadeDuration(0);
    QSignalSpy clicks(button_, &QPushButton::clicked);
    field_->setFocus();

    ProgressOverlay::show(Mask::Clear);
    ProgressOverlay *overlay = ProgressOverlay::current();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), window_->rect());
    const QPoint spot = button_->mapTo(window_.get(), button_->rect().center());
    EXPECT_EQ(window_->childAt(spot), overlay);
    QTest::mouseClick(window_->childAt(spot), Qt::LeftButton, {},
                      overlay->mapFrom(window_.get(), spot));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(field_->text().isEmpty());
    // Nothing but the box is drawn: the corners stay the window's own.
    const QImage image = window_->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), window_->palette().color(QPalette::Window));

    ProgressOverlay::dismiss();
    EXPECT_EQ(QApplication::focusWidget(), field_);
    ProgressOverlay::show(Mask::None);
    EXPECT_NE(window_->childAt(spot), ProgressOverlay::current());
    QTest::mouseClick(button_, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ProgressOverlayTest, DrawsItsBoxInTheSetColours) {
    ProgressOverlay::setFadeDuration(0);
    ProgressOverlay::setForegroundColor(QColor(QStringLiteral("#FFFFFF")));
    ProgressOverlay::setBackgroundColor(QColor(QStringLiteral("#E52729")));
    ProgressOverlay::showInfoWithStatus(QStringLiteral("Stopping"));
    ProgressOverlay *overlay = ProgressOverlay::current();
    ASSERT_NE(overlay, nullptr);
    const QImage image = window_->grab().toImage();
    const QRect box = overlay->boxRect().translated(overlay->pos());
    EXPECT_EQ(image.pixelColor(box.left() + 6, box.center().y()),
              QColor(QStringLiteral("#E52729")));
    bool sawForeground = false;
    for (int x = box.left(); x < box.right() && !sawForeground; ++x) {
        for (int y = box.top(); y < box.bottom() && !sawForeground; ++y) {
            sawForeground = image.pixelColor(x, y) == QColor(Qt::white);
        }
    }
    EXPECT_TRUE(sawForeground);
}

// A window that goes away takes the overlay with it; the next show finds a new one.
TEST_F(ProgressOverlayTest, SurvivesItsWindowGoing) {
    ProgressOverlay::show(Mask::Clear);
    window_.reset();
    EXPECT_EQ(ProgressOverlay::current(), nullptr);
    EXPECT_FALSE(ProgressOverlay::isVisible());
    QWidget other;
    other.show();
    ProgressOverlay::setContainer(&other);
    ProgressOverlay::setFadeDuration(0);
    ProgressOverlay::show();
    EXPECT_TRUE(ProgressOverlay::isVisible());
    ProgressOverlay::dismiss();
    ProgressOverlay::setContainer(nullptr);
}

}  // namespace
