#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/application/OwedAnswers.h"
#include "platform/foundation/Url.h"
#include "platform/qt/widgets/InterstitialAd.h"
#include "recorder/TDRecorder.h"

class RecordButton;
class RecordButtonCarrier;
class SegmentedControl;

// The home screen: starts and stops recordings and broadcasts through the recorder host and
// follows the host's state notifications. It never records itself.
//
// States: Idle (no active screen), Choosing (the start choices), Starting (start sent,
// overlay up), Recording, Failed. The screen leaves Starting, Recording or Failed on a stop
// notification, or when the host has not answered a start within the starting time-out: then
// it shows "Unknown error occurred!", sends the stop command and goes back to Idle. Once a
// start is sent, a host that leaves the bus, or a stop left unanswered for the stopping
// time-out by a host no longer on the bus, ends it as a failed stop with a desktop
// notification: no answer can come any more. A host still on the bus at the stopping time-out
// is slow: the screen shows "Unknown error occurred!" and goes back to Idle.
//
// Each notification is taken for the command it answers (OwedAnswers): the answers still owed
// to commands that the screen gave up on are dropped when they come, so they never start, end
// or change the look of a later recording; a new start waits behind them at the host.
//
// Main thread only. Object names, for tests: "record-button", "title-field", "orientation",
// "timer-label", "recording-hint", "stop-hint", "info-button".
class HomeViewController : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDefaultStartingTimeoutMs = 15000;
    static constexpr int kDefaultStoppingTimeoutMs = 15000;

    explicit HomeViewController(QWidget *parent = nullptr);
    ~HomeViewController() override;

    RecordButtonCarrier *recordButtonCarrier() const { return recordButtonCarrier_; }
    RecordButton *recordBtn() const { return recordBtn_; }
    SegmentedControl *orientationSeg() const { return orientationSeg_; }
    QLineEdit *titleFiled() const { return titleFiled_; }
    QLabel *timerLbl() const { return timerLbl_; }
    QLabel *recordingHintLbl() const { return recordingHintLbl_; }
    QLabel *stopHintLbl() const { return stopHintLbl_; }
    QToolButton *infoButton() const { return infoButton_; }

    const std::shared_ptr<TDRecorder> &recorder() const { return recorder_; }
    void setRecorder(std::shared_ptr<TDRecorder> recorder) { recorder_ = std::move(recorder); }
    const std::optional<Url> &outUrl() const { return outUrl_; }
    QTimer *updateTimer() const { return updateTimer_; }
    const std::shared_ptr<InterstitialAd> &interstitial() const { return interstitial_; }
    bool broadcasting() const { return broadcasting_; }
    // True while the stream key is read or stored for a broadcast's start.
    bool waitingForSecretStore() const { return secretWork_ > 0; }
    void setBroadcasting(bool value) { broadcasting_ = value; }

    // The screen whose recording is under way; null when idle.
    static HomeViewController *activeRecordingController();
    // The screen registered for the host's notifications.
    static HomeViewController *registeredHomeController();

    // How long Starting waits for the host's answer (ms).
    int startingTimeout() const { return startingTimeoutMs_; }
    void setStartingTimeout(int milliseconds) { startingTimeoutMs_ = milliseconds; }
    // How long a stop command waits for the host's answer (ms).
    int stoppingTimeout() const { return stoppingTimeoutMs_; }
    void setStoppingTimeout(int milliseconds) { stoppingTimeoutMs_ = milliseconds; }

    // Set-up and teardown of the notification callbacks.
    void setupJailbreakTweak();
    void unSetupJailbreakTweak();

    // Control actions.
    void recordButtonDownAction();
    void recordButtonUpOutsideAction();
    void recordButtonUpInsideAction(QWidget *sender);
    void orientationSementValueChangedAction();
    void infoButtonDownAction(QWidget *sender);

    // Recording control. The stream key is read from the secret store off the main thread,
    // under the overlay; what follows the read comes once it is done.
    void tryStartTwitchBroadcasting();
    // Starts a recording into calcLocalOutputUrl(), or sends the stop.
    void toggleRecording(bool start);
    // The recording's file in the recordings folder: the title as typed when it holds more
    // than blanks, else the date; "/" and NUL become "-", a name is cut to 240 bytes, and a
    // taken name gets " 2", " 3"...
    Url calcLocalOutputUrl();
    // "<server>/<stream key>" for the key read from the store; none when that is not an
    // address.
    std::optional<Url> calcTwitchOutputUrl(const QString &key) const;
    // The name part of calcLocalOutputUrl(), for a title (null: none) and a moment.
    static QString fileNameForTitle(const QString &title, const QDateTime &now);
    // The path "<dir>/<name>.mov", or with " 2", " 3"... before ".mov", that nothing holds yet.
    static QString uniqueMoviePath(const QString &dir, const QString &name);

    // The time label.
    void startTimerLabelUpdate();
    void stopTimerLabelUpdate();

    // What the host's notifications do to the active screen.
    void handleRecorderPreparedSuccessful();
    void handleRecorderErrorOccurred();
    void handleRecorderPreparedFailed();
    void handleRecorderStopCompleteWithError(bool error);
    // The host can no longer answer: a failed stop, and the user is told on the desktop.
    void handleRecorderEndedUnexpectedly();
    void showNewRecordingSavedToast();
    void showTryAgainToast();

    // The five notification callbacks (the notification's name is ignored).
    static void tweakFailedToStartCallback();
    static void tweakPreparedSuccessfulCallback();
    static void tweakPreparedFailedCallback();
    static void tweakStopWithErrorCallback();
    static void tweakStopWithoutErrorCallback();
    // The host left the bus (the center's name lost its owner).
    static void tweakHostLeftCallback();

    // The full-screen ad.
    std::shared_ptr<InterstitialAd> createAndLoadInterstitialAd();
    void interstitialDidDismissScreen();
    void presentInterstitialAd();
    void handleDidBecomeActiveNotification();

    // In-process recording, for a recorder held by the screen; nothing sets one here.
    void toggleStartPause(bool start);
    void recorderStopByError(bool error);

    // The recording look (true) or the idle look.
    void resetUIs(bool recording);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void viewDidLoad();
    void viewWillAppear();
    void showStartChoices(QWidget *sender);
    void startingTimedOut();
    void stoppingTimedOut();
    // Gives the screen back with "Unknown error occurred!" while answers are still owed.
    void giveUp();
    // The screen whose attempt a notification answers; null when it answers none that runs.
    static HomeViewController *screenAnswered(OwedAnswers::Answer answer);
    void readStreamKey(std::function<void(const QString &key)> then);
    void presentTwitchLogin();
    void startBroadcast(const QString &streamKey);
    // Sends a command to the host and notes the answer it owes for the current attempt.
    void sendCommand(const char *message, const std::optional<QVariantMap> &userInfo);
    void sendStart();
    void leaveStarting();

    RecordButtonCarrier *recordButtonCarrier_ = nullptr;
    RecordButton *recordBtn_ = nullptr;
    SegmentedControl *orientationSeg_ = nullptr;
    QLineEdit *titleFiled_ = nullptr;
    QLabel *timerLbl_ = nullptr;
    QLabel *recordingHintLbl_ = nullptr;
    QLabel *stopHintLbl_ = nullptr;
    QToolButton *infoButton_ = nullptr;
    std::shared_ptr<TDRecorder> recorder_;
    std::optional<Url> outUrl_;
    QTimer *updateTimer_ = nullptr;
    std::shared_ptr<InterstitialAd> interstitial_;
    bool broadcasting_ = false;

    int secretWork_ = 0;
    QTimer *startingTimer_ = nullptr;
    int startingTimeoutMs_ = kDefaultStartingTimeoutMs;
    QTimer *stoppingTimer_ = nullptr;
    int stoppingTimeoutMs_ = kDefaultStoppingTimeoutMs;
    // The attempt whose start went to the host and whose stop notification has not come yet;
    // 0 for none.
    uint64_t attempt_ = 0;
    // What the host owes this screen, while it is the one registered for the notifications.
    OwedAnswers owedAnswers_;
};
