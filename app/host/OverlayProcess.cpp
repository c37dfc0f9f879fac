#include "app/host/OverlayProcess.h"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include "app/AllApp.h"
#include "app/HostDevice.h"
#include "app/TweakChannel.h"
#include "app/host/HostOverlays.h"
#include "platform/foundation/Log.h"
#include "platform/qt/core/QtMainQueue.h"

namespace {

constexpr int kEndWaitMs = 3000;
// So that the child's log says what was missing before the host stops waiting.
static_assert(HostOverlays::kOnScreenWaitMs < OverlayProcess::kShowWaitMs);
constexpr char kShownLine[] = "shown\n";

}  // namespace

OverlayProcess::OverlayProcess()
    : OverlayProcess(QCoreApplication::applicationFilePath(), {QLatin1String(kChildArgument)}) {}

OverlayProcess::OverlayProcess(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

OverlayProcess::~OverlayProcess() {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return;
    }
    // The loop has ended: whatever end() did not see through is cut short here.
    process_->disconnect();
    process_->kill();
    process_->waitForFinished(kEndWaitMs);
}

void OverlayProcess::show(const QVariantMap &info, std::function<void()> shown) {
    if (shown_) {
        finishShow();
    }
    const int32_t camSource =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kCamSourceKey)));
    const int32_t floatMarker =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kFloatMarkerKey)));
    // A recording without overlays needs no process for them.
    if (camSource == 0 && floatMarker == 0) {
        if (shown) {
            shown();
        }
        return;
    }
    shown_ = std::move(shown);
    if (!process_ || process_->state() == QProcess::NotRunning) {
        if (process_) {
            // It may be inside one of its own signals.
            process_.release()->deleteLater();
        }
        process_ = std::make_unique<QProcess>();
        unanswered_ = 0;
        // Its log goes with the host's; its output only says when the overlays are shown.
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess *process = process_.get();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                         [this] { readAnswers(); });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [this, process](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart) {
                                 return;
                             }
                             logLine("pivora-host: can't start the overlays' process: %s",
                                     qPrintable(process->errorString()));
                             finishShow();
                         });
        QObject::connect(process, &QProcess::finished, process,
                         [this](int code, QProcess::ExitStatus status) {
                             logLine(
                                 "pivora-host: the overlays' process ended (%s %d); "
                                 "recordings go on without them",
                                 status == QProcess::CrashExit ? "crashed" : "status", code);
                             if (shown_) {
                                 logLine(
                                     "pivora-host: the overlays did not say they were shown; "
                                     "recording anyway");
                                 finishShow();
                             }
                             if (ended_) {
                                 std::exchange(ended_, nullptr)();
                             }
                         });
        process_->start(program_, arguments_);
    }
    // Waited for, so that the recording's first frames hold them; the wait ends at the latest
    // after kShowWaitMs.
    if (!showTimer_) {
        showTimer_ = std::make_unique<QTimer>();
        showTimer_->setSingleShot(true);
        QObject::connect(showTimer_.get(), &QTimer::timeout, [this] {
            logLine("pivora-host: the overlays did not say they were shown; recording anyway");
            finishShow();
        });
    }
    // The child may have failed to start already.
    if (shown_) {
        showTimer_->start(kShowWaitMs);
    }
    if (send(QByteArrayLiteral("show ") + QByteArray::number(camSource) + ' ' +
             QByteArray::number(floatMarker) + '\n')) {
        ++unanswered_;
    }
}

void OverlayProcess::hide() {
    shown_ = nullptr;
    if (showTimer_) {
        showTimer_->stop();
    }
    send(QByteArrayLiteral("hide\n"));
}

void OverlayProcess::end(std::function<void()> done) {
    hide();
    if (!process_ || process_->state() == QProcess::NotRunning) {
        if (done) {
            done();
        }
        return;
    }
    ended_ = std::move(done);
    process_->closeWriteChannel();
    QProcess *process = process_.get();
    QTimer::singleShot(kEndWaitMs, process, [process] {
        if (process->state() != QProcess::NotRunning) {
            logLine("pivora-host: the overlays' process did not end; killing it");
            process->kill();
        }
    });
}

void OverlayProcess::readAnswers() {
    while (process_ && process_->canReadLine()) {
        if (process_->readLine() != kShownLine || unanswered_ == 0) {
            continue;
        }
        // Each show is answered in its turn: only the last one's answer is the one awaited.
        if (--unanswered_ == 0 && shown_) {
            finishShow();
        }
    }
}

void OverlayProcess::finishShow() {
    if (showTimer_) {
        showTimer_->stop();
    }
    if (shown_) {
        std::exchange(shown_, nullptr)();
    }
}

bool OverlayProcess::send(const QByteArray &line) {
    // A child still starting gets the line once it runs.
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return false;
    }
    process_->write(line);
    return true;
}

int OverlayProcess::runChild(int argc, char **argv) {
    // The host blocks these for its own handling; here they end the process as usual.
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);

    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pivora-host"));
    QApplication::setQuitOnLastWindowClosed(false);
    bindMainQueueToQt();
    Device::setCurrent(std::make_shared<HostDevice>());

    HostOverlays overlays;
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // The host has ended or let go of the overlays.
            input.setEnabled(false);
            overlays.hide();
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 3 && words[0] == "show") {
                overlays.show(words[1].toInt(), words[2].toInt(), [] {
                    const ssize_t written = write(STDOUT_FILENO, kShownLine, sizeof kShownLine - 1);
                    (void)written;
                });
            } else if (words.size() == 1 && words[0] == "hide") {
                overlays.hide();
            }
        }
    });
    return app.exec();
}
