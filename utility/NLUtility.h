#pragma once

#include <QDateTime>
#include <QList>
#include <QPointerEvent>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "utility/NLExportCallbacks.h"

// The utility library's shared operations; no instances, no state. Each call works only on its
// arguments, the main bundle and the file system.
class NLUtility {
public:
    NLUtility() = delete;

    // The write test's error: domain "NLUtility", code -1041, description
    // "Can't write to this path".
    static constexpr const char *kErrorDomain = "NLUtility";
    static constexpr int kCantWriteErrorCode = -1041;
    static ErrorPtr cantWriteError();

    // ---- The application bundle

    // The main bundle's information-dictionary value under the key; invalid for a null or
    // absent key (a null key does not read the bundle).
    static QVariant appInfo(const QString &key);
    // "CFBundleVersion", the build version.
    static QString appVersion();
    static QString appBundleId();

    // ---- Folders, as text made from the home directory; no file is touched

    static QString homeDir();
    static QString docDir();                                 // "<home>/Documents"
    static QString tmpDir();                                 // "<home>/tmp"
    static QString cachesPath(const QString &ignored = {});  // "<home>/Library/Caches"
    static QString documentsPath(const QString &name);       // "<home>/Documents/<name>"

    // Returns the path after making the folder (with the folders above it) when nothing at all
    // is there; a failure to make it is ignored. Anything already there is left alone.
    static QString getDirPathCreateIfNeed(const QString &path);

    // ---- Files

    // True when a new file may be made at the path: nothing is there, or something is and
    // `overrideExisting` removed it. On false, `error` (when given) gets the removal's error or
    // the write test's error; on true it is cleared.
    static bool creatableAtFilePath(const QString &path, bool overrideExisting,
                                    ErrorPtr *error = nullptr);

    // Moves the item into the folder under the name (the item's own name when the name is
    // null), making the folder when it is missing. Never replaces an existing file: false then,
    // and both files stay. False too for a missing source or folder, and for a name that is not
    // a single file name ("", ".", "..", "/" or NUL inside).
    static bool moveItem(const QString &source, const QString &dir, const QString &name);
    static bool moveItem(const QString &source, const QString &dir);
    // moveItem() with the destination path's folder and last component.
    static bool moveItemAtSrc(const QString &source, const QString &destination);
    // Moves a file URL's file into the documents folder under its own name. True once the move
    // was tried (whatever its outcome); false for an empty or non-file URL.
    static bool moveItemToDocDir(const QUrl &url);
    // Removes the file or the folder with its contents; the outcome is not reported.
    static void removeItemAtPath(const QString &path);

    // ---- Dialogs (start them on the main thread; they return at once)

    // Asks for a new name for the file and renames it in its folder, keeping its extension when
    // the new name has none. The completion, when given, gets the new path after a rename. A
    // name that is taken, or that would leave the folder, is refused with an error alert.
    static void renameFileNameAtPath(const QString &path,
                                     std::function<void(const QString &newPath)> complete);
    // Asks for a text, starting with `text`. The decision gets the typed text and a message
    // slot; it returns true to accept. On refusal an error alert shows the message it left, or
    // a standard one. Nothing is shown without a decision.
    static void getInputWithPlaceholder(
        const QString &text, std::function<bool(const QString &text, QString &message)> decision);

    // ---- Human-readable texts

    // "1.50GB", "2MB", "1KB", "512B": units of 1024, whole MB and KB rounded up.
    static QString diskSizeToHumanString(quint64 bytes);
    // "0:05", "59:59" below an hour; "1:00:00", "27:46:40" from an hour on.
    static QString timeToHumanString(quint64 milliseconds);
    // "999", "1k", "1m", "1b", truncated.
    static QString numberToHumanString(quint64 count);
    // The present moment as "yyyy-MM-dd_HH:mm:ss" in the system time zone.
    static QString currentDatetimeString();
    // The date as "yyyy-MM-dd" in the system time zone; null for an invalid date.
    static QString dateToHumanString(const QDateTime &date);

    // ---- File-extension lists (lower case, no dot)

    static const QStringList &validVideoFileExtensions();  // 35 entries, shared
    static const QStringList &validAudioFileExtensions();  // 24 entries, shared
    // A new list: the video list, then the audio list.
    static QStringList validMediaFileExtensions();
    // Lower-cased, then compared exactly (no trimming); false for null.
    static bool isValidVideoFileExtension(const QString &extension);
    static bool isValidAudioFileExtension(const QString &extension);
    static bool isValidMediaFileExtension(const QString &extension);
    static bool isTextFileExtension(const QString &extension);
    // Compared with the web table ignoring the case of ASCII letters; false for null.
    static bool isWebFileExtension(const QString &extension);
    // "com", a text extension or a web extension.
    static bool isAsciiFileExtension(const QString &extension);
    // Trimmed of spaces and tabs (not line breaks): not empty and not a web extension.
    static bool isDownloadableExtension(const QString &extension);

    // ---- Secret strings, push permission and device checks (NLUtilityDevice.cpp)

    // Secret strings of the application's scope (prefix: appBundleId()) and of the scope that
    // all applications share (prefix "System-Global-"): the item "prefix.key" of the secret
    // store. A null string deletes the item; a read with no item, or a failed one, gives a null
    // string. Failures are not reported. Any thread may call; each call blocks on the store.
    static void setLockboxAppString(const QString &string, const QString &key);
    static QString getLockboxAppStringForKey(const QString &key);
    static void setLockboxSystemString(const QString &string, const QString &key);
    static QString getLockboxSystemStringForKey(const QString &key);
    // The prefix of the shared scope.
    static constexpr const char *kLockboxSystemPrefix = "System-Global-";

    // Registers for badge, sound and alert notifications and for remote notifications: the
    // settings path from version 8.0 on, the older single call below it. Main thread only.
    static void askPushNotificationsPermissions();

    // True when "/Applications/Cydia.app" or "/private/var/lib/apt/" exists; both are looked up.
    static bool isJailbreak();

    // The device's system version text, and its leading number ("8.4" gives 8.4f, "9.0.2"
    // gives 9.0f, a text that does not start with a number 0).
    static float iOSVersionValue();
    static QString iOSVersionString();
    // 6.0 <= v < 7.0, 7.0 <= v < 8.0, 8.0 <= v < 9.0 for v = iOSVersionValue().
    static bool isIOS6();
    static bool isIOS7();
    static bool isIOS8();

    // Begins a new background task, ending the one begun by the previous call. Main thread only.
    static void askBackgroundProcess();

    // The moment the system booted, in seconds since 1970 (microsecond resolution); 0 when it
    // can't be read.
    static double systemBootTime();
    // systemBootTime() as a date (UTC).
    static QDateTime systemBootDate();
    // Seconds since the boot; 0 when the boot time can't be read.
    static double systemUptime();

    // (end of the device section)

    // ---- Exporting media items to files (NLUtilityExport.cpp)

    // Copies the photo-library item of the URL byte for byte into the folder, under the item's
    // file name made safe (PathText::safeFileName). Returns at once. The copy runs on a global
    // queue, where `abort` is asked before each read; progress, success and failure are queued
    // on the main queue. The file appears whole at success: it is written under a temporary
    // name in the folder and then renamed, replacing an existing file only with
    // `overrideExisting`. A failed or aborted copy removes what it wrote and leaves any old
    // file as it was. Failures: failure(null, library error) when the library cannot answer;
    // failure(null, null) for no item; failure(null, "Can't write to this path") for a name
    // that cannot be made safe; failure(target, the write test's error) when the target exists
    // and may not be replaced; failure(target, null) when no buffer or file can be had or on
    // abort; failure(target, error) for a read, write or rename error.
    static void saveALAsset(const QUrl &url, const QString &folder, bool overrideExisting,
                            NLExportAbortBlock abort, NLExportProgressBlock progress,
                            NLExportSuccessBlock success, NLExportFailureBlock failure);

    // Exports the media item of the URL (a file URL, a path, or an "ipod-library" URL of the
    // music library) into the folder, as "TITLE.EXT": the title from the file's metadata, else
    // the library item's title, else the URL's base name (with "-ID" when the URL has an id);
    // the extension of the best file type the export can write. No preset means passthrough;
    // a time range of (start second, end second), all zero for the whole item. The file is
    // written under a temporary name in the folder and takes its name at success, so an
    // override never loses the old file to a failed export. Returns at once; progress, success
    // and failure arrive on the main queue, abort is asked on the main thread every 0.2 s.
    static void saveAVAsset(const QUrl &url, const QString &to, bool overrideExisting,
                            NLExportAbortBlock abort, NLExportProgressBlock progress,
                            NLExportSuccessBlock success, NLExportFailureBlock failure);
    static void saveAVAsset(const QUrl &url, const QString &to, const QString &presetName,
                            const QSizeF &timeRange, bool overrideExisting,
                            NLExportAbortBlock abort, NLExportProgressBlock progress,
                            NLExportSuccessBlock success, NLExportFailureBlock failure);
    // Writes one QuickTime movie at dst from one track of each source (its `type`, its `range`
    // laid from time zero), cut to the shorter range. No preset means the highest quality. A
    // source that does not open or has no track of its type reports failure(dst, error).
    static void mergeAVAssetWithSrc1(const std::shared_ptr<NLMergeAssetCell> &src1,
                                     const std::shared_ptr<NLMergeAssetCell> &src2,
                                     const QString &dst, const QString &presetName,
                                     bool overrideExisting, NLExportAbortBlock abort,
                                     NLExportProgressBlock progress, NLExportSuccessBlock success,
                                     NLExportFailureBlock failure);
    // (start, end - start) of the pair, in seconds, as times at the scale.
    static CMTimeRange CGSize2CMTimeRange(const QSizeF &pair, int32_t scale);
    // The first of the video preference list among the types when the asset has pictures, else
    // (or when none matched) the first of the audio list when it has sound; else QuickTime movie.
    static QString chooseBestExportFileTypeFromTypes(
        const QStringList &types, const std::shared_ptr<const MediaAsset> &asset);
    // The file types the export can write; waits for the answer, at most 10 seconds (then none).
    static QStringList determineCompatibleFileTypesForAssetExportSession(
        const std::shared_ptr<AssetExportSession> &session);

    // (end of the export section)

    // ---- Music library, media titles and small utilities (NLUtilityMisc.cpp)

    // The music-library item with the persistent id, or null.
    static std::shared_ptr<MediaItem> getMPMediaItemFromPersistentID(qint64 persistentID);
    // The item's title property; null for no item.
    static QString parseMediaTitleFromMPMediaItem(const std::shared_ptr<MediaItem> &item);
    // The title in the media file's metadata: the tag "title" or "title-LANG" whose language
    // comes first in the user's preferred languages, else the first title; null when there is
    // none or the URL does not open (at once, never waiting).
    static QString parseMediaTitleFromAVMetadataItemByURL(const QUrl &url);

    // The store-review address for the application id ("%@" of the value): the application
    // page on systems from 7.0 below 7.1, the newer review page from 8.0, else the review page.
    static QUrl appStoreReviewURL(const QVariant &appId);
    // True when the text holds a blocked video host, ignoring case.
    static bool isProhibitDownloadURL(const QString &url);
    // A plain alert: the message as title, the detail as message, one button "OK". This and
    // the widget operations below run on the main thread.
    static void showMessage(const QString &message, const QString &detail);
    // The MD5 of every UTF-8 byte of the text, as 32 lower-case hex digits.
    static QString MD5StringWithKey(const QString &key);
    // From system version 7.0, gives the screen's navigation bar (its first QToolBar) a plain
    // background of the light violet bar colour. A null screen or one without a bar is left alone.
    static void commSettingsForIOS7(QWidget *controller);
    // The first view of the list that has the keyboard focus and is not `notView`; null if none.
    static QWidget *findFocusViewOnViews(const QList<QWidget *> &views, const QWidget *notView);
    // Clears the focus of the view found among `views`, the widget that received the pointer
    // event (`touchedView`) excluded. An event without points excludes nothing.
    static void resignFocusWhileTouch(const QPointerEvent *event, const QWidget *touchedView,
                                      const QList<QWidget *> &views);
    // The rectangle scaled by the factor about its centre. A rectangle of width 0 keeps its
    // width and has its height scaled; a non-finite factor returns the rectangle unchanged.
    static QRectF rectAdjustByPercent(const QRectF &rect, float percent);
    // The rectangle with its height replaced.
    static QRectF rectUpdateHeight(const QRectF &rect, double height);
    // A new screen of the identifier from the named storyboard; empty when it has none.
    static std::unique_ptr<QWidget> ctrlFrom(const QString &storyboardName,
                                             const QString &identifier);
    // True the first time for a key (remembered in the user defaults), false afterwards. An
    // empty key is always true and stores nothing.
    static bool isFirstTouch(const QString &key);
    // Writes the settings property list at `plistFile` to `savePath` (atomically, XML) with the
    // specifiers put in front of its "PreferenceSpecifiers", or without the specifiers whose
    // "Title" is one of the titles. False, writing nothing, when the source is not a readable
    // dictionary, a specifier is not a property-list value, or the write fails.
    static bool addItems(const QVariantList &items, const QString &plistFile,
                         const QString &savePath);
    static bool deleteItemsWithTitles(const QStringList &titles, const QString &plistFile,
                                      const QString &savePath);

    // (end of the utilities section)
};
