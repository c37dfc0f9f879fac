/*
 * Tests the help screen that iTunesFileSharingHelpController presents. openHelp calls the static
 * present method, finds the visible top-level widget named "pivora-help", and checks its modality,
 * parent, title, the Done button and the web view. It returns guarded pointers together with a
 * loadFinished spy. pageText and evaluate then read the page through runJavaScript, pumping the
 * event loop until the answer arrives. Pressing Done or Escape must destroy the window, the
 * controller and the view, and the QPointers going null show that they did.
 */
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/qt/core/Bundle.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/iTunesFileSharingHelpController.h"

namespace {

// Bounds both the wait for loadFinished and the wait for a script's answer.
constexpr int kLoadTimeoutMs = 30000;

// Returns null when no such window is visible, for example once it has closed.
QWidget *shownHelpWindow() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("pivora-help") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// Runs the script in the page and waits for its answer; empty when none came in time.
std::optional<QString> evaluate(QWebEngineView *view, const QString &script) {
    std::optional<QString> answer;
    // The callback is delivered through the event loop, which waitUntil keeps running. answer
    // stays empty when no callback comes within kLoadTimeoutMs.
    view->page()->runJavaScript(script, [&answer](const QVariant &v) { answer = v.toString(); });
    qttest::waitUntil([&] { return answer.has_value(); }, kLoadTimeoutMs);
    return answer;
}

// The page's text once it has loaded.
std::optional<QString> pageText(QWebEngineView *view, QSignalSpy &loaded) {
    // The spy may already hold a loadFinished emission from before this call, so the function
    // waits only when it holds none.
    if (loaded.isEmpty() && !loaded.wait(kLoadTimeoutMs)) {
        return std::nullopt;
    }
    // The first emission's argument reports whether the load succeeded. A failed load is reported
    // here, but the text is still read.
    EXPECT_TRUE(loaded.first().value(0).toBool()) << "the page failed to load";
    // Returns an empty string while the page has no body.
    return evaluate(view, QStringLiteral("document.body ? document.body.innerText : ''"));
}

// Opens the screen over a main window of the test's, checks its parts and returns the window.
struct Opened {
    QPointer<QWidget> window;
    QPointer<iTunesFileSharingHelpController> controller;
    QPointer<QWebEngineView> page;
    std::unique_ptr<QSignalSpy> loaded;
};

Opened openHelp(QWidget *mainWindow) {
    // The call takes no parent; the screen is expected to attach itself to the active window,
    // which is what the parent check below tests.
    iTunesFileSharingHelpController::presentHelpViewController();
    Opened opened;
    opened.window = shownHelpWindow();
    if (!opened.window) {
        ADD_FAILURE() << "no help window shown";
        return opened;
    }
    opened.controller = opened.window->findChild<iTunesFileSharingHelpController *>();
    opened.page = opened.controller ? opened.controller->mainPage() : nullptr;
    if (opened.page) {
        opened.loaded = std::make_unique<QSignalSpy>(opened.page, &QWebEngineView::loadFinished);
    }

    EXPECT_TRUE(opened.window->isModal());
    EXPECT_EQ(opened.window->parentWidget(), mainWindow) << "presented over the active window";
    EXPECT_EQ(opened.window->windowTitle(), QStringLiteral("iTuens File Sharing"));
    auto *title = opened.window->findChild<QLabel *>(QStringLiteral("help-title"));
    auto *done = opened.window->findChild<QToolButton *>(QStringLiteral("help-done"));
    EXPECT_TRUE(title && title->text() == QStringLiteral("iTuens File Sharing"));
    EXPECT_TRUE(done && done->isVisible() && done->text() == QStringLiteral("Done"));
    if (title && done) {
        // mapTo(window, QPoint()) gives each widget's top-left corner in window coordinates, so a
        // larger x for Done places it to the right of the title.
        EXPECT_GT(done->mapTo(opened.window, QPoint()).x(),
                  title->mapTo(opened.window, QPoint()).x())
            << "Done sits on the right";
    }
    EXPECT_TRUE(opened.page && opened.page->isVisible());
    return opened;
}

// A failed ASSERT here returns from this helper only. The wait succeeds only when the window is
// deleted, not when it is merely hidden.
void pressDone(Opened &opened) {
    auto *done = opened.window->findChild<QToolButton *>(QStringLiteral("help-done"));
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_TRUE(qttest::waitUntil([&] { return opened.window.isNull(); }))
        << "Done closes the screen";
    EXPECT_TRUE(opened.controller.isNull());
    EXPECT_TRUE(opened.page.isNull()) << "the web view goes with the screen";
}

class HelpScreen : public ::testing::Test {
protected:
    // The window must be active before the help screen opens, because the screen is expected to
    // take the active window as its parent.
    void SetUp() override {
        mainWindow_.resize(640, 720);
        mainWindow_.show();
        mainWindow_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow_));
    }
    // Undoes the empty bundle that the blank-page test installs; running it after every test keeps
    // the order of tests from mattering.
    void TearDown() override { Bundle::setMain(nullptr); }

    QWidget mainWindow_;
};

TEST_F(HelpScreen, ShowsTheBundlesPageAndDoneClosesIt) {
    Opened opened = openHelp(&mainWindow_);
    ASSERT_TRUE(opened.window && opened.page);
    const std::optional<QString> text = pageText(opened.page, *opened.loaded);
    ASSERT_TRUE(text.has_value()) << "the page did not load in time";
    EXPECT_TRUE(text->contains(QStringLiteral("Documents/Pivora"))) << text->toStdString();
    // Loaded as text: the page's address is its own data, nothing in the bundle.
    const QString base =
        evaluate(opened.page, QStringLiteral("document.baseURI")).value_or(QString());
    // Only the first 60 characters are printed, since a data URI carries the whole page.
    EXPECT_TRUE(base.startsWith(QStringLiteral("data:"))) << base.left(60).toStdString();

    // A picture of the open screen for people to look at.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/test-output");
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/help-screen.png");
    EXPECT_TRUE(opened.window->grab().save(shot));
    std::printf("Help screen picture: %s\n", qPrintable(shot));

    pressDone(opened);
}

TEST_F(HelpScreen, WithoutThePageTheScreenStillOpensBlank) {
    // A bundle folder with no files, so the help page cannot be found. The screen must still open
    // and finish loading a page with empty text.
    QTemporaryDir emptyBundle;
    ASSERT_TRUE(emptyBundle.isValid());
    Bundle::setMain(std::make_shared<const Bundle>(emptyBundle.path()));

    Opened opened = openHelp(&mainWindow_);
    ASSERT_TRUE(opened.window && opened.page);
    const std::optional<QString> text = pageText(opened.page, *opened.loaded);
    ASSERT_TRUE(text.has_value()) << "the blank page did not load in time";
    EXPECT_TRUE(text->trimmed().isEmpty()) << text->toStdString();
    pressDone(opened);
}

TEST_F(HelpScreen, EscapeClosesItToo) {
    Opened opened = openHelp(&mainWindow_);
    ASSERT_TRUE(opened.window);
    QTest::keyClick(opened.window, Qt::Key_Escape);
    // Escape must delete both the window and the web view, just as Done does.
    EXPECT_TRUE(qttest::waitUntil([&] { return opened.window.isNull() && opened.page.isNull(); }));
}

}  // namespace
