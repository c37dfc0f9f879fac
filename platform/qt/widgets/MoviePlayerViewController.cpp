/*
 * Builds the player window and wires the QMediaPlayer to its widgets. Sound goes to a QAudioOutput
 * and pictures go to the MovieVideoView's sink. Signal connections keep the button label, the
 * slider and the error line in step with the player. The slider's range follows the duration in
 * milliseconds; playback moves the slider unless the user holds it, and dragging it seeks.
 */
#include "platform/qt/widgets/MoviePlayerViewController.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "platform/qt/widgets/MovieVideoView.h"

// Qt::Window makes this a top-level window even when it has a parent.
MoviePlayerViewController::MoviePlayerViewController(const QUrl &contentURL, QWidget *parent)
    : QWidget(parent, Qt::Window),
      contentURL_(contentURL),
      player_(new QMediaPlayer(this)),
      audio_(new QAudioOutput(this)),
      video_(new MovieVideoView(this)),
      play_(new QPushButton(this)),
      position_(new QSlider(Qt::Horizontal, this)),
      error_(new QLabel(this)) {
    setObjectName(QStringLiteral("pivora-movie-player"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(contentURL.fileName());
    play_->setObjectName(QStringLiteral("player-play"));
    error_->setObjectName(QStringLiteral("player-error"));
    error_->setVisible(false);

    auto *controls = new QHBoxLayout;
    controls->addWidget(play_);
    controls->addWidget(position_, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(video_, 1);
    layout->addWidget(error_);
    layout->addLayout(controls);

    player_->setAudioOutput(audio_);
    player_->setVideoSink(video_->videoSink());
    connect(play_, &QPushButton::clicked, this, [this] {
        if (isPlaying()) {
            player_->pause();
        } else {
            player_->play();
        }
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { updateButton(); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                // A movie plays: an earlier error no longer holds.
                if (status == QMediaPlayer::BufferedMedia && isPlaying()) {
                    // The error line is hidden again only once buffered media is actually playing.
                    error_->setVisible(false);
                }
                updateButton();
            });
    connect(player_, &QMediaPlayer::durationChanged, this,
            [this](qint64 duration) { position_->setRange(0, static_cast<int>(duration)); });
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // While the user holds the slider, position ticks are ignored so they do not pull the
        // handle away from the drag.
        if (!position_->isSliderDown()) {
            position_->setValue(static_cast<int>(position));
        }
    });
    // sliderMoved fires only for user drags, not for setValue(), so the position updates above
    // never seek.
    connect(position_, &QSlider::sliderMoved, player_,
            [this](int position) { player_->setPosition(position); });
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) {
                error_->setText(text);
                error_->setVisible(true);
            });
    player_->setSource(contentURL);
    updateButton();
    resize(640, 480);
}

MoviePlayerViewController::~MoviePlayerViewController() {
    // Stopped explicitly before the child objects (player, sink, output) are torn down.
    player_->stop();
}

MoviePlayerViewController *MoviePlayerViewController::presentMoviePlayerViewControllerAnimated(
    const QUrl &contentURL, QWidget *presenter) {
    // The window has no parent and deletes itself on close. The presenter is used only to centre
    // it on the presenter's window.
    auto *player = new MoviePlayerViewController(contentURL);
    if (presenter) {
        const QRect frame = presenter->window()->geometry();
        player->move(frame.center() - player->rect().center());
    }
    player->show();
    // play() follows show() at once; setSource() ran in the constructor.
    player->moviePlayer()->play();
    return player;
}

bool MoviePlayerViewController::isPlaying() const {
    // A source that fails leaves the player in its playing state with nothing to play.
    return player_->playbackState() == QMediaPlayer::PlayingState &&
           player_->mediaStatus() != QMediaPlayer::InvalidMedia;
}

void MoviePlayerViewController::updateButton() {
    play_->setText(isPlaying() ? tr("Pause") : tr("Play"));
}
