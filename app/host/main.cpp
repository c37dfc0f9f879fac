// pivora-host: the recorder host. Serves the command center on the user's session bus, records
// the screen and the microphone into the recordings folder or broadcasts over RTMP, and posts
// the state notifications. It ends on SIGINT, SIGTERM or SIGHUP, finishing a running
// recording first; it also ends, with a failure status, when it loses its session bus, as no
// command can reach it any more.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "app/AllAppTweak.h"
#include "app/HostDevice.h"
#include "app/TweakChannel.h"
#include "app/host/HostChannel.h"
#include "app/host/OverlayProcess.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/qt/core/QtMainQueue.h"
#include "recorder/TDRecorder.h"

namespace {

// The signals arrive on a descriptor that the event loop watches, so the shutdown runs on the
// main thread like everything else. Blocked before any thread starts, so every thread inherits
// the mask and none takes them.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&set_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~SignalWatch() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    int fd() const { return fd_; }
    // The signal that arrived, or 0.
    int take() const {
        signalfd_siginfo info{};
        return read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
                   ? static_cast<int>(info.ssi_signo)
                   : 0;
    }

private:
    sigset_t set_{};
    int fd_ = -1;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], OverlayProcess::kChildArgument) == 0) {
        return OverlayProcess::runChild(argc, argv);
    }
    SignalWatch signalWatch;
    if (signalWatch.fd() < 0) {
        logLine("pivora-host: can't watch for signals");
        return EXIT_FAILURE;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pivora-host"));
    bindMainQueueToQt();

    // With an X display, the X server renders the screen for the engine and the overlays are
    // windows on it; else the engine reads the framebuffer and there are no overlays.
    const bool display = HostDevice::recordedDisplay() == MainScreen::Display::RenderServer;
    TDRecorder::toggleJailbreakTweak(display);
    Device::setCurrent(std::make_shared<HostDevice>());

    HostChannel channel(QDBusConnection::sessionBus());
    QString error;
    if (!channel.serve(&error)) {
        logLine("pivora-host: can't serve %s: %s", TweakChannel::kCenterName, qPrintable(error));
        return EXIT_FAILURE;
    }
    std::unique_ptr<OverlayProcess> overlays;
    if (display) {
        overlays = std::make_unique<OverlayProcess>();
        channel.host()->setOverlays(
            {[&overlays](const QVariantMap &info, std::function<void()> shown) {
                 if (overlays) {
                     overlays->show(info, std::move(shown));
                 } else if (shown) {
                     shown();
                 }
             },
             [&overlays] {
                 if (overlays) {
                     overlays->hide();
                 }
             }});
    }
    // The overlays' process is let go before the loop ends, so that it hides its windows.
    const auto exitWith = [&overlays](int status) {
        const auto exit = [status] { QCoreApplication::exit(status); };
        if (overlays) {
            overlays->end(exit);
        } else {
            exit();
        }
    };
    const QRectF screen = Device::current()->mainScreenBounds();
    logLine("pivora-host: serving %s; screen %s %.0fx%.0f; recordings in %s",
            TweakChannel::kCenterName,
            display ? qPrintable(QStringLiteral("of X display ") + qEnvironmentVariable("DISPLAY"))
                    : "of the framebuffer",
            screen.width(), screen.height(), qPrintable(AllAppTweak::recordingsDir()));

    QSocketNotifier notifier(signalWatch.fd(), QSocketNotifier::Read);
    bool ending = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        const int signal = signalWatch.take();
        if (signal == 0) {
            return;
        }
        if (ending) {
            logLine("pivora-host: still finishing the recording");
            return;
        }
        ending = true;
        logLine("pivora-host: %s, ending", strsignal(signal));
        channel.host()->shutdown([&exitWith] { exitWith(EXIT_SUCCESS); });
    });

    // Whether the bus is still there is looked at now and then, which relies on nothing of how
    // its end is reported; a recording then still ends with a complete file.
    constexpr int kBusCheckMs = 500;
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, &app, [&] {
        if (ending || QDBusConnection::sessionBus().isConnected()) {
            return;
        }
        ending = true;
        busWatch.stop();
        logLine(
            "pivora-host: the session bus is gone (%s); no command can reach the host, so it "
            "finishes what runs and ends",
            qPrintable(QDBusConnection::sessionBus().lastError().message()));
        channel.host()->shutdown([&exitWith] { exitWith(EXIT_FAILURE); });
    });
    busWatch.start(kBusCheckMs);

    const int status = app.exec();
    removeTemporaryDirectory();
    logLine("pivora-host: ended");
    return status;
}
