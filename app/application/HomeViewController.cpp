/*
 * Drives the home screen, which starts and stops recordings or broadcasts in a separate host
 * process over a session-bus messaging channel. A press on the record button offers the two modes,
 * then builds the output URL: a unique file in the recordings folder, or the server setting joined
 * with a stream key read from the keyring. sendStart numbers the attempt and sends the settings.
 * The host's state notifications reach static callbacks, which match each answer to its attempt
 * through OwedAnswers and forward it to the active screen. Module-level pointers hold the active
 * screen, the registered screen and the single notification center, and single-shot timers give up
 * on a silent host.
 */
#include "app/application/HomeViewController.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "app/JailbreakAppTweak.h"
#include "app/TweakChannel.h"
#include "app/application/OwedAnswers.h"
#include "app/application/RecordButton.h"
#include "app/application/TwitchLoginController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/MediaClock.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/dbus/DBusNames.h"
#include "platform/qt/dbus/LocalNotifications.h"
#include "platform/qt/dbus/StateNotifications.h"
#include "platform/qt/secrets/SecretVault.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "platform/qt/widgets/SegmentedControl.h"
#include "utility/NLExtensions.h"
#include "utility/NLStore.h"
#include "utility/NLUtility.h"
#include "utility/NLViewHelpers.h"
#include "utility/RSActionSheet.h"

namespace {

const QColor kBorderColor(QStringLiteral("#E52729"));
const QColor kPressedBorderColor(QStringLiteral("#320C06"));
constexpr int kPressAnimationMs = 200;
constexpr int kLabelTickMs = 600;
constexpr int kToastDelayMs = 250;
constexpr double kPressedScale = 0.96;
constexpr int kMaxNameBytes = 240;

const QString kOrientationKey = QStringLiteral("ST_VIDEO_ORIENTATION");
const QString kStreamKey = QLatin1String(NLStore::kTwitchStreamKey);

const QString kUnknownError = QStringLiteral("Unknown error occurred!");
const QString kTryAgain = QStringLiteral("Failed to start! Try again in 2 seconds.");
const QString kLoginFailed = QStringLiteral("Failed to login to Twitch!");
const QString kEndedUnexpectedly = QStringLiteral("The recorder ended unexpectedly!");

constexpr auto kMask = ProgressOverlay::MaskType::Clear;

// The screen running the current attempt, from the start choices until its stop is handled or
// given up; null means idle. As a QPointer it clears itself when that widget is destroyed.
QPointer<HomeViewController> gActiveRecordingController;
// The screen whose owedAnswers_ ledger every host answer is checked against; set by
// setupJailbreakTweak.
QPointer<HomeViewController> gRegisteredHomeController;
// Created on first setup and shared by every screen after that.
StateNotificationCenter *gNotificationCenter = nullptr;
// Counts starts across all screens, so every attempt number is distinct and none is 0.
uint64_t gAttempts = 0;

// The file names' clock: the system time zone of the first use, then kept.
QString fileNameDate(const QDateTime &now) {
    // Static, so the zone is captured on first use and a later zone change does not affect file
    // names. The time uses hyphens rather than colons.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return now.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
}

// The sender's rectangle in view's coordinates, used to anchor sheets; no sender gives an empty
// rectangle.
QRectF frameIn(QWidget *sender, QWidget *view) {
    if (!sender) {
        return {};
    }
    return QRectF(QRect(sender->mapTo(view, QPoint(0, 0)), sender->size()));
}

// The host is on the bus: slow, perhaps, but its answers can still come.
bool hostOnBus() {
    // A non-empty current owner means some process holds the center's bus name.
    return gNotificationCenter && !gNotificationCenter->currentOwner().isEmpty();
}

// Posts a desktop notification with the default sound straight away.
void notifyDesktop(const QString &text) {
    LocalNotification notification;
    notification.setAlertBody(text);
    notification.setSoundName(QLatin1String(LocalNotification::kDefaultSoundName));
    notification.presentNow();
}

}  // namespace

HomeViewController::HomeViewController(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home-screen"));

    recordButtonCarrier_ = new RecordButtonCarrier(this);
    recordBtn_ = recordButtonCarrier_->button();
    titleFiled_ = new QLineEdit(this);
    titleFiled_->setObjectName(QStringLiteral("title-field"));
    titleFiled_->setPlaceholderText(QStringLiteral("Recording name"));
    // Index i sends the engine's code i + 1: 1 and 4 make a tall picture, 2 and 3 a wide one,
    // 3 and 4 turned by 180 degrees against 2 and 1, on a tall screen as on a wide one.
    orientationSeg_ =
        new SegmentedControl({QStringLiteral("Portrait"), QStringLiteral("Landscape"),
                              QStringLiteral("Landscape 180°"), QStringLiteral("Portrait 180°")},
                             this);
    orientationSeg_->setObjectName(QStringLiteral("orientation"));
    timerLbl_ = new QLabel(QStringLiteral("START"), this);
    timerLbl_->setObjectName(QStringLiteral("timer-label"));
    recordingHintLbl_ = new QLabel(this);
    recordingHintLbl_->setObjectName(QStringLiteral("recording-hint"));
    stopHintLbl_ = new QLabel(this);
    stopHintLbl_->setObjectName(QStringLiteral("stop-hint"));
    infoButton_ = new QToolButton(this);
    infoButton_->setObjectName(QStringLiteral("info-button"));
    infoButton_->setText(QStringLiteral("i"));
    infoButton_->setToolTip(QStringLiteral("About"));

    for (QLabel *label : {timerLbl_, recordingHintLbl_, stopHintLbl_}) {
        label->setAlignment(Qt::AlignCenter);
    }
    QFont timeFont = timerLbl_->font();
    timeFont.setPointSize(28);
    timeFont.setBold(true);
    timerLbl_->setFont(timeFont);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(infoButton_);
    layout->addLayout(top);
    layout->addWidget(titleFiled_);
    layout->addWidget(orientationSeg_, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(recordingHintLbl_);
    layout->addWidget(recordButtonCarrier_, 1);
    layout->addWidget(timerLbl_);
    layout->addWidget(stopHintLbl_);
    layout->addStretch();

    // A press and a release outside only restyle the button; a click, released inside, does the
    // work.
    connect(recordBtn_, &QAbstractButton::pressed, this, [this] { recordButtonDownAction(); });
    connect(recordBtn_, &QAbstractButton::clicked, this,
            [this] { recordButtonUpInsideAction(recordBtn_); });
    connect(recordBtn_, &RecordButton::releasedOutside, this,
            [this] { recordButtonUpOutsideAction(); });
    connect(orientationSeg_, &SegmentedControl::valueChanged, this,
            [this] { orientationSementValueChangedAction(); });
    connect(infoButton_, &QToolButton::pressed, this,
            [this] { infoButtonDownAction(infoButton_); });

    // These timers bound the wait for the host's answer after a start and after a stop. Their
    // durations come from startingTimeoutMs_ and stoppingTimeoutMs_.
    startingTimer_ = new QTimer(this);
    startingTimer_->setSingleShot(true);
    connect(startingTimer_, &QTimer::timeout, this, [this] { startingTimedOut(); });
    stoppingTimer_ = new QTimer(this);
    stoppingTimer_->setSingleShot(true);
    connect(stoppingTimer_, &QTimer::timeout, this, [this] { stoppingTimedOut(); });

    // Runs last, once every child exists; it styles the controls and registers this screen with
    // the notification center.
    viewDidLoad();
}

// Removing the observers and clearing both global pointers stops host answers from reaching a
// destroyed screen.
HomeViewController::~HomeViewController() {
    unSetupJailbreakTweak();
}

HomeViewController *HomeViewController::activeRecordingController() {
    return gActiveRecordingController;
}

HomeViewController *HomeViewController::registeredHomeController() {
    return gRegisteredHomeController;
}

void HomeViewController::viewDidLoad() {
    recordButtonCarrier_->setAutoFillBackground(false);
    recordBtn_->setBorderColor(kBorderColor);
    recordBtn_->setBorderWidth(16);
    titleFiled_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: #F2F2F2;"
                       " border: 1px solid #E52729; border-radius: 5px; padding-left: 5px;"
                       " min-height: 20px; }"
                       " QLineEdit:disabled { color: #9A9AA2; }"));
    setupJailbreakTweak();
}

void HomeViewController::setupJailbreakTweak() {
    // The center is created only on the first call. Later calls only re-add the five observers and
    // re-register the screen.
    if (!gNotificationCenter) {
        const QString center = QLatin1String(TweakChannel::kCenterName);
        gNotificationCenter = new StateNotificationCenter(QDBusConnection::sessionBus(), center,
                                                          DBusNames::objectPathFor(center));
        // When the center's owner leaves the bus, tweakHostLeftCallback ends any running attempt.
        QObject::connect(gNotificationCenter, &StateNotificationCenter::ownerLeft,
                         [] { tweakHostLeftCallback(); });
    }
    using namespace TweakChannel;
    const std::pair<const char *, void (*)()> callbacks[] = {
        {kFailedToStart, &tweakFailedToStartCallback},
        {kPreparedSuccessful, &tweakPreparedSuccessfulCallback},
        {kPreparedFailed, &tweakPreparedFailedCallback},
        {kStopWithError, &tweakStopWithErrorCallback},
        {kStopWithoutError, &tweakStopWithoutErrorCallback},
    };
    // Each observer ignores the notification's text and calls a static callback. The callback
    // finds its screen through the globals instead of capturing this.
    for (const auto &[name, callback] : callbacks) {
        gNotificationCenter->addObserver(QLatin1String(name),
                                         [callback](const QString &) { callback(); });
    }
    gRegisteredHomeController = this;
}

void HomeViewController::unSetupJailbreakTweak() {
    if (gNotificationCenter) {
        // Only the observers go; the center stays for the next screen.
        for (const char *name : TweakChannel::kStateNotifications) {
            gNotificationCenter->removeObserver(QLatin1String(name));
        }
    }
    gActiveRecordingController = nullptr;
    gRegisteredHomeController = nullptr;
}

void HomeViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only shows triggered by the program, not spontaneous ones from the window system, reload the
    // orientation.
    if (!event->spontaneous()) {
        viewWillAppear();
    }
}

void HomeViewController::viewWillAppear() {
    // The stored index goes straight to the control; with nothing stored it is 0.
    orientationSeg_->setSelectedSegmentIndex(
        AllApp::integerValue(AllApp::valueForSettingKey(kOrientationKey)));
}

// ---- Control actions

void HomeViewController::recordButtonDownAction() {
    recordBtn_->setBorderColor(kPressedBorderColor);
    recordButtonCarrier_->animateScale(kPressedScale, kPressAnimationMs);
}

void HomeViewController::recordButtonUpOutsideAction() {
    recordBtn_->setBorderColor(kBorderColor);
    recordButtonCarrier_->animateScale(1.0, kPressAnimationMs);
}

// One button both starts and stops. When idle, this screen claims the active slot before the
// choices appear, so a second press while they are up, or during a recording, sends a stop.
void HomeViewController::recordButtonUpInsideAction(QWidget *sender) {
    recordButtonUpOutsideAction();
    if (!gActiveRecordingController) {
        gActiveRecordingController = this;
        showStartChoices(sender);
    } else {
        toggleRecording(false);
    }
}

void HomeViewController::showStartChoices(QWidget *sender) {
    auto sheet =
        RSActionSheet::initWithTitle(QStringLiteral("Start Recording or Twitch Broadcasting"));
    // Button handlers run only once the sheet has been dismissed.
    sheet->setButtonHandlerType(RSActionSheetHandlerTypeDidDismiss);
    QPointer<HomeViewController> self(this);
    sheet->addButtonWithTitle(QStringLiteral("Recording"), [self] {
        if (self) {
            self->broadcasting_ = false;
            self->toggleRecording(true);
        }
    });
    sheet->addButtonWithTitle(QStringLiteral("Twitch Broadcasting"), [self] {
        if (self) {
            self->broadcasting_ = true;
            self->tryStartTwitchBroadcasting();
        }
    });
    // Cancel releases the active slot claimed in recordButtonUpInsideAction.
    sheet->addCancelButtonWithTitle(QStringLiteral("Cancel"),
                                    [] { gActiveRecordingController = nullptr; });
    sheet->showFromRect(frameIn(sender, this), this, true);
}

void HomeViewController::orientationSementValueChangedAction() {
    // Stored as the index; assembleSettings later sends the index plus 1.
    AllApp::setSettingVaule(orientationSeg_->selectedSegmentIndex(), kOrientationKey);
}

void HomeViewController::infoButtonDownAction(QWidget *sender) {
    auto sheet = RSActionSheet::initWithTitle(QStringLiteral(
        "I HAVE PLANS FOR MANY MORE EXCITING UPDATES! IF YOU LIKE THIS TWEAK PLEASE SUPPORT ME BY "
        "TAKING A MINUTE TO FOLLOW ME ON TWITTER OR SHARE IT WITH YOUR FRIENDS!"));
    sheet->setButtonHandlerType(RSActionSheetHandlerTypeDidDismiss);
    sheet->addButtonWithTitle(QStringLiteral("Follow Me on Twitter"), [] {
        // The page comes from the configuration file on each tap; an empty URL opens nothing.
        const QUrl page = AppConfiguration::load().twitterUrl;
        if (!page.isEmpty()) {
            QDesktopServices::openUrl(page);
        }
    });
    QPointer<HomeViewController> self(this);
    // Guarded pointers, because the sheet's handlers can run after the sender or this screen is
    // gone.
    QPointer<QWidget> from(sender);
    sheet->addButtonWithTitle(QStringLiteral("Share"), [self, from] {
        if (self) {
            AllAppTweak::popShareViewFromRootController(self, nullptr, frameIn(from, self).toRect(),
                                                        self);
        }
    });
    sheet->showFromRect(frameIn(sender, this), this, true);
}

// ---- Recording control

void HomeViewController::tryStartTwitchBroadcasting() {
    // Any non-zero stored value forces the login even when a key is already stored.
    const bool forceRelogin =
        AllApp::integerValue(AllApp::valueForSettingKey(QStringLiteral("ST_TWITCH_FORCE_RELOGIN")));
    if (forceRelogin) {
        presentTwitchLogin();
        return;
    }
    // An empty or missing stored key falls back to the login screen.
    readStreamKey([this](const QString &key) {
        if (!key.isEmpty()) {
            startBroadcast(key);
        } else {
            presentTwitchLogin();
        }
    });
}

void HomeViewController::readStreamKey(std::function<void(const QString &)> then) {
    // The keyring may take its time (a locked collection, a service that does not answer):
    // the window goes on painting meanwhile, its touches held off by the overlay.
    ProgressOverlay::show(kMask);
    // secretWork_ counts the keyring reads and writes in flight.
    ++secretWork_;
    SecretVault::runInBackground<QString>(
        this, [] { return NLStore::objectForKey(kStreamKey).toString(); },
        [this, then = std::move(then)](QString key) {
            --secretWork_;
            // A result for a screen that no longer holds the active slot is dropped.
            if (gActiveRecordingController != this) {
                // A stop came meanwhile and gave the screen back.
                return;
            }
            then(key);
        });
}

void HomeViewController::presentTwitchLogin() {
    // The overlay that readStreamKey raised is dismissed so the login screen can be used.
    ProgressOverlay::dismiss();
    std::unique_ptr<QWidget> navigation = NLStoryboard::controllerByID(
        *NLStoryboard::main(), QLatin1String(TwitchLoginController::kNavigationId));
    auto *login = dynamic_cast<TwitchLoginNavigation *>(navigation.get());
    if (!login) {
        // A program without the login screen: a broadcast needs a stored key.
        ProgressOverlay::showErrorWithStatus(kLoginFailed, kMask);
        gActiveRecordingController = nullptr;
        return;
    }
    QPointer<HomeViewController> self(this);
    login->setTopRequestCompletionBlk([self](TwitchLoginController * /*controller*/,
                                             const QString & /*name*/, const QString &streamKey,
                                             const ErrorPtr &error) {
        // A broadcast given up meanwhile (its screen torn down) starts nothing; the key that
        // the login brought is kept all the same.
        const bool active = self && gActiveRecordingController == self;
        if (error) {
            if (active) {
                ProgressOverlay::showErrorWithStatus(kLoginFailed, kMask);
                gActiveRecordingController = nullptr;
            }
            return;
        }
        // Stored before the start, off the window's thread; the key in hand makes the address.
        if (active) {
            ProgressOverlay::show(kMask);
            ++self->secretWork_;
        }
        // The key is written in either case. When the broadcast is no longer active, the
        // completion returns before it touches the screen.
        SecretVault::runInBackground<bool>(
            self.data(),
            [streamKey] {
                NLStore::setObject(streamKey, kStreamKey);
                return true;
            },
            [self, streamKey, active](bool) {
                if (!active) {
                    return;
                }
                --self->secretWork_;
                // A stop that came during the write ends the start here, and the overlay shown
                // above is dismissed.
                if (gActiveRecordingController != self) {
                    ProgressOverlay::dismiss();
                    return;
                }
                self->startBroadcast(streamKey);
            });
    });
    navigation.release();  // the presented window owns it
    login->presentOver(this);
}

void HomeViewController::toggleRecording(bool start) {
    // A stop is always sent, but the stop timer is armed only while an attempt is running and not
    // already timing. Repeated presses therefore do not push the deadline back.
    if (!start) {
        sendCommand(TweakChannel::kStopMessage, std::nullopt);
        if (attempt_ != 0 && !stoppingTimer_->isActive()) {
            stoppingTimer_->start(stoppingTimeoutMs_);
        }
        return;
    }
    // Each start gets a new file URL, built from the title field and the current time.
    outUrl_ = calcLocalOutputUrl();
    sendStart();
}

void HomeViewController::startBroadcast(const QString &streamKey) {
    outUrl_ = calcTwitchOutputUrl(streamKey);
    if (!outUrl_) {
        // Never send a start without an address.
        ProgressOverlay::showErrorWithStatus(kLoginFailed, kMask);
        gActiveRecordingController = nullptr;
        return;
    }
    sendStart();
}

void HomeViewController::sendCommand(const char *message,
                                     const std::optional<QVariantMap> &userInfo) {
    // The message is compared by text, so any pointer to the same message name counts as a start.
    const bool start = std::strcmp(message, TweakChannel::kStartMessage) == 0;
    // The ledger records the answer this command owes for the current attempt and returns a number
    // for that entry. The lost callback hands the number back so the ledger stops waiting for an
    // answer that will not come.
    const uint64_t number =
        start ? owedAnswers_.startSent(attempt_) : owedAnswers_.stopSent(attempt_);
    QPointer<HomeViewController> self(this);
    JailbreakAppTweak::center(QLatin1String(TweakChannel::kCenterName), QLatin1String(message),
                              userInfo, [self, number] {
                                  if (self) {
                                      self->owedAnswers_.lost(number);
                                  }
                              });
}

void HomeViewController::sendStart() {
    // The attempt is numbered before sending, so the start's ledger entry and the later answers
    // match attempt_. The start timer is armed only after the screen switches to its recording
    // look.
    attempt_ = ++gAttempts;
    sendCommand(TweakChannel::kStartMessage, AllApp::assembleSettings(outUrl_));
    resetUIs(true);
    startingTimer_->start(startingTimeoutMs_);
}

QString HomeViewController::fileNameForTitle(const QString &title, const QDateTime &now) {
    QString name = NLString::rescueString(title, fileNameDate(now));
    // The name stays inside the recordings folder.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    // NUL is replaced too, since it cannot appear in a file name.
    name.replace(QChar(0), QLatin1Char('-'));
    // Room for " 999.mov" within the file system's 255 bytes a name.
    while (name.toUtf8().size() > kMaxNameBytes) {
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return name;
}

QString HomeViewController::uniqueMoviePath(const QString &dir, const QString &name) {
    const QString fileName = name + QStringLiteral(".mov");
    QString path = QStringLiteral("%1/%2").arg(dir, fileName);
    // Tries the plain name first, then numbered names from 2 upward, until nothing holds the path.
    // isSymLink also catches a dangling link, for which QFileInfo::exists reports false.
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        path = QStringLiteral("%1/%2").arg(dir, PathText::numberedFileName(fileName, n));
    }
    return path;
}

Url HomeViewController::calcLocalOutputUrl() {
    const QString name = fileNameForTitle(titleFiled_->text(), QDateTime::currentDateTime());
    // recordingsDir also makes the folder if it is missing.
    return Url::fileURLWithPath(uniqueMoviePath(AllAppTweak::recordingsDir(), name).toStdString());
}

std::optional<Url> HomeViewController::calcTwitchOutputUrl(const QString &key) const {
    const QString server =
        AllApp::valueForSettingKey(QStringLiteral("ST_TWITCH_SERVER")).toString();
    // Server and key are joined with one slash, so a server setting ending in '/' yields a double
    // slash.
    const QString text = QStringLiteral("%1/%2").arg(server, key);
    const QUrl url(text, QUrl::StrictMode);
    // Rejects a missing setting or key, and any text that strict parsing cannot read as a URL with
    // both a scheme and a host.
    if (server.isEmpty() || key.isEmpty() || !url.isValid() || url.scheme().isEmpty() ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    return Url::URLWithString(text.toStdString());
}

// ---- Time label

void HomeViewController::startTimerLabelUpdate() {
    stopTimerLabelUpdate();
    // The start time is taken once, so each tick shows the full elapsed time and a late tick does
    // not drift the label.
    const double start = currentMediaTime();
    updateTimer_ = new QTimer(this);
    connect(updateTimer_, &QTimer::timeout, this, [this, start] {
        // Seconds turned into milliseconds for timeToHumanString.
        const double elapsed = (currentMediaTime() - start) * 1000.0;
        timerLbl_->setText(NLUtility::timeToHumanString(static_cast<quint64>(elapsed)));
    });
    updateTimer_->start(kLabelTickMs);
}

void HomeViewController::stopTimerLabelUpdate() {
    if (updateTimer_) {
        updateTimer_->stop();
        // Clearing the pointer makes a second call do nothing.
        updateTimer_->deleteLater();
        updateTimer_ = nullptr;
    }
}

// ---- Notification handlers

void HomeViewController::leaveStarting() {
    startingTimer_->stop();
}

void HomeViewController::startingTimedOut() {
    // A timer firing on a screen that no longer holds the active slot does nothing.
    if (gActiveRecordingController != this) {
        return;
    }
    // The host never answered: stop whatever it may still start and give the screen back. The
    // answers to both commands are still owed, and are dropped when they come.
    sendCommand(TweakChannel::kStopMessage, std::nullopt);
    giveUp();
}

void HomeViewController::stoppingTimedOut() {
    if (gActiveRecordingController != this) {
        return;
    }
    // A center with no owner means the host has gone, so the stop is reported as an unexpected
    // end, with a desktop notice and an error toast, rather than as a generic error.
    if (!hostOnBus()) {
        handleRecorderEndedUnexpectedly();
        gActiveRecordingController = nullptr;
        return;
    }
    // A slow host, not a gone one: it ends the recording when it comes to the stop, and its
    // late answer is dropped. A start sent meanwhile waits behind that stop.
    giveUp();
}

// Clearing attempt_ makes screenAnswered ignore any later answer for this attempt.
void HomeViewController::giveUp() {
    startingTimer_->stop();
    stoppingTimer_->stop();
    attempt_ = 0;
    gActiveRecordingController = nullptr;
    resetUIs(false);
    ProgressOverlay::showErrorWithStatus(kUnknownError, kMask);
}

void HomeViewController::handleRecorderPreparedSuccessful() {
    leaveStarting();
    startTimerLabelUpdate();
    ProgressOverlay::dismiss();
}

// Shows the error and stops the label, but leaves attempt_ and the active slot as they are; a stop
// answer or a timeout still ends the attempt.
void HomeViewController::handleRecorderErrorOccurred() {
    leaveStarting();
    ProgressOverlay::showErrorWithStatus(kUnknownError, kMask);
    notifyDesktop(kUnknownError);
    stopTimerLabelUpdate();
    if (!ProgressOverlay::isVisible() && outUrl_ && !outUrl_->isFileURL()) {
        ProgressOverlay::showInfoWithStatus(QStringLiteral("Stopping"), kMask);
    }
}

// The attempt stays open; only the overlay changes.
void HomeViewController::handleRecorderPreparedFailed() {
    leaveStarting();
    ProgressOverlay::showErrorWithStatus(kTryAgain, kMask);
}

// Ends the attempt on this screen, and callers clear the active slot themselves. The toast waits
// kToastDelayMs so that it follows the overlay dismissal done by resetUIs.
void HomeViewController::handleRecorderStopCompleteWithError(bool error) {
    leaveStarting();
    stoppingTimer_->stop();
    attempt_ = 0;
    resetUIs(false);
    QTimer::singleShot(kToastDelayMs, this, [this, error] {
        if (error) {
            showTryAgainToast();
        } else {
            showNewRecordingSavedToast();
        }
    });
}

void HomeViewController::handleRecorderEndedUnexpectedly() {
    notifyDesktop(kEndedUnexpectedly);
    handleRecorderStopCompleteWithError(true);
}

void HomeViewController::showNewRecordingSavedToast() {
    ProgressOverlay::showSuccessWithStatus(broadcasting_ ? QStringLiteral("Broadcasting done!")
                                                         : QStringLiteral("New recording saved!"),
                                           kMask);
}

void HomeViewController::showTryAgainToast() {
    ProgressOverlay::showErrorWithStatus(kTryAgain, kMask);
}

// take gives the attempt that this answer belongs to, or 0 when the ledger owed no such answer.
HomeViewController *HomeViewController::screenAnswered(OwedAnswers::Answer answer) {
    HomeViewController *registered = gRegisteredHomeController;
    if (!registered) {
        return nullptr;
    }
    const uint64_t attempt = registered->owedAnswers_.take(answer);
    HomeViewController *active = gActiveRecordingController;
    // An answer for an attempt given up on, or for none, changes nothing.
    return attempt != 0 && active && active->attempt_ == attempt ? active : nullptr;
}

void HomeViewController::tweakFailedToStartCallback() {
    if (HomeViewController *home = screenAnswered(OwedAnswers::Answer::FailedToStart)) {
        home->handleRecorderErrorOccurred();
    }
}

void HomeViewController::tweakPreparedSuccessfulCallback() {
    if (HomeViewController *home = screenAnswered(OwedAnswers::Answer::PreparedSuccessful)) {
        home->handleRecorderPreparedSuccessful();
        // The next interstitial starts loading on the registered screen as soon as a recording is
        // under way, so it can be ready by the stop.
        if (gRegisteredHomeController) {
            gRegisteredHomeController->interstitial_ =
                gRegisteredHomeController->createAndLoadInterstitialAd();
        }
    }
}

void HomeViewController::tweakPreparedFailedCallback() {
    if (HomeViewController *home = screenAnswered(OwedAnswers::Answer::PreparedFailed)) {
        home->handleRecorderPreparedFailed();
    }
}

void HomeViewController::tweakStopWithErrorCallback() {
    if (HomeViewController *home = screenAnswered(OwedAnswers::Answer::StopWithError)) {
        home->handleRecorderStopCompleteWithError(true);
        gActiveRecordingController = nullptr;
    }
}

void HomeViewController::tweakStopWithoutErrorCallback() {
    HomeViewController *home = screenAnswered(OwedAnswers::Answer::StopWithoutError);
    if (!home) {
        return;
    }
    home->handleRecorderStopCompleteWithError(false);
    gActiveRecordingController = nullptr;
    // A loaded interstitial is shown only after a clean stop; an error stop shows none.
    HomeViewController *registered = gRegisteredHomeController;
    if (registered && registered->interstitial_ && registered->interstitial_->isReady()) {
        registered->interstitial_->presentFromRootViewController(registered);
    }
}

void HomeViewController::tweakHostLeftCallback() {
    if (HomeViewController *registered = gRegisteredHomeController) {
        // A host that has gone will send none of the answers it owed, so the ledger is cleared.
        registered->owedAnswers_.forget();
    }
    // Before a start is sent (the choices, the login) there is nothing for the host to end.
    HomeViewController *active = gActiveRecordingController;
    if (active && active->attempt_ != 0) {
        active->handleRecorderEndedUnexpectedly();
        gActiveRecordingController = nullptr;
    }
}

// ---- Full-screen ad

std::shared_ptr<InterstitialAd> HomeViewController::createAndLoadInterstitialAd() {
    // Returns nullptr when the remote switch is off; callers check interstitial_ before using it.
    if (!AllAppTweak::enableInterstitialAds()) {
        return nullptr;
    }
    const AppConfiguration configuration = AppConfiguration::load();
    auto ad = std::make_shared<InterstitialAd>(configuration.adUnitId);
    QPointer<HomeViewController> self(this);
    ad->setDidDismissScreen([self] {
        if (self) {
            self->interstitialDidDismissScreen();
        }
    });
    // The test device id comes from the configuration file.
    ad->loadRequest({configuration.testDeviceId});
    return ad;
}

void HomeViewController::interstitialDidDismissScreen() {
    // Dropped once shown; the next prepared answer loads a fresh one.
    interstitial_ = nullptr;
}

void HomeViewController::presentInterstitialAd() {
    HomeViewController *registered = gRegisteredHomeController;
    // Presents only while idle and only when an ad has finished loading.
    if (!gActiveRecordingController && registered && registered->interstitial_ &&
        registered->interstitial_->isReady()) {
        registered->interstitial_->presentFromRootViewController(registered);
    }
}

void HomeViewController::handleDidBecomeActiveNotification() {
    // Waits 2.5 s after activation, and presentInterstitialAd checks again that no recording is
    // under way at that point.
    QTimer::singleShot(2500, this, [this] { presentInterstitialAd(); });
}

// ---- In-process recording

void HomeViewController::toggleStartPause(bool start) {
    // This path records in-process through recorder_; without one nothing happens.
    if (!recorder_) {
        return;
    }
    if (start) {
        recorder_->start();
    } else {
        recorder_->pause();
    }
}

void HomeViewController::recorderStopByError(bool error) {
    if (!recorder_) {
        return;
    }
    // The completion comes on the recorder's queue; the screen is touched on the main one.
    auto self = std::make_shared<QPointer<HomeViewController>>(this);
    recorder_->stopWithCompleteBlock([self, error](const std::shared_ptr<TDRecorder> &) {
        DispatchQueue::main().async([self, error] {
            if (*self) {
                (*self)->recorder_ = nullptr;
                (*self)->handleRecorderStopCompleteWithError(error);
            }
        });
    });
    // The label stops and the overlay appears straight away. handleRecorderStopCompleteWithError
    // dismisses the overlay through resetUIs once the completion arrives.
    stopTimerLabelUpdate();
    ProgressOverlay::show(kMask);
}

// ---- Looks

void HomeViewController::resetUIs(bool recording) {
    // true gives the recording look, with the overlay up until the host answers; false gives the
    // idle look and stops the label.
    if (recording) {
        timerLbl_->setText(QStringLiteral("0:00"));
        recordingHintLbl_->setText(QStringLiteral("RECORDING"));
        stopHintLbl_->setText(QStringLiteral("PRESS TO STOP"));
        ProgressOverlay::show(kMask);
    } else {
        stopTimerLabelUpdate();
        timerLbl_->setText(QStringLiteral("START"));
        recordingHintLbl_->clear();
        stopHintLbl_->clear();
        ProgressOverlay::dismiss();
    }
    // The name and the orientation are locked while recording, since both have already been sent
    // with the start.
    titleFiled_->setEnabled(!recording);
    orientationSeg_->setEnabled(!recording);
}
