// The recordings' player on the virtual display, with its sound through the sound server: every
// opening shows the movie's picture, and its button and position bar pause, play, seek and
// start again after the end.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "platform/qt/widgets/MoviePlayerViewController.h"
#include "platform/qt/widgets/MovieVideoView.h"
#include "tests/qt/support/QtTestSupport.h"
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

// Whether the player's picture, as its view paints it, shows the movie's colour in the middle.
bool showsTheMovie(MoviePlayerViewController *player) {
    auto *view = player->findChild<MovieVideoView *>();
    if (view == nullptr) {
        return false;
    }
    const QImage picture = view->grab().toImage();
    const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
    return std::abs(qRed(middle) - int(kColour >> 16 & 0xff)) <= 8 &&
           std::abs(qGreen(middle) - int(kColour >> 8 & 0xff)) <= 8 &&
           std::abs(qBlue(middle) - int(kColour & 0xff)) <= 8;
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
