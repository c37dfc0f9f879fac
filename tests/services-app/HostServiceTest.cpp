// The recorder host end to end: the real pivora-host process, driven the way the application
// drives it (AllApp's dictionary sent through JailbreakAppTweak on the session bus) and
// followed through the application's listener, recording the virtual display and the sound
// server's virtual microphone, or broadcasting to the local RTMP server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AllApp.h"
#include "app/JailbreakAppTweak.h"
#include "app/TweakChannel.h"
#include "app/host/OverlayProcess.h"
#include "media/VAssetParserMgr.h"
#include "platform/qt/dbus/DBusNames.h"
#include "platform/qt/dbus/MessagingCenter.h"
#include "platform/qt/dbus/StateNotifications.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/MovieProbe.h"
#include "tests/services/ServiceEnv.h"
#include "tests/support/DecodedPicture.h"
#include "tests/support/OwnDisplay.h"
#include "tests/support/PointerInjector.h"
#include "tests/support/ScreenPainter.h"

namespace {

using namespace TweakChannel;
using Names = std::vector<std::string>;

constexpr int kAnswerMs = 30000;  // preparing starts the encoders; a broadcast connects first
constexpr int kRecordMs = 3000;

const QString kCenterPath = DBusNames::objectPathFor(QLatin1String(kCenterName));

std::string shortName(const QString &name) {
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toStdString();
}

// A pivora-host process with its home in `home`, on the session bus of the environment or
// on `busAddress`, with `extra` over its environment; everything it writes is kept.
class HostProcess {
public:
    explicit HostProcess(const QString &home, const QString &busAddress = QString(),
                         const QString &display = QString(),
                         const QProcessEnvironment &extra = QProcessEnvironment()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PIVORA_HOME"), home);
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        // The machine has no camera: the floating camera shows the test camera's picture.
        env.insert(QStringLiteral("PIVORA_TEST_CAMERA"), QStringLiteral("pattern"));
        if (!busAddress.isEmpty()) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        }
        env.insert(extra);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead,
                         [this] { output_ += process_.readAll(); });
        process_.start(QStringLiteral(PIVORA_HOST_PATH), {});
    }
    ~HostProcess() { end(); }
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    bool started() { return process_.waitForStarted(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Asks it to end as the user would (SIGTERM) and waits; true when it ended by itself with
    // status 0.
    bool end() {
        if (process_.state() == QProcess::NotRunning) {
            return ended_ok_;
        }
        process_.terminate();
        if (!process_.waitForFinished(kAnswerMs)) {
            process_.kill();
            process_.waitForFinished();
            return false;
        }
        output_ += process_.readAll();
        ended_ok_ = process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
        return ended_ok_;
    }
    bool waitForExit(int *code) {
        if (!process_.waitForFinished(kAnswerMs)) {
            return false;
        }
        output_ += process_.readAll();
        *code = process_.exitCode();
        return true;
    }
    std::string output() const { return output_.toStdString(); }

private:
    QProcess process_;
    QByteArray output_;
    bool ended_ok_ = true;
};

// The overlays' processes of the build's host that run now.
int overlayProcesses() {
    int count = 0;
    const QByteArray wanted = QByteArrayLiteral(PIVORA_HOST_PATH) + '\0' + "--overlays" + '\0';
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll() == wanted) {
            ++count;
        }
    }
    return count;
}

// Listens as the application does: the five notifications, from the owner of the center's
// name only.
class Listener {
public:
    explicit Listener(const QDBusConnection &bus)
        : center_(bus, QLatin1String(kCenterName), kCenterPath) {
        for (const char *name : kStateNotifications) {
            center_.addObserver(QLatin1String(name),
                                [this](const QString &seen) { seen_.push_back(shortName(seen)); });
        }
        QObject::connect(&center_, &StateNotificationCenter::ownerLeft,
                         [this](const QString &former) { left_ << former; });
    }
    const Names &seen() const { return seen_; }
    int count(const std::string &name) const {
        return static_cast<int>(std::count(seen_.begin(), seen_.end(), name));
    }
    bool waitFor(const std::string &name, int times = 1, int timeoutMs = kAnswerMs) const {
        return qttest::waitUntil([&] { return count(name) >= times; }, timeoutMs);
    }
    const QString &owner() const { return center_.currentOwner(); }
    // The owners that left, in order.
    const QStringList &left() const { return left_; }

private:
    StateNotificationCenter center_;
    Names seen_;
    QStringList left_;
};

class HostServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name :
             {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER", "PIVORA_AUDIO_SOURCE"}) {
            ASSERT_FALSE(serviceEnv(name).empty());
        }
        ASSERT_TRUE(home_.isValid());
        recordings_ = home_.path() + QStringLiteral("/Documents/Pivora");
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << QDBusConnection::sessionBus().lastError().message().toStdString();
        listener_ = std::make_unique<Listener>(QDBusConnection::sessionBus());
        host_ = std::make_unique<HostProcess>(home_.path(), QString(), QString(), hostEnvironment_);
        ASSERT_TRUE(host_->started()) << "can't run " PIVORA_HOST_PATH;
        ASSERT_TRUE(qttest::waitUntil([this] { return !listener_->owner().isEmpty(); }, 15000))
            << "the host never took the center's name:\n"
            << host_->output();
        // Sound on: the application's setting, read by AllApp as it builds the dictionary.
        AllApp::setSettingVaule(1, QStringLiteral("ST_AUDIO_SOURCE"));
    }

    void TearDown() override {
        if (host_) {
            EXPECT_TRUE(host_->end()) << "the host did not end cleanly";
        }
        if (HasFailure() && host_) {
            std::fprintf(stderr, "---- pivora-host wrote:\n%s----\n", host_->output().c_str());
        }
    }

    // The application's settings, with `changes` over them.
    static void start(const Url &url, const QVariantMap &changes = {}) {
        QVariantMap info = AllApp::assembleSettings(url);
        info.insert(changes);
        JailbreakAppTweak::center(QLatin1String(kCenterName), QLatin1String(kStartMessage), info);
    }
    void startFile(const QString &name, const QVariantMap &changes = {}) const {
        start(Url::fileURLWithPath((recordings_ + QLatin1Char('/') + name).toStdString()), changes);
    }
    static void stop() {
        JailbreakAppTweak::center(QLatin1String(kCenterName), QLatin1String(kStopMessage),
                                  std::nullopt);
    }
    // A start that is refused at once; once its answer is back, every answer to what was sent
    // before it has come too.
    void barrier() const {
        const int before = listener_->count("preapred_failed");
        start(*Url::URLWithString("http://barrier.invalid/"));
        ASSERT_TRUE(listener_->waitFor("preapred_failed", before + 1));
    }
    static void record() { QTest::qWait(kRecordMs); }

    QTemporaryDir home_;
    QString recordings_;
    // Over the environment of the host that SetUp starts.
    QProcessEnvironment hostEnvironment_;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<HostProcess> host_;
};

TEST_F(HostServiceTest, RecordsTheScreenAndMicrophoneIntoAPlayableMovie) {
    startFile(QStringLiteral("screen and sound.mov"));
    ASSERT_TRUE(listener_->waitFor("prepared_successful"))
        << testing::PrintToString(listener_->seen());
    record();
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_without_error"));
    barrier();
    EXPECT_EQ(listener_->seen(),
              (Names{"prepared_successful", "stop_without_error", "preapred_failed"}));

    // Read at once: the answer comes only once the file is complete.
    const MovieProbe movie = probeMovie((recordings_ + "/screen and sound.mov").toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
    EXPECT_EQ(movie.videoCodec, "h264");
    EXPECT_EQ(movie.audioCodec, "aac");
    EXPECT_GE(movie.durationSeconds, 2.0);
    EXPECT_LE(movie.durationSeconds, 15.0);
    EXPECT_EQ(std::min(movie.width, movie.height), 720) << "the file default's short side";
    EXPECT_EQ(overlayProcesses(), 0) << "a recording without overlays needs no process for them";

    // The host's temporary files go when it ends; the user's shared folder stays, empty.
    ASSERT_TRUE(host_->end());
    const QDir temporary(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pivora"));
    EXPECT_TRUE(temporary.exists());
    EXPECT_EQ(temporary.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
}

TEST_F(HostServiceTest, ReadsIntegersOfAnyTypeAndRefusesOtherShapes) {
    // Not a dictionary at all: refused, and the host goes on.
    QDBusMessage wrong = *MessagingCenter::messageFor(QLatin1String(kCenterName),
                                                      QLatin1String(kStartMessage), std::nullopt);
    wrong << QStringLiteral("file:///tmp/x.mov");
    ASSERT_TRUE(QDBusConnection::sessionBus().send(wrong));
    ASSERT_TRUE(listener_->waitFor("preapred_failed"));

    // Half resolution as a byte, sound as an unsigned 32-bit number, the orientation as a
    // 16-bit number inside a second variant.
    const QString path = recordings_ + QStringLiteral("/typed.mov");
    const QVariantMap typed{
        {kUrlKey,
         QString::fromStdString(Url::fileURLWithPath(path.toStdString()).absoluteString())},
        {kResolutionKey, QVariant::fromValue<uchar>(1)},
        {kAudioSourceKey, QVariant::fromValue<uint>(1)},
        {kOrientationKey, QVariant::fromValue(QDBusVariant(QVariant::fromValue<short>(2)))},
    };
    MessagingCenter::centerNamed(QLatin1String(kCenterName))
        ->sendMessageName(QLatin1String(kStartMessage), typed);
    ASSERT_TRUE(listener_->waitFor("prepared_successful"));
    record();
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_without_error"));
    barrier();
    EXPECT_EQ(listener_->seen(), (Names{"preapred_failed", "prepared_successful",
                                        "stop_without_error", "preapred_failed"}));

    const MovieProbe movie = probeMovie(path.toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
    EXPECT_EQ(movie.audioCodec, "aac");
    // A display of a size that the factory's table does not list: half of its 720 lines.
    EXPECT_EQ(std::min(movie.width, movie.height), 360);
    EXPECT_GT(movie.width, movie.height) << "orientation 2 keeps the landscape display";
}

TEST_F(HostServiceTest, ASecondStartWhileRecordingIsRefusedAndChangesNothing) {
    startFile(QStringLiteral("first.mov"));
    ASSERT_TRUE(listener_->waitFor("prepared_successful"));
    startFile(QStringLiteral("second.mov"));
    ASSERT_TRUE(listener_->waitFor("failed_to_start"));
    record();
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_without_error"));
    barrier();
    EXPECT_EQ(listener_->seen(), (Names{"prepared_successful", "failed_to_start",
                                        "stop_without_error", "preapred_failed"}));
    EXPECT_TRUE(probeMovie((recordings_ + "/first.mov").toStdString()).playable());
    EXPECT_FALSE(QFileInfo::exists(recordings_ + "/second.mov"));
}

TEST_F(HostServiceTest, ARefusedOutputIsAnsweredAndSoIsItsStop) {
    // Outside the folder, and a link in the folder that leads outside.
    const QString outside = home_.path() + QStringLiteral("/outside.mov");
    const QString target = home_.path() + QStringLiteral("/target");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    ASSERT_TRUE(QFileInfo(recordings_).isDir()) << "the host makes the folder as it starts";
    ASSERT_TRUE(QFile::link(target, recordings_ + QStringLiteral("/link.mov")));

    // An earlier recording of the same name.
    const QString earlier = recordings_ + QStringLiteral("/earlier.mov");
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier recording");
    }

    start(Url::fileURLWithPath(outside.toStdString()));
    startFile(QStringLiteral("link.mov"));
    start(Url::fileURLWithPath((recordings_ + QStringLiteral("/../outside.mov")).toStdString()));
    startFile(QStringLiteral("earlier.mov"));
    ASSERT_TRUE(listener_->waitFor("preapred_failed", 4));
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_with_error"));
    barrier();
    EXPECT_EQ(listener_->seen(), (Names{"preapred_failed", "preapred_failed", "preapred_failed",
                                        "preapred_failed", "stop_with_error", "preapred_failed"}));
    EXPECT_FALSE(QFileInfo::exists(outside));
    for (const auto &[path, text] : {std::pair{target, QByteArray("untouched")},
                                     std::pair{earlier, QByteArray("an earlier recording")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), text) << path.toStdString();
    }
    EXPECT_NE(host_->output().find("never overwritten"), std::string::npos) << "the log says why";
}

TEST_F(HostServiceTest, IntrospectionDeclaresTheCommandsAndTheNotifications) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        QLatin1String(kCenterName), kCenterPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusReply<QString> xml = bus.call(introspect);
    ASSERT_TRUE(xml.isValid()) << xml.error().message().toStdString();
    EXPECT_FALSE(xml.value().contains(QLatin1String("NoReply"))) << xml.value().toStdString();

    // Proxies built from the introspection, as generated ones are.
    QDBusInterface commands(QLatin1String(kCenterName), kCenterPath,
                            QStringLiteral("tv.taldor.rec.tweak.notify_cmd"), bus);
    ASSERT_TRUE(commands.isValid()) << commands.lastError().message().toStdString();
    std::vector<std::string> methods;
    for (int i = commands.metaObject()->methodOffset(); i < commands.metaObject()->methodCount();
         ++i) {
        methods.push_back(commands.metaObject()->method(i).methodSignature().toStdString());
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"start(QVariantMap)", "stop()"}));
    QDBusInterface states(QLatin1String(kCenterName), kCenterPath,
                          QStringLiteral("tv.taldor.rec.tweak.notify_state"), bus);
    ASSERT_TRUE(states.isValid()) << states.lastError().message().toStdString();
    for (const char *name : kStateNotifications) {
        const std::string signal = shortName(QLatin1String(name)) + "()";
        EXPECT_GE(states.metaObject()->indexOfSignal(signal.c_str()), 0) << signal;
    }

    // Calls through the proxy wait for the host's reply, and are acted on.
    const QDBusMessage stopped = commands.call(QStringLiteral("stop"));
    EXPECT_EQ(stopped.type(), QDBusMessage::ReplyMessage) << stopped.errorMessage().toStdString();
    ASSERT_TRUE(listener_->waitFor("stop_with_error"));
    const QDBusMessage started = commands.call(
        QStringLiteral("start"),
        QVariant::fromValue(QVariantMap{{kUrlKey, QStringLiteral("http://refused.invalid/")}}));
    EXPECT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    ASSERT_TRUE(listener_->waitFor("preapred_failed"));
    EXPECT_EQ(listener_->seen(), (Names{"stop_with_error", "preapred_failed"}));
}

TEST_F(HostServiceTest, BroadcastsToTheLocalRtmpServer) {
    const std::string server = serviceEnv("PIVORA_RTMP_URL");
    const std::string recorded = serviceEnv("PIVORA_RTMP_RECORD_DIR");
    ASSERT_FALSE(server.empty());
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string key = "hostkey" + std::to_string(getpid()) + "x" + std::to_string(now);

    start(*Url::URLWithString(server + "/" + key));
    ASSERT_TRUE(listener_->waitFor("prepared_successful"));
    record();
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_without_error"));
    barrier();
    EXPECT_EQ(listener_->seen(),
              (Names{"prepared_successful", "stop_without_error", "preapred_failed"}));

    // The server closes its copy of the stream once the publisher has gone.
    const std::string copy = recorded + "/" + key + ".flv";
    MovieProbe stream;
    EXPECT_TRUE(qttest::waitUntil(
        [&] {
            stream = probeMovie(copy);
            return stream.playable();
        },
        15000))
        << copy << ": " << stream.error;
    EXPECT_EQ(stream.videoCodec, "h264");
    EXPECT_EQ(stream.audioCodec, "aac");
    EXPECT_EQ(std::min(stream.width, stream.height), 480) << "a broadcast's short side";
    EXPECT_TRUE(host_->end());
    EXPECT_EQ(host_->output().find(key), std::string::npos) << "the stream key reached the log";
}

TEST_F(HostServiceTest, AStopWithNothingRecordingIsAnsweredOnce) {
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_with_error"));
    barrier();
    EXPECT_EQ(listener_->seen(), (Names{"stop_with_error", "preapred_failed"}));
}

// The word on a command that asks for it: a command the host took is no loss, and one that
// reaches no host (none runs and nothing on this bus starts one) is reported lost.
TEST_F(HostServiceTest, ACommandThatReachesNoHostIsReportedLost) {
    int lost = 0;
    const auto send = [&lost] {
        JailbreakAppTweak::center(QLatin1String(kCenterName), QLatin1String(kStopMessage),
                                  std::nullopt, [&lost] { ++lost; });
    };
    send();
    ASSERT_TRUE(listener_->waitFor("stop_with_error"));
    barrier();
    QTest::qWait(200);
    EXPECT_EQ(lost, 0);

    ASSERT_TRUE(host_->end());
    ASSERT_TRUE(qttest::waitUntil([this] { return listener_->owner().isEmpty(); }));
    send();
    EXPECT_TRUE(qttest::waitUntil([&lost] { return lost == 1; }, 5000));
    EXPECT_EQ(listener_->count("stop_with_error"), 1);
}

TEST_F(HostServiceTest, SignalsFromAnotherSenderAreIgnored) {
    QDBusConnection intruder = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("intruder"));
    ASSERT_TRUE(intruder.isConnected());
    for (const char *name : {kPreparedSuccessful, kStopWithoutError}) {
        EXPECT_TRUE(StateNotifications::post(intruder, kCenterPath, QLatin1String(name)));
    }
    // A round trip: the bus has handled the intruder's signals before this returns.
    intruder.interface()->serviceOwner(QLatin1String(kCenterName));
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_with_error"));
    barrier();
    EXPECT_EQ(listener_->seen(), (Names{"stop_with_error", "preapred_failed"}));
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

TEST_F(HostServiceTest, TheListenerFollowsTheNameToItsNextOwner) {
    const QString first = listener_->owner();
    ASSERT_TRUE(host_->end());
    ASSERT_TRUE(qttest::waitUntil([this] { return listener_->owner().isEmpty(); }));
    EXPECT_EQ(listener_->left(), QStringList{first});

    QString second;
    {
        QDBusConnection next = QDBusConnection::connectToBus(
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("next-owner"));
        ASSERT_TRUE(next.isConnected());
        ASSERT_TRUE(next.registerService(QLatin1String(kCenterName)));
        ASSERT_TRUE(qttest::waitUntil([&] { return listener_->owner() == next.baseService(); }));
        EXPECT_TRUE(StateNotifications::post(next, kCenterPath, QLatin1String(kStopWithError)));
        EXPECT_TRUE(listener_->waitFor("stop_with_error"));
        EXPECT_EQ(listener_->seen(), Names{"stop_with_error"});
        EXPECT_EQ(listener_->left(), QStringList{first}) << "a new owner is no departure";
        second = next.baseService();
    }
    // The last reference gone, the connection closes.
    QDBusConnection::disconnectFromBus(QStringLiteral("next-owner"));
    EXPECT_TRUE(qttest::waitUntil([&] { return listener_->left().size() == 2; }));
    EXPECT_EQ(listener_->left(), (QStringList{first, second}));
}

TEST_F(HostServiceTest, OnlyOneHostServesTheCenter) {
    HostProcess second(home_.path());
    ASSERT_TRUE(second.started());
    int code = 0;
    ASSERT_TRUE(second.waitForExit(&code));
    EXPECT_NE(code, 0);
    EXPECT_NE(second.output().find("owns tv.taldor.rec.tweak.notify_cmd.center"), std::string::npos)
        << second.output();
    stop();
    EXPECT_TRUE(listener_->waitFor("stop_with_error")) << "the first host still answers";
}

// A bus of the test's own that admits every user, which a session bus does not: only there can
// another user's program reach the host and be turned away by the host itself.
class OpenBus {
public:
    OpenBus() {
        if (!folder_.isValid() || chmod(QFile::encodeName(folder_.path()).constData(), 0711) != 0) {
            return;
        }
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\"><busconfig><type>session</type>"
                       "<listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow user=\"*\"/>"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(folder_.path())
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~OpenBus() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(10000)) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }
    const QString &address() const { return address_; }
    // Ends the bus at once, as a crash would.
    void kill() {
        daemon_.kill();
        daemon_.waitForFinished();
    }

private:
    QTemporaryDir folder_{QStringLiteral("/tmp/pivora-open-bus-XXXXXX")};
    QProcess daemon_;
    QString address_;
};

TEST_F(HostServiceTest, CommandsFromAnotherUserAreRefused) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root, to send as another user";
    }
    OpenBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "open-bus");
    ASSERT_TRUE(connection.isConnected());
    Listener listener(connection);
    HostProcess host(home_.path(), bus.address());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(qttest::waitUntil([&] { return !listener.owner().isEmpty(); }, 15000))
        << host.output();

    QProcess stranger;
    stranger.start(
        QStringLiteral("setpriv"),
        {"--reuid=65534", "--regid=65534", "--clear-groups", "busctl", "--address=" + bus.address(),
         "call", QLatin1String(kCenterName), kCenterPath, "tv.taldor.rec.tweak.notify_cmd", "start",
         "a{sv}", "1", "tweak.ex.url", "s", "file://" + recordings_ + "/stranger.mov"});
    ASSERT_TRUE(stranger.waitForFinished(kAnswerMs));
    EXPECT_NE(stranger.exitCode(), 0) << "the stranger's call was not turned away";

    MessagingCenter center(QLatin1String(kCenterName), connection);
    ASSERT_TRUE(center.sendMessageName(QLatin1String(kStopMessage), std::nullopt));
    ASSERT_TRUE(listener.waitFor("stop_with_error"));
    EXPECT_EQ(listener.seen(), Names{"stop_with_error"}) << "the stranger's start was acted on";
    EXPECT_TRUE(host.end());
    EXPECT_NE(host.output().find("a program of user 65534"), std::string::npos) << host.output();
    QDBusConnection::disconnectFromBus(QStringLiteral("open-bus"));
}

TEST_F(HostServiceTest, LosingItsBusFinishesTheRecordingAndEndsWithAFailure) {
    OpenBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    const QString path = recordings_ + QStringLiteral("/bus lost.mov");
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "lost-bus");
        ASSERT_TRUE(connection.isConnected());
        Listener listener(connection);
        HostProcess host(home_.path(), bus.address());
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(qttest::waitUntil([&] { return !listener.owner().isEmpty(); }, 15000))
            << host.output();
        MessagingCenter center(QLatin1String(kCenterName), connection);
        ASSERT_TRUE(center.sendMessageName(
            QLatin1String(kStartMessage),
            AllApp::assembleSettings(Url::fileURLWithPath(path.toStdString()))));
        ASSERT_TRUE(listener.waitFor("prepared_successful")) << host.output();
        record();

        bus.kill();
        int code = 0;
        ASSERT_TRUE(host.waitForExit(&code)) << "the host went on without its bus";
        EXPECT_NE(code, 0);
        EXPECT_NE(host.output().find("the session bus is gone"), std::string::npos)
            << host.output();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("lost-bus"));
    const MovieProbe movie = probeMovie(path.toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
    EXPECT_GE(movie.durationSeconds, 2.0);
}

TEST_F(HostServiceTest, OutlivesItsDisplayAndFinishesTheRecording) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OwnDisplay display(folder.path());
    const QString name = display.start(QStringLiteral("640x480x24"));
    ASSERT_FALSE(name.isEmpty()) << "no display of the test's own";
    const QString first = listener_->owner();
    ASSERT_TRUE(host_->end());
    host_.reset();
    HostProcess host(home_.path(), QString(), name);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return !listener_->owner().isEmpty() && listener_->owner() != first; }, 15000))
        << host.output();

    // The markers' windows are on the display when it ends.
    const QString path = recordings_ + QStringLiteral("/display ends.mov");
    startFile(QStringLiteral("display ends.mov"), {{kFloatMarkerKey, qlonglong{1}}});
    ASSERT_TRUE(listener_->waitFor("prepared_successful")) << host.output();
    QTest::qWait(1500);
    display.stop();
    QTest::qWait(1500);
    EXPECT_TRUE(host.running()) << host.output();

    stop();
    ASSERT_TRUE(qttest::waitUntil(
        [&] {
            return listener_->count("stop_with_error") + listener_->count("stop_without_error") > 0;
        },
        kAnswerMs))
        << host.output();
    const MovieProbe movie = probeMovie(path.toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
    EXPECT_GE(movie.durationSeconds, 2.0);
    EXPECT_NE(host.output().find("the overlays' process ended"), std::string::npos)
        << host.output();
    EXPECT_TRUE(host.end());
}

// A recording that asks for the floating camera or the touch markers, with the pointer pressed
// and dragged on the display by XTest while it runs, and every picture of its movie.
class HostOverlayTest : public HostServiceTest {
protected:
    struct Press {
        QPoint from;
        QPoint to;  // dragged there while held
    };

    std::vector<Picture> recordWith(qlonglong camSource, qlonglong floatMarker,
                                    const std::vector<Press> &presses, const QString &name) {
        const QString path = recordings_ + QLatin1Char('/') + name;
        startFile(name, {{kOrientationKey, qlonglong{2}},  // the landscape display as it is
                         {kCamSourceKey, camSource},
                         {kFloatMarkerKey, floatMarker}});
        if (!listener_->waitFor("prepared_successful")) {
            ADD_FAILURE() << host_->output();
            return {};
        }
        // The overlays' windows are mapped and the pointer is read by now.
        QTest::qWait(1000);
        std::string error;
        const std::unique_ptr<PointerInjector> pointer = PointerInjector::open(&error);
        if (!pointer) {
            ADD_FAILURE() << error;
            return {};
        }
        for (const Press &press : presses) {
            pointer->moveTo(press.from.x(), press.from.y());
            pointer->press();
            QTest::qWait(600);
            for (int step = 1; step <= 4 && press.to != press.from; ++step) {
                const QPoint at = press.from + (press.to - press.from) * step / 4;
                pointer->moveTo(at.x(), at.y());
                QTest::qWait(150);
            }
            QTest::qWait(600);
            pointer->release();
            QTest::qWait(900);  // the marker fades out
        }
        stop();
        if (!listener_->waitFor("stop_without_error")) {
            ADD_FAILURE() << host_->output();
            return {};
        }
        return decodePictures(path.toStdString());
    }

    // Pixels of the touch colour (a strong red) within the marker's radius of `at`.
    static int redPixelsAround(const Picture &picture, QPoint at) {
        int red = 0;
        for (int y = at.y() - 22; y <= at.y() + 22; ++y) {
            for (int x = at.x() - 22; x <= at.x() + 22; ++x) {
                if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
                    continue;
                }
                const uint32_t c = picture.at(x, y);
                const int r = static_cast<int>(c >> 16 & 0xff);
                const int g = static_cast<int>(c >> 8 & 0xff);
                const int b = static_cast<int>(c & 0xff);
                red += r >= 80 && r > 3 * g && r > 2 * b ? 1 : 0;
            }
        }
        return red;
    }
    // The first picture that shows a marker at `at`, or none.
    static const Picture *markedAt(const std::vector<Picture> &pictures, QPoint at) {
        for (const Picture &picture : pictures) {
            if (redPixelsAround(picture, at) >= 100) {
                return &picture;
            }
        }
        return nullptr;
    }
    // The test camera's picture fills the square at (140, 140) with its side of 100, cropped to
    // its green middle.
    static void expectCameraSquare(const Picture &picture) {
        auto isGreen = [](uint32_t c) {
            const int r = static_cast<int>(c >> 16 & 0xff);
            const int g = static_cast<int>(c >> 8 & 0xff);
            const int b = static_cast<int>(c & 0xff);
            return g >= 150 && r < 60 && b < 60;
        };
        for (const QPoint inside : {QPoint(145, 145), QPoint(190, 190), QPoint(234, 145),
                                    QPoint(145, 234), QPoint(234, 234)}) {
            EXPECT_TRUE(isGreen(picture.at(inside.x(), inside.y())))
                << inside.x() << "," << inside.y() << ": " << std::hex
                << picture.at(inside.x(), inside.y());
        }
        for (const QPoint outside :
             {QPoint(130, 190), QPoint(250, 190), QPoint(190, 130), QPoint(190, 250)}) {
            EXPECT_FALSE(isGreen(picture.at(outside.x(), outside.y())))
                << outside.x() << "," << outside.y();
        }
    }
    static void keep(const Picture &picture, const QString &name) {
        QDir().mkpath(QStringLiteral(PIVORA_SCREENSHOT_DIR));
        QImage(picture.rgb.data(), picture.width, picture.height, picture.stride,
               QImage::Format_RGB888)
            .save(QStringLiteral(PIVORA_SCREENSHOT_DIR) + QLatin1Char('/') + name);
    }
};

TEST_F(HostOverlayTest, TheTouchMarkersFollowThePointerIntoTheRecording) {
    const QPoint tap(320, 200);
    const QPoint dragFrom(800, 400);
    const QPoint dragTo(960, 480);
    const std::vector<Picture> pictures =
        recordWith(0, 1, {{tap, tap}, {dragFrom, dragTo}}, QStringLiteral("markers.mov"));
    ASSERT_FALSE(pictures.empty());
    ASSERT_EQ(pictures.front().width, 1280);
    const Picture *tapped = markedAt(pictures, tap);
    ASSERT_NE(tapped, nullptr) << "no marker at the tap";
    keep(*tapped, QStringLiteral("recording-with-a-marker.png"));
    EXPECT_NE(markedAt(pictures, dragFrom), nullptr) << "no marker where the drag began";
    EXPECT_NE(markedAt(pictures, dragTo), nullptr) << "no marker where the drag ended";
    // Away from the presses the screen is left as it is.
    for (const QPoint away : {QPoint(100, 600), QPoint(640, 100), QPoint(1200, 650)}) {
        EXPECT_EQ(markedAt(pictures, away), nullptr) << away.x() << "," << away.y();
    }
    // Every marker is gone once the presses have ended.
    EXPECT_LT(redPixelsAround(pictures.back(), tap), 10);
    EXPECT_LT(redPixelsAround(pictures.back(), dragTo), 10);
    // Their process ends with the host.
    EXPECT_EQ(overlayProcesses(), 1);
    ASSERT_TRUE(host_->end());
    EXPECT_EQ(overlayProcesses(), 0);
}

TEST_F(HostOverlayTest, WithoutTheSwitchNoMarkerIsDrawn) {
    const QPoint tap(320, 200);
    const std::vector<Picture> pictures =
        recordWith(0, 0, {{tap, tap}}, QStringLiteral("no markers.mov"));
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(markedAt(pictures, tap), nullptr);
}

TEST_F(HostOverlayTest, TheFloatingCameraShowsInTheRecording) {
    // The host's first recording: the overlays' process starts with it.
    const std::vector<Picture> pictures = recordWith(2, 0, {}, QStringLiteral("camera.mov"));
    ASSERT_FALSE(pictures.empty());
    keep(pictures.back(), QStringLiteral("recording-with-the-camera.png"));
    // From the movie's first picture on.
    for (const auto &[which, picture] :
         {std::pair{"first", &pictures.front()}, std::pair{"last", &pictures.back()}}) {
        SCOPED_TRACE(which);
        expectCameraSquare(*picture);
    }
}

// A test camera that gives its first picture 1.5 s after it starts, as a webcam whose pipeline
// is slow to start does.
class HostLateCameraTest : public HostOverlayTest {
protected:
    HostLateCameraTest() {
        hostEnvironment_.insert(QStringLiteral("PIVORA_TEST_CAMERA_FIRST_FRAME_MS"),
                                QStringLiteral("1500"));
    }
};

TEST_F(HostLateCameraTest, TheRecordingStartsWithTheCamerasFirstPicture) {
    const std::vector<Picture> pictures = recordWith(2, 0, {}, QStringLiteral("late camera.mov"));
    ASSERT_FALSE(pictures.empty());
    keep(pictures.front(), QStringLiteral("recording-with-a-late-camera.png"));
    expectCameraSquare(pictures.front());
}

// A camera that gives no picture while the recording waits for it.
class HostSilentCameraTest : public HostOverlayTest {
protected:
    HostSilentCameraTest() {
        hostEnvironment_.insert(QStringLiteral("PIVORA_TEST_CAMERA_FIRST_FRAME_MS"),
                                QStringLiteral("600000"));
    }
};

TEST_F(HostSilentCameraTest, TheRecordingStartsWithinTheBoundAndTheLogSaysWhy) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    startFile(QStringLiteral("silent camera.mov"), {{kCamSourceKey, qlonglong{2}}});
    ASSERT_TRUE(listener_->waitFor("prepared_successful")) << host_->output();
    // The host's bound, and what preparing the recorder takes on a loaded machine.
    EXPECT_LT(sinceStart.elapsed(), OverlayProcess::kShowWaitMs + 3000);
    // Its line may reach the host's output just after the answer on the bus.
    EXPECT_TRUE(qttest::waitUntil(
        [this] {
            return host_->output().find(
                       "the floating camera has shown no picture from its camera") !=
                   std::string::npos;
        },
        5000))
        << host_->output();
    stop();
    ASSERT_TRUE(listener_->waitFor("stop_without_error")) << host_->output();
}

// Flat colours on the screen, the application's own red and green among them, recorded by the
// host into a movie and broadcast to the RTMP server, come back as they were painted from
// GStreamer (the application's player plays through it), from FFmpeg following what the
// stream says of its colours, and from both thumbnail paths of the recordings list.
class HostColourTest : public HostServiceTest {
protected:
    static constexpr uint32_t kColours[] = {0xe52729, 0x30c050, 0x808080,
                                            0xffffff, 0x000000, 0x2040c0};
    static constexpr int kBands = 6;

    // Each colour in a band of its own, side by side over the whole screen.
    static bool paint(testing_support::ScreenPainter &painter) {
        if (!painter.connected()) {
            return false;
        }
        const int band = painter.width() / kBands;
        for (int i = 0; i < kBands; ++i) {
            const int width = i + 1 == kBands ? painter.width() - i * band : band;
            painter.rectangle(i * band, 0, width, painter.height(), kColours[i]);
        }
        return true;
    }

    // The middle of each band of a picture of that size against the painted colours, within
    // 8 levels a channel; `at(x, y)` gives 0xRRGGBB.
    template <typename At>
    static void expectBands(const char *decoder, int width, int height, At at) {
        SCOPED_TRACE(decoder);
        ASSERT_GT(width, 0);
        for (int i = 0; i < kBands; ++i) {
            const uint32_t found = at(width * (2 * i + 1) / (2 * kBands), height / 2);
            for (int shift : {16, 8, 0}) {
                EXPECT_NEAR(static_cast<int>(found >> shift & 0xff),
                            static_cast<int>(kColours[i] >> shift & 0xff), 8)
                    << std::hex << "painted " << kColours[i] << ", decoded " << found;
            }
        }
    }

    // The last picture of the file as GStreamer decodes it (its demuxer for the container,
    // H.264 through FFmpeg's decoder, converted by videoconvert as the stream's colours say).
    struct GstPicture {
        std::vector<uint8_t> rgb;
        std::string error;
    };
    GstPicture gstLastPicture(const std::string &path, const char *demuxer,
                              const char *videoPad) const {
        GstPicture out;
        const QString folder = home_.path() + QStringLiteral("/gst");
        QDir().mkpath(folder);
        QProcess gst;
        gst.setProcessChannelMode(QProcess::MergedChannels);
        gst.start(
            QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("filesrc"),
             QStringLiteral("location=") + QString::fromStdString(path), QStringLiteral("!"),
             QLatin1String(demuxer), QStringLiteral("name=d"),
             QStringLiteral("d.") + QLatin1String(videoPad), QStringLiteral("!"),
             // Without h264parse, whose plugins are left out, the stream's access-unit
             // alignment is said here so that the decoder takes what flvdemux gives.
             QStringLiteral("capssetter"), QStringLiteral("caps=video/x-h264,alignment=(string)au"),
             QStringLiteral("!"), QStringLiteral("avdec_h264"), QStringLiteral("!"),
             QStringLiteral("videoconvert"), QStringLiteral("!"),
             QStringLiteral("video/x-raw,format=RGB"), QStringLiteral("!"),
             QStringLiteral("multifilesink"),
             QStringLiteral("location=") + folder + QStringLiteral("/%05d.rgb"),
             QStringLiteral("max-files=1")});
        if (!gst.waitForFinished(60000) || gst.exitStatus() != QProcess::NormalExit ||
            gst.exitCode() != 0) {
            out.error = "gst-launch-1.0 failed: " + gst.errorString().toStdString() + "\n" +
                        gst.readAll().toStdString();
            gst.kill();
            gst.waitForFinished();
            return out;
        }
        const QStringList left = QDir(folder).entryList(QDir::Files);
        if (left.size() != 1) {
            out.error = "GStreamer left " + std::to_string(left.size()) + " pictures";
            return out;
        }
        QFile file(folder + QLatin1Char('/') + left.front());
        if (!file.open(QIODevice::ReadOnly)) {
            out.error = "cannot read GStreamer's picture";
            return out;
        }
        const QByteArray bytes = file.readAll();
        out.rgb.assign(bytes.begin(), bytes.end());
        return out;
    }

    // Records the painted screen into `url`; the file's path once the host has answered.
    bool recordColours(const Url &url) {
        testing_support::ScreenPainter painter;
        if (!paint(painter)) {
            ADD_FAILURE() << "no X server answers on DISPLAY";
            return false;
        }
        start(url, {{kOrientationKey, qlonglong{2}}});  // the landscape display as it is
        if (!listener_->waitFor("prepared_successful")) {
            ADD_FAILURE() << testing::PrintToString(listener_->seen()) << host_->output();
            return false;
        }
        QTest::qWait(2000);
        stop();
        if (!listener_->waitFor("stop_without_error")) {
            ADD_FAILURE() << testing::PrintToString(listener_->seen()) << host_->output();
            return false;
        }
        return true;
    }

    void expectColoursFromEveryDecoder(const std::string &path, const char *demuxer,
                                       const char *videoPad) {
        const std::vector<Picture> pictures = decodePictures(path);
        ASSERT_FALSE(pictures.empty()) << path;
        const Picture &last = pictures.back();
        expectBands("FFmpeg", last.width, last.height, [&](int x, int y) { return last.at(x, y); });

        const GstPicture gst = gstLastPicture(path, demuxer, videoPad);
        ASSERT_TRUE(gst.error.empty()) << gst.error;
        // GStreamer's RGB rows are padded to 4 bytes.
        const int stride = (last.width * 3 + 3) / 4 * 4;
        ASSERT_EQ(gst.rgb.size(), static_cast<size_t>(stride) * last.height);
        expectBands("GStreamer", last.width, last.height, [&](int x, int y) {
            const uint8_t *p = gst.rgb.data() + static_cast<size_t>(y) * stride + x * 3;
            return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        });
    }
};

TEST_F(HostColourTest, AMovieHoldsThePaintedColours) {
    const QString path = recordings_ + QStringLiteral("/colours.mov");
    ASSERT_TRUE(recordColours(Url::fileURLWithPath(path.toStdString())));
    EXPECT_EQ(probeMovie(path.toStdString()).colourMatrix, "smpte170m");
    expectColoursFromEveryDecoder(path.toStdString(), "qtdemux", "video_0");

    // The recordings list's thumbnails, by both of its readers.
    const QUrl url = QUrl::fromLocalFile(path);
    const auto parser = VAssetParserMgr::def();
    for (const auto &[reader, image] :
         {std::pair{"image generator", parser->parseThumbnailBySysWithSize(QSizeF(640, 360), url)},
          std::pair{"extractor", parser->parseThumbnailByVitWithSize(QSizeF(640, 360), url)}}) {
        ASSERT_FALSE(image.isNull()) << reader;
        expectBands(reader, image.width(), image.height(),
                    [&](int x, int y) { return image.pixel(x, y) & 0xffffffu; });
    }
}

TEST_F(HostColourTest, ABroadcastHoldsThePaintedColours) {
    const std::string server = serviceEnv("PIVORA_RTMP_URL");
    const std::string recorded = serviceEnv("PIVORA_RTMP_RECORD_DIR");
    ASSERT_FALSE(server.empty() || recorded.empty());
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string key = "colours" + std::to_string(getpid()) + "x" + std::to_string(now);
    // Broadcast at a short side of 480, which players take for BT.601 even when the stream
    // says nothing; the stream still says so.
    ASSERT_TRUE(recordColours(*Url::URLWithString(server + "/" + key)));
    // The server closes its copy of the stream once the publisher has gone.
    const std::string copy = recorded + "/" + key + ".flv";
    MovieProbe stream;
    ASSERT_TRUE(qttest::waitUntil(
        [&] {
            stream = probeMovie(copy);
            return stream.playable();
        },
        15000))
        << copy;
    EXPECT_EQ(stream.colourMatrix, "smpte170m");
    expectColoursFromEveryDecoder(copy, "flvdemux", "video");
}

}  // namespace
