#pragma once

#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;

class MovieVideoView;

// A window that plays one movie at once: picture, sound, a play/pause button and a position
// slider. Qt Multimedia plays through GStreamer into the sink of a MovieVideoView, which paints
// the picture. The window deletes itself when closed, which stops the playback. Main thread only.
//
// Object names, for tests: the window "pivora-movie-player", its button "player-play", the line
// that tells why nothing plays "player-error".
class MoviePlayerViewController final : public QWidget {
    Q_OBJECT

public:
    explicit MoviePlayerViewController(const QUrl &contentURL, QWidget *parent = nullptr);
    ~MoviePlayerViewController() override;

    // Shows a new player for the URL as a window of its own, playing; the presenter only
    // places it.
    static MoviePlayerViewController *presentMoviePlayerViewControllerAnimated(
        const QUrl &contentURL, QWidget *presenter);

    QMediaPlayer *moviePlayer() const { return player_; }
    const QUrl &contentURL() const { return contentURL_; }

private:
    // Whether a movie plays: playing, and not stopped by an error.
    bool isPlaying() const;
    void updateButton();

    QUrl contentURL_;
    QMediaPlayer *player_;
    QAudioOutput *audio_;
    MovieVideoView *video_;
    QPushButton *play_;
    QSlider *position_;
    QLabel *error_;
};
