// The application's action sheets as the X server shows them: the launched window clicked
// through XTest like a user's mouse, then the root window read back (as a recording of the
// screen reads it) where the sheet lies must hold the sheet's own picture, buttons and all, not
// an empty or black box. Pictures of a mismatch are kept in PIVORA_SCREENSHOT_DIR.
// `xwd -root` is no judge here: with windows on a colormap of their own it puts the picture
// together window by window, and a popup lying wholly over another window comes out black
// although the screen shows it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/AllAppTweak.h"
#include "app/application/HomeViewController.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordButton.h"
#include "app/application/RecordingsViewController.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/ActionSheet.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/LaunchedWindow.h"
#include "tests/support/PointerInjector.h"

namespace {

using sheetdriver::visibleActionSheet;

// The share of the sheet's pixels whose colour on the screen differs from the sheet's own
// rendering by more than a rounding.
double mismatchOnScreen(ActionSheet *sheet, QImage *screen) {
    const QImage own = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = sheet->mapToGlobal(QPoint(0, 0));
    *screen = QGuiApplication::primaryScreen()
                  ->grabWindow(0, origin.x(), origin.y(), own.width(), own.height())
                  .toImage()
                  .convertToFormat(QImage::Format_RGB32);
    if (screen->size() != own.size()) {
        return 1;
    }
    int differing = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const QRgb a = own.pixel(x, y);
            const QRgb b = screen->pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
                std::abs(qBlue(a) - qBlue(b)) > 24) {
                ++differing;
            }
        }
    }
    return double(differing) / (own.width() * own.height());
}

class ActionSheetOnScreenServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pointer_ = PointerInjector::open(&why);
        ASSERT_NE(pointer_, nullptr) << why;
        UserDefaults::setStandard(defaults_);
        window_ = launched_window::launch();
        ASSERT_NE(window_, nullptr);
        window_->move(0, 0);
        QTest::qWait(100);
    }

    void TearDown() override {
        if (ActionSheet *sheet = visibleActionSheet()) {
            sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
        }
        window_.reset();
        UserDefaults::setStandard(nullptr);
    }

    void click(QWidget *widget, const QPoint &local) {
        const QPoint global = widget->mapToGlobal(local);
        ASSERT_TRUE(pointer_->click(global.x(), global.y()));
    }

    // The sheet that the click put up, once the screen shows what it draws.
    void expectSheetOnScreen(const QString &name, const QStringList &titles) {
        ActionSheet *sheet = nullptr;
        ASSERT_TRUE(qttest::waitUntil([&] { return (sheet = visibleActionSheet()) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        QStringList shown;
        for (qint64 i = 0; i < sheet->numberOfButtons(); ++i) {
            shown << sheet->buttonTitleAtIndex(i);
        }
        EXPECT_EQ(shown, titles);
        QImage screen;
        double mismatch = 1;
        const bool same = qttest::waitUntil(
            [&] { return (mismatch = mismatchOnScreen(sheet, &screen)) < 0.01; }, 3000);
        if (!same) {
            QDir().mkpath(QStringLiteral(PIVORA_SCREENSHOT_DIR));
            screen.save(QStringLiteral(PIVORA_SCREENSHOT_DIR "/%1-on-screen.png").arg(name));
            sheet->grab().save(QStringLiteral(PIVORA_SCREENSHOT_DIR "/%1-drawn.png").arg(name));
        }
        EXPECT_TRUE(same) << name.toStdString() << ": " << mismatch * 100
                          << "% of the sheet differs on the screen";
        // The buttons work where the screen shows them.
        const QPoint cancel =
            sheet
                ->findChild<QPushButton *>(
                    QStringLiteral("action-sheet-button-%1").arg(sheet->cancelButtonIndex()))
                ->geometry()
                .center();
        click(sheet, cancel);
        EXPECT_TRUE(qttest::waitUntil([] { return visibleActionSheet() == nullptr; }));
    }

    QTemporaryDir dir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.plist")));
    std::unique_ptr<PointerInjector> pointer_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ActionSheetOnScreenServiceTest, TheStartChoicesAfterAClickOnTheRecordButton) {
    RecordButton *button = window_->home()->recordBtn();
    click(button, button->rect().center());
    expectSheetOnScreen(QStringLiteral("start-choices"),
                        {QStringLiteral("Recording"), QStringLiteral("Twitch Broadcasting"),
                         QStringLiteral("Cancel")});
}

// The sheet lies wholly over the window here, put up from within the list's own mouse handling.
TEST_F(ActionSheetOnScreenServiceTest, ARecordingsSheetAfterAClickOnARow) {
    const QString folder = AllAppTweak::recordingsDir();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(QStringLiteral("row.mov")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie");
    file.close();
    auto cleanUp = qScopeGuard([&] { QDir(folder).removeRecursively(); });

    QListWidget *navigation = window_->navigation();
    click(navigation->viewport(), navigation->visualItemRect(navigation->item(1)).center());
    RecordingsViewController *list = nullptr;
    ASSERT_TRUE(qttest::waitUntil([&] {
        list = qobject_cast<RecordingsViewController *>(window_->screens()->currentWidget());
        return list != nullptr && list->isVisible();
    }));
    click(list->refreshControl(), list->refreshControl()->rect().center());
    ASSERT_TRUE(qttest::waitUntil([&] { return list->tableView()->model()->rowCount() == 1; }));
    QTest::qWait(100);  // the row laid out
    QListView *table = list->tableView();
    click(table->viewport(), table->visualRect(table->model()->index(0, 0)).center());
    expectSheetOnScreen(
        QStringLiteral("recording-choices"),
        {QStringLiteral("Play"), QStringLiteral("Share"), QStringLiteral("Save To Camera Roll"),
         QStringLiteral("Upload To YouTube"), QStringLiteral("Cancel")});
}

}  // namespace
