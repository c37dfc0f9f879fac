#pragma once

#include <QRect>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

#include "recorder/TDRecorder.h"

class QAction;
class QWidget;

// Code the application shares with the recorder host: the recorder factory, the
// half-resolution table, the recordings folder and the recording-name prompt. No instances, no
// state.
class AllAppTweak {
public:
    AllAppTweak() = delete;

    // A recorder for the start command's dictionary: "tweak.ex.url" parsed as a URL;
    // audioSource 1 when "tweak.ex.audio_source" is non-zero, else 0; orientation as received;
    // for a file URL the resolution is calcHalfResolution() when "tweak.ex.resolution" is 1,
    // else the configuration's own; for any other URL it is 480. Everything else keeps the
    // default configuration's value. A missing or unreadable URL leaves the configuration
    // without one, which the recorder refuses. nullptr when the recorder refuses the
    // configuration; the recorder then reports that through the error block, which is handed
    // over unchanged. Runs on the caller's thread.
    static std::shared_ptr<TDRecorder> createRecorderWithInfo(const QVariantMap &info,
                                                              TDRecorder::ErrorBlock errorBlock);

    // The short side for half resolution, from the current device: a pad gives 720 at scale 2
    // and 360 otherwise; any other device gives, for its integer scale times the integer
    // longer side of its screen in points, 320 for 960 or 1136, 360 for 1334, 720 for 2208,
    // and for any other screen half of its shorter side in pixels, to the nearest even number
    // (160 when the screen gives no size).
    static int32_t calcHalfResolution();

    // "<home>/Documents/Pivora", made (with the folders above it) whenever nothing is there.
    static QString recordingsDir();
    // "<home>/Documents/<name>".
    static QString documentsPath(const QString &name);
    // The path, after making the folder with the folders above it when nothing at all is
    // there; a failure to make it is ignored, and a file in its place is left alone.
    static QString getDirPathCreateIfNeed(const QString &path);

    // Decides on a typed name: true accepts it; false refuses it, with the error text to show
    // (none: a standard text).
    using InputCompleteBlock = std::function<bool(const QString &text, QString &errorText)>;
    // Shows the recording-name prompt, starting with the text, and returns at once. "Start
    // Recording" is enabled only while the field holds a character; it calls the block on the
    // main queue. After a refusal, an error alert follows the prompt. Main thread. Without a
    // block nothing is shown.
    static void getInputWithPlaceholder(const QString &text, InputCompleteBlock completeBlock);

    // The ad switches of the remote configuration, read at every call: "OCEnableBA",
    // "OCEnableIA", and "OCNumPerBA" (recordings per banner row: 8 when below 1, never
    // below 2).
    static bool enableBannerAds();
    static bool enableInterstitialAds();
    static int getNumRowsContainOneBannersAd();

    // Recommends the product: the share text and the package page, from the controller (a
    // popover at the rectangle of the view on a pad). Main thread.
    static void popShareViewFromRootController(QWidget *rootController, QAction *barButtonItem,
                                               const QRect &rect, QWidget *view);
};
