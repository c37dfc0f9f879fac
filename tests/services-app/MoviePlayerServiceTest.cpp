// The recordings' player on the virtual display, with its sound through the sound server: every
// opening shows the movie's picture, a turned movie in its turned shape, and its button and
// position bar pause, play, seek and start again after the end; a file that is no movie says so.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "platform/qt/widgets/MoviePlayerViewController.h"
#include "platform/qt/widgets/MovieVideoView.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/qt/support/ShownPicture.h"
#include "tests/recorder/MuxerFixtures.h"
#include "tests/support/MediaFixtures.h"

namespace {

constexpr uint32_t kColour = 0x2040c0;
// The first picture comes well within this on a loaded machine.
constexpr int kPictureMs = 10000;

// A movie of one flat colour with a tone, as the list offers it to the player.
QString writeMovie(const QTemporaryDir &dir, double seconds) {
    const QString path = dir.filePath(QStringLiteral("flat.mov"));
    mediafixture::MovieOptions options;
    options.seconds = seconds;
    options.width = 320;
    options.height = 240;
    options.flatColour = kColour;
    options.colourMatrix = 6;
    EXPECT_TRUE(mediafixture::writeMovie(path.toStdString(), options));
    return path;
}

// Two seconds of the four quadrants at 640x360, coded as the engine codes a screen, written by
// the engine's muxer with the picture to be turned `rotation` degrees clockwise for showing.
// Empty, with a failure, when it can't be written.
QString writeQuadrantMovie(const QTemporaryDir &dir, int rotation) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    const auto paint = [](AVFrame *frame, int) {
        for (int plane = 0; plane < 3; ++plane) {
            const int step = plane == 0 ? 1 : 2;
            for (int y = 0; y < frame->height / step; ++y) {
                for (int x = 0; x < frame->width / step; ++x) {
                    const auto quadrant =
                        mediafixture::quadrantAt(x * step, y * step, kWidth, kHeight);
                    frame->data[plane][y * frame->linesize[plane] + x] = mediafixture::yuvOf(
                        mediafixture::kQuadrantColours[quadrant], 6, false)[plane];
                }
            }
        }
    };
    const muxer_fixtures::EncodedVideo video =
        muxer_fixtures::encodeH264(60, 30, kWidth, kHeight, true, paint);
    const QString path = dir.filePath(QStringLiteral("turned.mov"));
    return muxer_fixtures::writeVideoMovie(path.toStdString(), video, rotation) ? path : QString();
}

// Whether the player's picture, as its view paints it, shows the movie's colour in the middle.
bool showsTheMovie(MoviePlayerViewController *player) {
    auto *view = player->findChild<MovieVideoView *>();
    if (view == nullptr) {
        return false;
    }
    const QImage picture = view->grab().toImage();
    return qttest::nearColour(picture.pixel(picture.width() / 2, picture.height() / 2), kColour);
}

void closeAndWait(MoviePlayerViewController *player) {
    QPointer<MoviePlayerViewController> guard(player);
    player->close();
    ASSERT_TRUE(qttest::waitUntil([&] { return guard.isNull(); }));
}

// Opened again and again in one process, as a user opens one recording after another: each
// opening plays and shows its picture. The picture's sink is made once per player and never
// swapped while the movie starts, which could leave the movie stopped with a black picture.
TEST(MoviePlayerServiceTest, EveryOpeningShowsTheMovie) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QUrl movie = QUrl::fromLocalFile(writeMovie(dir, 4));
    QWidget presenter;
    presenter.resize(400, 300);
    presenter.show();
    for (int opening = 0; opening < 12; ++opening) {
        SCOPED_TRACE(opening);
        auto *player =
            MoviePlayerViewController::presentMoviePlayerViewControllerAnimated(movie, &presenter);
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(
            qttest::waitUntil([&] { return player->moviePlayer()->position() > 200; }, kPictureMs))
            << "state " << player->moviePlayer()->playbackState() << ", media "
            << player->moviePlayer()->mediaStatus() << ", error "
            << player->moviePlayer()->errorString().toStdString();
        EXPECT_TRUE(qttest::waitUntil([&] { return showsTheMovie(player); }, kPictureMs));
        EXPECT_EQ(player->moviePlayer()->error(), QMediaPlayer::NoError);
        closeAndWait(player);
    }
}

// A movie turned a quarter for showing, as a "Portrait" recording of a landscape screen is
// written: it shows taller than wide, fitted to the window, with each quarter of the picture
// where FFmpeg shows it.
TEST(MoviePlayerServiceTest, ATurnedMovieShowsInItsTurnedShape) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeQuadrantMovie(dir, 90);
    ASSERT_FALSE(path.isEmpty());
    auto *player = MoviePlayerViewController::presentMoviePlayerViewControllerAnimated(
        QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(player, nullptr);
    auto *view = player->findChild<MovieVideoView *>();
    ASSERT_NE(view, nullptr);
    // FFmpeg's picture of this file (ffmpeg -i turned.mov -frames:v 1 turned.png), 360x640.
    using namespace mediafixture;
    const std::array<int, 4> ffmpegShows = {kBottomLeft, kTopLeft, kBottomRight, kTopRight};
    QImage drawn;
    QRect box;
    EXPECT_TRUE(qttest::waitUntil(
        [&] {
            drawn = view->grab().toImage();
            box = qttest::pictureBounds(drawn);
            return !box.isEmpty() && qttest::quadrantsShown(drawn, box) == ffmpegShows;
        },
        kPictureMs))
        << "picture " << box.width() << "x" << box.height();
    // 360x640 fitted to the view: as tall as the view, and 9:16.
    EXPECT_EQ(box.height(), view->height());
    EXPECT_NEAR(box.width(), box.height() * 9.0 / 16.0, 2.0);
    EXPECT_NEAR(box.center().x(), view->width() / 2.0, 2.0);
    closeAndWait(player);
}

// A file that is no movie: the player says why, and its button offers to play, as nothing
// plays.
TEST(MoviePlayerServiceTest, AFileThatIsNoMovieSaysSoAndOffersToPlay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile movie(writeMovie(dir, 1));
    ASSERT_TRUE(movie.open(QIODevice::ReadWrite));
    ASSERT_TRUE(movie.resize(100));
    movie.close();
    // GStreamer's decodebin drops the demuxer's error when it comes while the demuxer is still
    // being started, and then none ever comes: seldom, and more often on a busy machine. Such an
    // opening is closed and the file opened again.
    MoviePlayerViewController *player = nullptr;
    for (int opening = 0; opening < 3 && player == nullptr; ++opening) {
        auto *opened = MoviePlayerViewController::presentMoviePlayerViewControllerAnimated(
            QUrl::fromLocalFile(movie.fileName()), nullptr);
        ASSERT_NE(opened, nullptr);
        if (qttest::waitUntil(
                [&] { return opened->moviePlayer()->mediaStatus() == QMediaPlayer::InvalidMedia; },
                kPictureMs)) {
            player = opened;
        } else {
            closeAndWait(opened);
        }
    }
    ASSERT_NE(player, nullptr) << "no error in three openings";
    auto *button = player->findChild<QPushButton *>(QStringLiteral("player-play"));
    auto *error = player->findChild<QLabel *>(QStringLiteral("player-error"));
    ASSERT_TRUE(button && error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(button->text(), QStringLiteral("Play"));
    // Pressed, it still has nothing to play.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QStringLiteral("Play"));
    EXPECT_TRUE(error->isVisible());
    closeAndWait(player);
}

TEST(MoviePlayerServiceTest, TheEndPlayingAgainPauseAndSeek) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QUrl movie = QUrl::fromLocalFile(writeMovie(dir, 3));
    auto *player =
        MoviePlayerViewController::presentMoviePlayerViewControllerAnimated(movie, nullptr);
    ASSERT_NE(player, nullptr);
    QMediaPlayer *media = player->moviePlayer();
    auto *button = player->findChild<QPushButton *>(QStringLiteral("player-play"));
    auto *bar = player->findChild<QSlider *>();
    ASSERT_TRUE(button && bar);
    ASSERT_TRUE(qttest::waitUntil([&] { return media->position() > 200; }, kPictureMs));
    EXPECT_EQ(button->text(), QStringLiteral("Pause"));
    // The bar spans the movie once the player has read its length.
    ASSERT_TRUE(qttest::waitUntil([&] { return std::abs(bar->maximum() - 3000) < 100; }))
        << bar->maximum();

    // It plays to the end, where the button offers to play again.
    ASSERT_TRUE(qttest::waitUntil([&] { return media->mediaStatus() == QMediaPlayer::EndOfMedia; },
                                  kPictureMs))
        << "state " << media->playbackState() << ", media " << media->mediaStatus() << ", position "
        << media->position();
    EXPECT_EQ(media->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_EQ(button->text(), QStringLiteral("Play"));
    EXPECT_EQ(media->error(), QMediaPlayer::NoError);

    // Played again from the start.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(qttest::waitUntil(
        [&] {
            return media->playbackState() == QMediaPlayer::PlayingState &&
                   media->position() > 200 && media->position() < 2000;
        },
        kPictureMs))
        << media->position();
    EXPECT_EQ(button->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(showsTheMovie(player));

    // The button pauses, and plays on from there.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(
        qttest::waitUntil([&] { return media->playbackState() == QMediaPlayer::PausedState; }));
    EXPECT_EQ(button->text(), QStringLiteral("Play"));
    const qint64 paused = media->position();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(qttest::waitUntil([&] { return media->position() > paused + 200; }, kPictureMs))
        << paused << " " << media->position();
    EXPECT_EQ(button->text(), QStringLiteral("Pause"));

    // The bar seeks: the position goes where it was dragged, and so does the bar.
    bar->setSliderDown(true);
    bar->setSliderPosition(2500);
    bar->setSliderDown(false);
    EXPECT_TRUE(qttest::waitUntil([&] { return media->position() >= 2400; })) << media->position();
    EXPECT_GE(bar->value(), 2400);
    closeAndWait(player);
}

}  // namespace
