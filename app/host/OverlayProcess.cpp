#include "app/host/OverlayProcess.h"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include "app/AllApp.h"
#include "app/TweakChannel.h"
#include "app/host/HostDevice.h"
#include "app/host/HostOverlays.h"
#include "platform/foundation/Log.h"
#include "platform/qt/QtMainQueue.h"

namespace {

constexpr int kEndWaitMs = 3000;
// How long a recording waits for its overlays to be on the screen before it starts anyway.
constexpr int kShowWaitMs = 5000;
constexpr char kShownLine[] = "shown\n";

}  // namespace

OverlayProcess::OverlayProcess() = default;

OverlayProcess::~OverlayProcess() {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return;
    }
    process_->disconnect();
    process_->closeWriteChannel();
    if (!process_->waitForFinished(kEndWaitMs)) {
        process_->kill();
        process_->waitForFinished(kEndWaitMs);
    }
}

void OverlayProcess::show(const QVariantMap &info) {
    const int32_t camSource =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kCamSourceKey)));
    const int32_t floatMarker =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kFloatMarkerKey)));
    // A recording without overlays needs no process for them.
    if (camSource == 0 && floatMarker == 0) {
        return;
    }
    if (!process_ || process_->state() == QProcess::NotRunning) {
        process_ = std::make_unique<QProcess>();
        // Its log goes with the host's; its output only says when the overlays are shown.
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess *process = process_.get();
        QObject::connect(process, &QProcess::finished, process,
                         [](int code, QProcess::ExitStatus status) {
                             logLine(
                                 "pivora-host: the overlays' process ended (%s %d); "
                                 "recordings go on without them",
                                 status == QProcess::CrashExit ? "crashed" : "status", code);
                         });
        process_->start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildArgument)});
        if (!process_->waitForStarted()) {
            logLine("pivora-host: can't start the overlays' process: %s",
                    qPrintable(process_->errorString()));
            process_.reset();
            return;
        }
    }
    send(QByteArrayLiteral("show ") + QByteArray::number(camSource) + ' ' +
         QByteArray::number(floatMarker) + '\n');
    // Waited for, so that the recording's first frames hold them.
    QElapsedTimer waited;
    waited.start();
    while (process_->state() == QProcess::Running && waited.elapsed() < kShowWaitMs) {
        if (process_->canReadLine()) {
            if (process_->readLine() == kShownLine) {
                return;
            }
            continue;
        }
        process_->waitForReadyRead(int(kShowWaitMs - waited.elapsed()));
    }
    logLine("pivora-host: the overlays did not say they were shown; recording anyway");
}

void OverlayProcess::hide() {
    send(QByteArrayLiteral("hide\n"));
}

void OverlayProcess::send(const QByteArray &line) {
    if (process_ && process_->state() == QProcess::Running) {
        process_->write(line);
    }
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
                overlays.show(words[1].toInt(), words[2].toInt());
                // Once the windows' requests have gone to the X server.
                QTimer::singleShot(0, &app, [] {
                    QCoreApplication::processEvents();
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
