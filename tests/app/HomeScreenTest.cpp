// The home screen's state machine on the offscreen platform, with the host's notifications
// given through the screen's own callbacks (no bus here: the commands go nowhere), in the
// order a host gives them: each start answered before anything sent after it, each stop
// answered once. The real host and bus are in tests/services-app.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "app/application/HomeViewController.h"
#include "app/application/RecordButton.h"
#include "app/application/TwitchLoginController.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/ActionSheet.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "platform/qt/widgets/SegmentedControl.h"
#include "recorder/TDScreen.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLStore.h"
#include "utility/NLViewHelpers.h"

namespace {

using State = ProgressOverlay::State;
using Home = HomeViewController;

using sheetdriver::visibleActionSheet;

class HomeScreenTest : public ::testing::Test {
protected:
    HomeScreenTest() {
        UserDefaults::setStandard(defaults_);
        ProgressOverlay::setFadeDuration(0);
        home_ = std::make_unique<HomeViewController>();
        home_->resize(480, 640);
        home_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(home_.get()));
        ProgressOverlay::setContainer(home_.get());
    }
    ~HomeScreenTest() override {
        if (ActionSheet *sheet = visibleActionSheet()) {
            sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
        }
        QTest::qWait(10);
        NLStore::setObject(QVariant(), QLatin1String(NLStore::kTwitchStreamKey));
        home_.reset();
        ProgressOverlay::dismiss();
        ProgressOverlay::setContainer(nullptr);
        ProgressOverlay::setFadeDuration(150);
        UserDefaults::setStandard(nullptr);
    }

    // A click on the record button, then the choice in the sheet it opens.
    void pressAndChoose(const QString &choice) {
        QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
        ActionSheet *sheet = visibleActionSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->title(), QStringLiteral("Start Recording or Twitch Broadcasting"));
        EXPECT_EQ(Home::activeRecordingController(), home_.get());
        ASSERT_TRUE(sheetdriver::choose(sheet, choice)) << choice.toStdString();
        // A broadcast's key is read off the main thread first.
        ASSERT_TRUE(qttest::waitUntil([&] { return !home_->waitingForSecretStore(); }));
    }

    void expectRecordingLook() {
        EXPECT_EQ(home_->recordingHintLbl()->text(), QStringLiteral("RECORDING"));
        EXPECT_EQ(home_->stopHintLbl()->text(), QStringLiteral("PRESS TO STOP"));
        EXPECT_FALSE(home_->titleFiled()->isEnabled());
        EXPECT_FALSE(home_->orientationSeg()->isEnabled());
    }
    void expectIdleLook() {
        EXPECT_EQ(home_->timerLbl()->text(), QStringLiteral("START"));
        EXPECT_TRUE(home_->recordingHintLbl()->text().isEmpty());
        EXPECT_TRUE(home_->stopHintLbl()->text().isEmpty());
        EXPECT_TRUE(home_->titleFiled()->isEnabled());
        EXPECT_TRUE(home_->orientationSeg()->isEnabled());
        EXPECT_EQ(home_->updateTimer(), nullptr);
    }
    // The overlay's state and text once the 0.25 s toast delay has passed.
    static void expectToast(State state, const QString &text) {
        ASSERT_TRUE(qttest::waitUntil([&] { return ProgressOverlay::state() == state; }, 2000))
            << "overlay state " << static_cast<int>(ProgressOverlay::state());
        EXPECT_EQ(ProgressOverlay::status(), text);
        EXPECT_EQ(ProgressOverlay::maskType(), ProgressOverlay::MaskType::Clear);
    }

    QTemporaryDir dir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.plist")));
    std::unique_ptr<HomeViewController> home_;
};

// Idle → Choosing → Starting → Recording → (press: stop only) → Idle with the success text.
TEST_F(HomeScreenTest, ARecordingThroughTheStateTable) {
    EXPECT_EQ(Home::registeredHomeController(), home_.get());
    expectIdleLook();
    home_->titleFiled()->setText(QStringLiteral("My take"));
    pressAndChoose(QStringLiteral("Recording"));
    EXPECT_FALSE(home_->broadcasting());
    expectRecordingLook();
    EXPECT_EQ(home_->timerLbl()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(ProgressOverlay::state(), State::Spinner);
    EXPECT_EQ(ProgressOverlay::maskType(), ProgressOverlay::MaskType::Clear);
    ASSERT_TRUE(home_->outUrl().has_value());
    EXPECT_TRUE(home_->outUrl()->isFileURL());
    EXPECT_EQ(QString::fromStdString(home_->outUrl()->path()),
              AllAppTweak::recordingsDir() + QStringLiteral("/My take.mov"));

    Home::tweakPreparedSuccessfulCallback();
    EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
    ASSERT_NE(home_->updateTimer(), nullptr);
    EXPECT_EQ(home_->timerLbl()->text(), QStringLiteral("0:00"));
    EXPECT_TRUE(qttest::waitUntil(
        [&] { return home_->timerLbl()->text() == QStringLiteral("0:01"); }, 3000));
    // Ads are off: none is made.
    EXPECT_EQ(home_->interstitial(), nullptr);

    // A press while recording sends the stop and opens nothing; the look waits for the host.
    QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
    EXPECT_EQ(visibleActionSheet(), nullptr);
    expectRecordingLook();
    EXPECT_EQ(Home::activeRecordingController(), home_.get());

    Home::tweakStopWithoutErrorCallback();
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
    expectIdleLook();
    expectToast(State::Success, QStringLiteral("New recording saved!"));
}

TEST_F(HomeScreenTest, CancelLeavesTheScreenIdleAndTheNextPressOffersTheChoicesAgain) {
    pressAndChoose(QStringLiteral("Cancel"));
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
    expectIdleLook();
    EXPECT_FALSE(home_->outUrl().has_value());
    pressAndChoose(QStringLiteral("Cancel"));
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
}

// A host that never answers: after the time-out the screen reports it and is idle again; a
// late answer then changes nothing.
TEST_F(HomeScreenTest, StartingTimesOut) {
    EXPECT_EQ(home_->startingTimeout(), 15000);
    home_->setStartingTimeout(300);
    pressAndChoose(QStringLiteral("Recording"));
    expectRecordingLook();
    expectToast(State::Error, QStringLiteral("Unknown error occurred!"));
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
    expectIdleLook();
    Home::tweakPreparedSuccessfulCallback();
    Home::tweakStopWithErrorCallback();
    expectIdleLook();
}

// An answer in time stops the time-out.
TEST_F(HomeScreenTest, AnAnswerStopsTheTimeOut) {
    home_->setStartingTimeout(300);
    pressAndChoose(QStringLiteral("Recording"));
    Home::tweakPreparedSuccessfulCallback();
    QTest::qWait(600);
    EXPECT_EQ(Home::activeRecordingController(), home_.get());
    expectRecordingLook();
    EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
}

// Once a start is sent, a host that leaves the bus ends the recording as a failed stop, from
// whichever state it left: no answer can come any more. Before a start there is nothing to end.
TEST_F(HomeScreenTest, AHostThatLeavesEndsTheRecordingAsAFailedStop) {
    struct Case {
        const char *state;
        std::function<void()> reach;
    };
    const Case cases[] = {
        {"starting", [] {}},
        {"recording", [] { Home::tweakPreparedSuccessfulCallback(); }},
        {"failed", [] { Home::tweakPreparedFailedCallback(); }},
        {"stopping",
         [this] {
             Home::tweakPreparedSuccessfulCallback();
             QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
         }},
    };
    home_->setStartingTimeout(300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        pressAndChoose(QStringLiteral("Recording"));
        c.reach();
        expectRecordingLook();
        Home::tweakHostLeftCallback();
        EXPECT_EQ(Home::activeRecordingController(), nullptr);
        expectIdleLook();
        expectToast(State::Error, QStringLiteral("Failed to start! Try again in 2 seconds."));
        // No time-out of the ended start fires later.
        QTest::qWait(500);
        EXPECT_NE(ProgressOverlay::status(), QStringLiteral("Unknown error occurred!"));
        ProgressOverlay::dismiss();
    }

    QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
    ASSERT_NE(visibleActionSheet(), nullptr);
    Home::tweakHostLeftCallback();
    EXPECT_EQ(Home::activeRecordingController(), home_.get()) << "the choices stay open";
    ASSERT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Recording")));
    expectRecordingLook();
}

// A stop the host never answers ends as a failed stop after the stopping time-out; a stop
// answered in time leaves no time-out behind to end the next recording.
TEST_F(HomeScreenTest, StoppingTimesOut) {
    EXPECT_EQ(home_->stoppingTimeout(), 15000);
    home_->setStoppingTimeout(300);
    pressAndChoose(QStringLiteral("Recording"));
    Home::tweakPreparedSuccessfulCallback();
    QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
    expectRecordingLook();
    expectToast(State::Error, QStringLiteral("Failed to start! Try again in 2 seconds."));
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
    expectIdleLook();
    Home::tweakStopWithoutErrorCallback();
    QTest::qWait(400);
    EXPECT_NE(ProgressOverlay::status(), QStringLiteral("New recording saved!"))
        << "a late answer changes nothing";

    pressAndChoose(QStringLiteral("Recording"));
    Home::tweakPreparedSuccessfulCallback();
    QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
    Home::tweakStopWithoutErrorCallback();
    pressAndChoose(QStringLiteral("Recording"));
    Home::tweakPreparedSuccessfulCallback();
    QTest::qWait(600);
    EXPECT_EQ(Home::activeRecordingController(), home_.get());
    expectRecordingLook();
}

// A host slow to answer: the window gave up on the first start and sent its stop, then a
// second start. The host answers all three in turn; only the last answer is the second
// recording's, which then runs, and its stop ends it.
TEST_F(HomeScreenTest, LateAnswersNeverReachTheNextRecording) {
    home_->setStartingTimeout(300);
    pressAndChoose(QStringLiteral("Recording"));
    expectToast(State::Error, QStringLiteral("Unknown error occurred!"));
    expectIdleLook();

    home_->setStartingTimeout(Home::kDefaultStartingTimeoutMs);
    pressAndChoose(QStringLiteral("Recording"));
    expectRecordingLook();
    Home::tweakPreparedSuccessfulCallback();  // the first start's
    Home::tweakStopWithoutErrorCallback();    // the first stop's
    EXPECT_EQ(Home::activeRecordingController(), home_.get());
    expectRecordingLook();
    EXPECT_EQ(home_->updateTimer(), nullptr) << "still waiting for its own answer";
    EXPECT_EQ(ProgressOverlay::state(), State::Spinner);

    Home::tweakPreparedSuccessfulCallback();
    ASSERT_NE(home_->updateTimer(), nullptr);
    EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
    QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
    expectRecordingLook();
    Home::tweakStopWithoutErrorCallback();
    expectIdleLook();
    expectToast(State::Success, QStringLiteral("New recording saved!"));
}

// The login's answer comes after the screen stopped following the host (it is being torn
// down): nothing starts and nothing blocks the window; a key that the login brought is kept.
TEST_F(HomeScreenTest, TheLoginStartsNothingOnceTheBroadcastWasGivenUp) {
    struct StandInLogin final : QWidget, TwitchLoginNavigation {
        explicit StandInLogin(TwitchLoginCompletionBlock *completion) : completion_(completion) {}
        void setTopRequestCompletionBlk(TwitchLoginCompletionBlock block) override {
            *completion_ = std::move(block);
        }
        void presentOver(QWidget *) override { deleteLater(); }
        TwitchLoginCompletionBlock *completion_;
    };
    TwitchLoginCompletionBlock completion;
    const QString id = QLatin1String(TwitchLoginController::kNavigationId);
    NLStoryboard::main()->registerController(
        id, [&completion] { return std::make_unique<StandInLogin>(&completion); });
    AllApp::setSettingVaule(QStringLiteral("rtmp://live.example.org/app"),
                            QStringLiteral("ST_TWITCH_SERVER"));

    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "a failed login" : "a login");
        completion = nullptr;
        pressAndChoose(QStringLiteral("Twitch Broadcasting"));
        ASSERT_TRUE(completion) << "the login was not presented";
        home_->unSetupJailbreakTweak();
        completion(nullptr, QStringLiteral("channel"), QStringLiteral("live_late"),
                   failed ? Error::make(TwitchLoginController::kErrorDomain,
                                        TwitchLoginController::kCancelledErrorCode)
                          : nullptr);
        QTest::qWait(300);
        EXPECT_FALSE(home_->waitingForSecretStore());
        EXPECT_FALSE(home_->outUrl().has_value());
        expectIdleLook();
        EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
        const QString kept = failed ? QString() : QStringLiteral("live_late");
        EXPECT_TRUE(qttest::waitUntil([&] {
            return NLStore::objectForKey(QLatin1String(NLStore::kTwitchStreamKey)).toString() ==
                   kept;
        }));
        NLStore::setObject(QVariant(), QLatin1String(NLStore::kTwitchStreamKey));
        home_->setupJailbreakTweak();
    }
    NLStoryboard::main()->registerController(id, nullptr);
}

TEST_F(HomeScreenTest, PreparationFailedKeepsTheRecordingLookUntilTheStop) {
    pressAndChoose(QStringLiteral("Recording"));
    Home::tweakPreparedFailedCallback();
    EXPECT_EQ(ProgressOverlay::state(), State::Error);
    EXPECT_EQ(ProgressOverlay::status(),
              QStringLiteral("Failed to start! Try again in 2 seconds."));
    expectRecordingLook();
    EXPECT_EQ(Home::activeRecordingController(), home_.get());

    QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
    Home::tweakStopWithErrorCallback();
    expectIdleLook();
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
    expectToast(State::Error, QStringLiteral("Failed to start! Try again in 2 seconds."));
}

// An error during a recording stops the label; for a broadcast, whose overlay is still fading
// in, "Stopping" follows.
TEST_F(HomeScreenTest, AnErrorWhileRecording) {
    ProgressOverlay::setFadeDuration(150);
    pressAndChoose(QStringLiteral("Recording"));
    Home::tweakPreparedSuccessfulCallback();
    Home::tweakFailedToStartCallback();
    EXPECT_EQ(ProgressOverlay::state(), State::Error);
    EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("Unknown error occurred!"));
    EXPECT_EQ(home_->updateTimer(), nullptr);
    expectRecordingLook();
    Home::tweakStopWithErrorCallback();
    expectIdleLook();

    NLStore::setObject(QStringLiteral("live_key"), QLatin1String(NLStore::kTwitchStreamKey));
    AllApp::setSettingVaule(QStringLiteral("rtmp://live.example.org/app"),
                            QStringLiteral("ST_TWITCH_SERVER"));
    pressAndChoose(QStringLiteral("Twitch Broadcasting"));
    Home::tweakPreparedSuccessfulCallback();
    Home::tweakFailedToStartCallback();
    EXPECT_EQ(ProgressOverlay::state(), State::Info);
    EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("Stopping"));
    Home::tweakStopWithoutErrorCallback();
    expectToast(State::Success, QStringLiteral("Broadcasting done!"));
}

TEST_F(HomeScreenTest, AStopNotificationWhileIdleDoesNothing) {
    for (auto callback : {&Home::tweakStopWithoutErrorCallback, &Home::tweakStopWithErrorCallback,
                          &Home::tweakFailedToStartCallback, &Home::tweakPreparedFailedCallback,
                          &Home::tweakPreparedSuccessfulCallback}) {
        callback();
    }
    QTest::qWait(400);
    expectIdleLook();
    EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
}

// A broadcast goes to "<server>/<key>" with a stored key; with none, or with a text that is no
// address, it shows the login failure and stays idle.
TEST_F(HomeScreenTest, TwitchBroadcastNeedsAKeyAndAnAddress) {
    struct Case {
        const char *server;
        const char *key;
        bool forceRelogin;
        const char *url;  // null: refused
    };
    const Case cases[] = {
        {"rtmp://live.example.org/app", "live_123", false, "rtmp://live.example.org/app/live_123"},
        {"rtmp://live.example.org/app", nullptr, false, nullptr},
        {"rtmp://live.example.org/app", "live_123", true, nullptr},
        {"not an address", "live_123", false, nullptr},
        {"", "live_123", false, nullptr},
        {"rtmp://", "live_123", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + (c.key ? c.key : "(no key)"));
        AllApp::setSettingVaule(QString::fromUtf8(c.server), QStringLiteral("ST_TWITCH_SERVER"));
        AllApp::setSettingVaule(c.forceRelogin, QStringLiteral("ST_TWITCH_FORCE_RELOGIN"));
        NLStore::setObject(c.key ? QVariant(QString::fromUtf8(c.key)) : QVariant(),
                           QLatin1String(NLStore::kTwitchStreamKey));
        pressAndChoose(QStringLiteral("Twitch Broadcasting"));
        EXPECT_TRUE(home_->broadcasting());
        if (c.url) {
            ASSERT_TRUE(home_->outUrl().has_value());
            EXPECT_EQ(home_->outUrl()->absoluteString(), c.url);
            expectRecordingLook();
            Home::tweakPreparedSuccessfulCallback();
            QTest::mouseClick(home_->recordBtn(), Qt::LeftButton);
            Home::tweakStopWithoutErrorCallback();
            expectToast(State::Success, QStringLiteral("Broadcasting done!"));
        } else {
            EXPECT_EQ(ProgressOverlay::state(), State::Error);
            EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("Failed to login to Twitch!"));
            EXPECT_EQ(Home::activeRecordingController(), nullptr);
            expectIdleLook();
        }
        ProgressOverlay::dismiss();
    }
}

TEST_F(HomeScreenTest, FileNamesFromTitleOrDate) {
    const QDateTime moment(QDate(2016, 1, 31), QTime(17, 5, 9));
    const QString date = QStringLiteral("2016-01-31T17-05-09");
    struct Case {
        QString title;
        QString name;
    };
    const Case cases[] = {
        {QString(), date},
        {QStringLiteral("   "), date},
        {QStringLiteral("\t\n"), date},
        {QStringLiteral("  spaced  "), QStringLiteral("  spaced  ")},
        {QStringLiteral("a/b/../c"), QStringLiteral("a-b-..-c")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), QStringLiteral("nul-x")},
        {QStringLiteral(".."), QStringLiteral("..")},
        // Too long for a file name: cut at a whole character.
        {QString(300, QLatin1Char('x')), QString(240, QLatin1Char('x'))},
        {QString(100, QChar(0x00E9)), QString(100, QChar(0x00E9))},
        {QString(130, QChar(0x00E9)), QString(120, QChar(0x00E9))},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Home::fileNameForTitle(c.title, moment), c.name) << c.title.toStdString();
    }
}

// A taken name, whether a file, a folder or a dangling link, gets " 2", " 3"...
TEST_F(HomeScreenTest, ATakenNameGetsANumber) {
    QTemporaryDir recordings;
    const QString dir = recordings.path();
    EXPECT_EQ(Home::uniqueMoviePath(dir, QStringLiteral("take")),
              dir + QStringLiteral("/take.mov"));
    QFile(dir + QStringLiteral("/take.mov")).open(QIODevice::WriteOnly);
    EXPECT_EQ(Home::uniqueMoviePath(dir, QStringLiteral("take")),
              dir + QStringLiteral("/take 2.mov"));
    QDir(dir).mkdir(QStringLiteral("take 2.mov"));
    QFile::link(dir + QStringLiteral("/nowhere"), dir + QStringLiteral("/take 3.mov"));
    EXPECT_EQ(Home::uniqueMoviePath(dir, QStringLiteral("take")),
              dir + QStringLiteral("/take 4.mov"));
}

// Two starts within the same second without a title get two names.
TEST_F(HomeScreenTest, TwoStartsInOneSecondNeverShareAFile) {
    const Url first = home_->calcLocalOutputUrl();
    QFile(QString::fromStdString(first.path())).open(QIODevice::WriteOnly);
    const Url second = home_->calcLocalOutputUrl();
    EXPECT_NE(first.path(), second.path());
    QFile::remove(QString::fromStdString(first.path()));
}

TEST_F(HomeScreenTest, TheOrientationControlShowsAndStoresTheSetting) {
    AllApp::setSettingVaule(2, QStringLiteral("ST_VIDEO_ORIENTATION"));
    home_->hide();
    home_->show();
    EXPECT_EQ(home_->orientationSeg()->selectedSegmentIndex(), 2);
    SegmentedControl *control = home_->orientationSeg();
    QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(1).center());
    EXPECT_EQ(
        AllApp::integerValue(AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_ORIENTATION"))),
        1);
    EXPECT_EQ(AllApp::assembleSettings(std::nullopt).value(QStringLiteral("tweak.ex.orientation")),
              QVariant(qint64(2)));
}

// Each title says what its index does: index i sends code i + 1, and the engine's turn of
// that code on a tall and on a wide screen gives a tall picture for "Portrait...", a wide one
// for "Landscape...", and "... 180°" the plain title's picture turned by 180 degrees.
TEST_F(HomeScreenTest, TheOrientationTitlesSayWhatTheEngineDoes) {
    SegmentedControl *control = home_->orientationSeg();
    ASSERT_EQ(control->numberOfSegments(), 4);
    const QString upsideDown = QStringLiteral(" 180°");
    for (const int display : {1, 2}) {  // the engine's codes of a tall and of a wide screen
        const bool tallScreen = display == 1;
        std::map<QString, int> turns;
        for (int index = 0; index < 4; ++index) {
            AffineTransform transform;
            int32_t turn = 0;
            TDScreenCalcTransform(display, index + 1, 1280, 720, &transform, &turn);
            turns[control->titleForSegmentAtIndex(index)] = (turn + 360) % 360;
        }
        for (const auto &[title, turn] : turns) {
            SCOPED_TRACE(title.toStdString() +
                         (tallScreen ? " on a tall screen" : " on a wide one"));
            const bool tallPicture = tallScreen == (turn % 180 == 0);
            EXPECT_EQ(tallPicture, title.startsWith(QStringLiteral("Portrait")));
            if (title.endsWith(upsideDown)) {
                const QString plain = title.chopped(upsideDown.size());
                ASSERT_EQ(turns.count(plain), 1u);
                EXPECT_EQ(turn, (turns[plain] + 180) % 360);
            }
        }
    }
}

// The press darkens the ring and shrinks the carrier; a release outside undoes both.
TEST_F(HomeScreenTest, TheRecordButtonsPressLook) {
    RecordButton *button = home_->recordBtn();
    EXPECT_EQ(button->borderColor(), QColor(QStringLiteral("#E52729")));
    EXPECT_EQ(button->borderWidth(), 16);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(button->borderColor(), QColor(QStringLiteral("#320C06")));
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return qFuzzyCompare(home_->recordButtonCarrier()->scale(), 0.96); }, 2000));
    // Released at a corner of the button's square: outside the circle.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(button->borderColor(), QColor(QStringLiteral("#E52729")));
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return qFuzzyCompare(home_->recordButtonCarrier()->scale(), 1.0); }, 2000));
    EXPECT_EQ(visibleActionSheet(), nullptr);
    EXPECT_EQ(Home::activeRecordingController(), nullptr);
}

TEST_F(HomeScreenTest, TheInfoButtonOffersFollowAndShare) {
    QTest::mousePress(home_->infoButton(), Qt::LeftButton);
    ActionSheet *sheet = visibleActionSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->title().startsWith(QStringLiteral("I HAVE PLANS FOR MANY MORE")));
    ASSERT_EQ(sheet->numberOfButtons(), 2);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QStringLiteral("Follow Me on Twitter"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QStringLiteral("Share"));
    EXPECT_EQ(sheet->cancelButtonIndex(), -1);
    QTest::mouseRelease(home_->infoButton(), Qt::LeftButton);
}

}  // namespace
