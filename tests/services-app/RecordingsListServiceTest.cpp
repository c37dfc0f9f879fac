// The recordings list on the virtual display over a recording that the real pivora-host made
// through the home screen, visited in the same window afterwards: its thumbnail, duration and
// size, playing it with GStreamer, saving it into the Videos folder and deleting it. The list's
// picture is kept in PIVORA_SCREENSHOT_DIR.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <future>
#include <memory>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "app/application/AppDelegate.h"
#include "app/application/HomeViewController.h"
#include "app/application/MainStoryboard.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordButton.h"
#include "app/application/RecordingsCell.h"
#include "app/application/RecordingsViewController.h"
#include "media/VAsset.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "platform/qt/widgets/ActionSheet.h"
#include "platform/qt/widgets/MoviePlayerViewController.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "platform/video/AssetWriter.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/MovieProbe.h"
#include "tests/services/ServiceEnv.h"
#include "utility/NLUtility.h"
#include "utility/NLViewHelpers.h"

namespace {

// Upper bound in milliseconds for waits on the host or the window to answer.
constexpr int kAnswerMs = 30000;

using sheetdriver::visibleActionSheet;

// True while some process owns the center's name on the session bus: before the host starts it
// means another host is running, and after it means the started host is ready.
bool centerHasOwner() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(TweakChannel::kCenterName));
}

TEST(RecordingsListServiceTest, ARecordingOfTheHostThroughTheList) {
    // These variables come from the test services; without any of them the test fails at once.
    for (const char *name :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER", "PIVORA_AUDIO_SOURCE"}) {
        ASSERT_FALSE(serviceEnv(name).empty()) << name << " missing: no test services";
    }
    ASSERT_FALSE(centerHasOwner()) << "another host serves the center";
    // Defaults go to a temporary file so the test's settings stay out of the user's own.
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.plist")));
    UserDefaults::setStandard(defaults);
    AllApp::setSettingVaule(1, QStringLiteral("ST_AUDIO_SOURCE"));
    AllApp::setSettingVaule(1, QStringLiteral("ST_VIDEO_ORIENTATION"));
    // The folder is emptied, and cached asset data cleared, so the list later holds just this
    // recording.
    QDir(AllAppTweak::recordingsDir()).removeRecursively();
    VAsset::clearAllCaches();

    QProcess host;
    QByteArray hostOutput;
    host.setProcessChannelMode(QProcess::MergedChannels);
    // The host's merged output is collected so that failed waits can print it.
    QObject::connect(&host, &QProcess::readyRead, [&] { hostOutput += host.readAll(); });
    host.start(QStringLiteral(PIVORA_HOST_PATH), {});
    ASSERT_TRUE(host.waitForStarted());
    // Stops the host on every way out of the test, failed assertions included, killing it if it
    // does not end within kAnswerMs. Declared after dir, it runs before dir is removed, so the
    // standard defaults are cleared first.
    auto stopHost = qScopeGuard([&] {
        host.terminate();
        if (!host.waitForFinished(kAnswerMs)) {
            host.kill();
            host.waitForFinished();
        }
        UserDefaults::setStandard(nullptr);
    });
    ASSERT_TRUE(qttest::waitUntil(centerHasOwner, 15000)) << hostOutput.constData();

    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    MainStoryboard::registerControllers();
    // initialController hands over ownership; the window is kept only as a MainWindow.
    std::unique_ptr<MainWindow> window(qobject_cast<MainWindow *>(
        NLStoryboard::initialController(*NLStoryboard::main()).release()));
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(200);  // the window hears the host's name before the first command

    // A recording of about three seconds, made by the host.
    HomeViewController *home = window->home();
    // The title becomes the file name that path names below.
    QTest::keyClicks(home->titleFiled(), QStringLiteral("list take"));
    QTest::mouseClick(home->recordBtn(), Qt::LeftButton);
    ActionSheet *sheet = nullptr;
    ASSERT_TRUE(qttest::waitUntil([&] { return (sheet = visibleActionSheet()) != nullptr; }));
    ASSERT_TRUE(sheetdriver::choose(sheet, QStringLiteral("Recording")));
    // The update timer exists once recording has started.
    ASSERT_TRUE(qttest::waitUntil([&] { return home->updateTimer() != nullptr; }, kAnswerMs))
        << hostOutput.constData();
    // The label reads 0:03 after about three seconds of recording; the second click then stops it.
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return home->timerLbl()->text() == QStringLiteral("0:03"); }, 8000));
    QTest::mouseClick(home->recordBtn(), Qt::LeftButton);
    const QString path = AllAppTweak::recordingsDir() + QStringLiteral("/list take.mov");
    // The host has finished the file once the window says so.
    ASSERT_TRUE(qttest::waitUntil(
        [&] {
            return ProgressOverlay::state() == ProgressOverlay::State::Success &&
                   ProgressOverlay::status() == QStringLiteral("New recording saved!");
        },
        kAnswerMs))
        << hostOutput.constData();
    ProgressOverlay::dismiss();
    // FFmpeg's own reading of the file, which the list's metadata is later checked against.
    const MovieProbe movie = probeMovie(path.toStdString());
    ASSERT_TRUE(movie.playable()) << movie.error;

    // The first visit to the list, in the same window: it reads the folder then.
    QListWidget *navigation = window->navigation();
    // Clicks the centre of the navigation's second row, which must bring the recordings screen to
    // the front of the stack.
    QTest::mouseClick(navigation->viewport(), Qt::LeftButton, {},
                      navigation->visualItemRect(navigation->item(1)).center());
    auto *shown = qobject_cast<RecordingsViewController *>(window->screens()->currentWidget());
    ASSERT_NE(shown, nullptr);
    RecordingsViewController &list = *shown;
    ASSERT_TRUE(qttest::waitUntil([&] { return list.cellForRow(0) != nullptr; }));
    // Exactly one, since the recordings folder was emptied before the host recorded.
    ASSERT_EQ(list.items().size(), 1);
    RecordingsCell *cell = list.cellForRow(0);
    // The thumbnail loads after the row appears, so the test waits up to ten seconds for it.
    ASSERT_TRUE(
        qttest::waitUntil([&] { return !cell->thumbnailView()->pixmap().isNull(); }, 10000));
    // The window may lay the list out again once it is on the display; the row then reads its
    // facts again.
    ASSERT_TRUE(qttest::waitUntil([&] {
        return list.assetAtRow(0)->metadata() &&
               list.cellForRow(0)->titleLabel()->text() == QStringLiteral("list take.mov");
    }));
    // The cell is fetched again because laying the list out anew may have replaced the one held
    // before.
    cell = list.cellForRow(0);
    const auto metadata = list.assetAtRow(0)->metadata();
    EXPECT_NEAR(metadata->duration(), movie.durationSeconds, 0.1);
    EXPECT_EQ(metadata->size(), static_cast<quint64>(QFileInfo(path).size()));
    // The hint is the duration in milliseconds and the file size, three spaces apart: 3.02 seconds
    // is passed as 3020.
    EXPECT_EQ(cell->hintLabel()->text(),
              NLUtility::timeToHumanString(static_cast<quint64>(metadata->duration() * 1000)) +
                  QStringLiteral("   ") + NLUtility::diskSizeToHumanString(QFileInfo(path).size()));
    // The recorded screen, fitted to the thumbnail: the display's shape and more than a fill.
    const QImage thumbnail = cell->thumbnailView()->pixmap().toImage();
    // Aspect ratios must agree within 0.05: a 1280 by 720 movie gives 1.78, which a 160 by 90
    // thumbnail matches.
    EXPECT_NEAR(double(thumbnail.width()) / thumbnail.height(), double(movie.width) / movie.height,
                0.05);
    // Every second pixel in each direction is sampled; more than three distinct colours rules out
    // a blank or flat fill.
    QSet<QRgb> colours;
    for (int y = 0; y < thumbnail.height(); y += 2) {
        for (int x = 0; x < thumbnail.width(); x += 2) {
            colours.insert(thumbnail.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 3);
    QDir().mkpath(QStringLiteral(PIVORA_SCREENSHOT_DIR));
    // The list's picture is saved for people to look at; only a failed save fails the test.
    EXPECT_TRUE(list.grab().save(QStringLiteral(PIVORA_SCREENSHOT_DIR "/recordings-list.png")));

    // "Play": GStreamer plays the H.264 and AAC movie.
    list.didSelectRowAtIndexPath(0);
    ASSERT_NE(visibleActionSheet(), nullptr);
    ASSERT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Play")));
    QPointer<MoviePlayerViewController> player;
    // The player opens as a top-level widget; if several match, the last one found is used.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<MoviePlayerViewController *>(widget)) {
            player = found;
        }
    }
    ASSERT_FALSE(player.isNull());
    // A position past 500 milliseconds shows that playback is moving; on failure the player's
    // error text is printed.
    EXPECT_TRUE(qttest::waitUntil([&] { return player->moviePlayer()->position() > 500; }, 10000))
        << player->moviePlayer()->errorString().toStdString();
    EXPECT_EQ(player->moviePlayer()->error(), QMediaPlayer::NoError);
    player->close();
    // The QPointer turns null only once the player object is destroyed.
    ASSERT_TRUE(qttest::waitUntil([&] { return player.isNull(); }));

    // "Save To Camera Roll": a copy in the Videos folder.
    list.didSelectRowAtIndexPath(0);
    ASSERT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Save To Camera Roll")));
    // The copy keeps the recording's file name.
    const QString copy = VideosFolderPhotoLibrary::folder() + QStringLiteral("/list take.mov");
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return ProgressOverlay::state() == ProgressOverlay::State::Success; }));
    // Equal byte sizes show the copy is the whole file.
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(path).size());

    // Deletion removes the file.
    list.commitEditingStyle(0);
    EXPECT_TRUE(list.items().isEmpty());
    EXPECT_TRUE(qttest::waitUntil([&] { return !QFileInfo::exists(path); }));
    ProgressOverlay::dismiss();
    // The overlay's container is cleared so it holds no pointer into the window that the test's
    // end destroys.
    ProgressOverlay::setContainer(nullptr);
}

// The application's player shows a recording's flat colours, the application's red and
// green among them, as they were painted: it reads the matrix the movie says its pictures were
// made with, where one that says nothing is taken for BT.709 at this size.
TEST(RecordingsListServiceTest, ThePlayerShowsTheColoursOfAMovieOfTheMovieWriter) {
    // One colour per vertical band, painted left to right.
    const uint32_t colours[] = {0xe52729, 0x30c050, 0x808080, 0xffffff, 0x000000, 0x2040c0};
    constexpr int kBands = 6;
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("colours.mov"));

    // Two seconds of the bands, written as the engine writes a screen.
    const auto writer = AssetWriter::assetWriterWithURL(Url::fileURLWithPath(path.toStdString()),
                                                        AssetFileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    VideoOutputSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.compressionProperties.averageBitRate = 4000000;
    // With frame reordering off, frames are stored in the order they are shown; a key frame comes
    // at least every eight frames.
    settings.compressionProperties.allowFrameReordering = false;
    settings.compressionProperties.maxKeyFrameInterval = 8;
    const auto input = AssetWriterInput::assetWriterInputWithOutputSettings(settings);
    writer->addInput(input);
    const auto adaptor =
        AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            input, SourcePixelBufferAttributes{.width = kWidth, .height = kHeight});
    ASSERT_TRUE(adaptor);
    ASSERT_TRUE(writer->startWriting());
    // Timestamps count thirtieths of a second from zero, so frame i sits at i/30 seconds.
    writer->startSessionAtSourceTime(CMTimeMake(0, 30));
    const PixelBufferRef picture = PixelBuffer::create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Band index from x: x=213 gives 1278/1280, band 0; x=214 gives band 1; x=1279 gives
            // band 5.
            const uint32_t rgb = colours[x * kBands / kWidth];
            // Four bytes per pixel; rows are bytesPerRow apart, which may be more than width times
            // four.
            uint8_t *pixel = picture->baseAddress() + y * picture->bytesPerRow() + x * 4;
            // Byte 0 takes the colour's lowest byte, blue, as the buffer is BGRA.
            pixel[0] = rgb & 0xff;  // BGRA
            pixel[1] = rgb >> 8 & 0xff;
            pixel[2] = rgb >> 16 & 0xff;
            pixel[3] = 255;
        }
    }
    // Sixty frames at thirty per second make two seconds; each append waits until the input takes
    // more data.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(qttest::waitUntil([&] { return input->isReadyForMoreMediaData(); }, 10000));
        ASSERT_TRUE(adaptor->appendPixelBuffer(picture, CMTimeMake(i, 30)));
    }
    // The completion handler may run on another thread, so a promise carries the signal and the
    // wait is capped at thirty seconds.
    std::promise<void> finished;
    writer->finishWritingWithCompletionHandler([&finished] { finished.set_value(); });
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(writer->status(), AssetWriterStatus::Completed);

    // Created without a parent; the QPointer notices if closing destroys it, so the scope guard
    // closes it only while it still exists.
    auto *player = new MoviePlayerViewController(QUrl::fromLocalFile(path));
    const QPointer<MoviePlayerViewController> guard(player);
    auto close = qScopeGuard([&] {
        if (guard) {
            guard->close();
        }
    });
    player->show();
    QVideoSink *sink = player->moviePlayer()->videoSink();
    ASSERT_NE(sink, nullptr);
    QVideoFrame shown;
    // Connected with player as context, so the handler stops when the player goes; only valid
    // frames are kept.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, player, [&](const QVideoFrame &frame) {
        if (frame.isValid()) {
            shown = frame;
        }
    });
    player->moviePlayer()->play();
    ASSERT_TRUE(qttest::waitUntil([&] { return shown.isValid(); }, 10000))
        << player->moviePlayer()->errorString().toStdString();
    EXPECT_EQ(shown.surfaceFormat().colorSpace(), QVideoFrameFormat::ColorSpace_BT601);
    const QImage image = shown.toImage();
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    for (int i = 0; i < kBands; ++i) {
        // Samples each band's middle on the centre row: band 0 at x=106, band 5 at x=1173, y=360.
        const QRgb found = image.pixel(kWidth * (2 * i + 1) / (2 * kBands), kHeight / 2);
        const uint32_t painted = colours[i];
        // A tolerance of 8 per channel allows for compression and conversion; the painted colour
        // is printed in hex on failure.
        EXPECT_NEAR(qRed(found), static_cast<int>(painted >> 16 & 0xff), 8) << std::hex << painted;
        EXPECT_NEAR(qGreen(found), static_cast<int>(painted >> 8 & 0xff), 8) << std::hex << painted;
        EXPECT_NEAR(qBlue(found), static_cast<int>(painted & 0xff), 8) << std::hex << painted;
    }
}

}  // namespace
