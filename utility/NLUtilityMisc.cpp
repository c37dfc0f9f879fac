/*
 * Gathers small helpers: review links chosen by OS version, a host blocklist for downloads, a
 * plain alert, focus and rectangle helpers, a first-use flag in user defaults, and edits to the
 * PreferenceSpecifiers array of a property-list settings file. Both settings edits follow one
 * read-modify-write path. readSettings loads the dictionary, the caller changes the array, and
 * writeSettings validates it and saves it to a path that may differ from the source. Every
 * settings failure is logged and returned as false.
 */
#include <QBrush>
#include <QColor>
#include <QFile>
#include <QPalette>
#include <QSaveFile>
#include <QToolBar>

#include <array>
#include <cmath>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/qt/core/PropertyList.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/Alert.h"
#include "platform/qt/widgets/Storyboard.h"
#include "utility/NLExtensions.h"
#include "utility/NLUtility.h"

namespace {

// Store hosts of our own: the review page on one, the application page and the newer review
// page on the other.
const QString kReviewURLTemplate = QStringLiteral(
    "itms-apps://reviews.taldor.tv/WebObjects/MZStore.woa/wa/"
    "viewContentsUserReviews?type=Purple+Software&id=APP_ID");
const QString kAppPageURLTemplate = QStringLiteral("itms-apps://apps.taldor.tv/app/idAPP_ID");
const QString kNewerReviewURLTemplate = QStringLiteral(
    "itms-apps://apps.taldor.tv/WebObjects/MZStore.woa/wa/viewContentsUserReviews?"
    "id=APP_ID&onlyLatestVersion=true&pageNumber=0&sortOrdering=1&type=Purple+Software");

// Video hosts whose pages are never downloaded, in the order they are searched.
const std::array<QString, 2> kBlockedHosts = {QStringLiteral("youtube.com"),
                                              QStringLiteral("vimeo.com")};

const QString kSpecifiersKey = QStringLiteral("PreferenceSpecifiers");
const QString kTitleKey = QStringLiteral("Title");

// Gives nothing, after logging, when the file won't open or its root is not a dictionary. The
// parser's message is appended only when it gave one.
std::optional<QVariantMap> readSettings(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine("Can't read the settings list %s: %s", qPrintable(path),
                qPrintable(file.errorString()));
        return std::nullopt;
    }
    QString error;
    const QVariant root = PropertyList::read(file.readAll(), &error);
    if (root.typeId() != QMetaType::QVariantMap) {
        logLine("The settings list %s is not a dictionary%s%s", qPrintable(path),
                error.isEmpty() ? "" : ": ", qPrintable(error));
        return std::nullopt;
    }
    return root.toMap();
}

bool writeSettings(const QVariantMap &settings, const QString &path) {
    // The whole dictionary is logged as JSON before validation, whether or not the write then
    // succeeds.
    logLine("%s", qPrintable(NLDictionary::toJSONString(settings)));
    if (!PropertyList::isValid(settings)) {
        logLine("The settings for %s hold a value a property list can't", qPrintable(path));
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write or commit leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(PropertyList::write(settings, PropertyList::Format::Xml)) < 0 ||
        !file.commit()) {
        logLine("Can't write the settings list %s: %s", qPrintable(path),
                qPrintable(file.errorString()));
        return false;
    }
    return true;
}

}  // namespace

QUrl NLUtility::appStoreReviewURL(const QVariant &appId) {
    // Versions below 7.0, and 7.2 up to 8.0, take the first review page; 8.0 and later take the
    // newer one.
    const float version = NLUtility::iOSVersionValue();
    QString url;
    // "7.1" is 7.0999999 in single precision, so 7.1.x takes the application page too.
    if (version >= 7.0f && static_cast<double>(version) < 7.1) {
        url = kAppPageURLTemplate;
    } else if (version >= 8.0f) {
        url = kNewerReviewURLTemplate;
    } else {
        url = kReviewURLTemplate;
    }
    // url is a local copy, so replace leaves the template constants untouched.
    return QUrl(url.replace(QStringLiteral("APP_ID"), appId.toString()));
}

bool NLUtility::isProhibitDownloadURL(const QString &url) {
    for (const QString &host : kBlockedHosts) {
        // Matches anywhere in the string, ignoring case, so a blocked host found in a path or
        // query also counts.
        if (url.contains(host, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

void NLUtility::showMessage(const QString &message, const QString &detail) {
    auto alert = std::make_shared<Alert>();
    // Null strings become empty ones before they reach the alert, which offers a single OK button.
    alert->title = message.isNull() ? QStringLiteral("") : message;
    alert->message = detail.isNull() ? QStringLiteral("") : detail;
    alert->cancelButtonTitle = QStringLiteral("OK");
    AlertPresenter::current()->show(std::move(alert));
}

QString NLUtility::MD5StringWithKey(const QString &key) {
    return NLString::md5(key);
}

void NLUtility::commSettingsForIOS7(QWidget *controller) {
    if (controller == nullptr || NLUtility::iOSVersionValue() < 7.0f) {
        return;
    }
    // findChild searches all descendants and returns the first QToolBar found; without one,
    // nothing changes.
    QToolBar *bar = controller->findChild<QToolBar *>();
    if (bar == nullptr) {
        return;
    }
    // A brush of a plain colour: no background image is left under it.
    QPalette palette = bar->palette();
    // A lavender fill at alpha 210 of 255. setAutoFillBackground is what makes the widget actually
    // paint this Window brush.
    palette.setBrush(QPalette::Window, QBrush(QColor(233, 219, 252, 210)));
    bar->setPalette(palette);
    bar->setAutoFillBackground(true);
}

QWidget *NLUtility::findFocusViewOnViews(const QList<QWidget *> &views, const QWidget *notView) {
    for (QWidget *view : views) {
        if (view != nullptr && view != notView && view->hasFocus()) {
            return view;
        }
    }
    return nullptr;
}

void NLUtility::resignFocusWhileTouch(const QPointerEvent *event, const QWidget *touchedView,
                                      const QList<QWidget *> &views) {
    // Only a touch that carries points spares the touched view. With no event, or an event with no
    // points, whichever listed view has focus loses it; only that first focused view is cleared.
    const QWidget *excluded = (event != nullptr && event->pointCount() > 0) ? touchedView : nullptr;
    if (QWidget *focused = findFocusViewOnViews(views, excluded)) {
        focused->clearFocus();
    }
}

QRectF NLUtility::rectAdjustByPercent(const QRectF &rect, float percent) {
    const float w = static_cast<float>(rect.width());
    const float h = static_cast<float>(rect.height());
    if (!std::isfinite(percent)) {
        return rect;
    }
    // dx is minus half the change in width. A 100 by 50 rect at 1.2 gives dx -10 and dy 50 * -10 /
    // 100 = -5, so adjusted(-10, -5, 10, 5) yields 120 by 60 about the same centre. At 0.5 it
    // shrinks to 50 by 25.
    const float dx = (w * percent - w) * -0.5f;
    // The vertical inset follows the horizontal one in proportion; without a width it is the
    // height's own share of the growth.
    const float dy = w != 0.0f ? h * dx / w : (h * percent - h) * -0.5f;
    return rect.adjusted(dx, dy, -dx, -dy);
}

QRectF NLUtility::rectUpdateHeight(const QRectF &rect, double height) {
    return QRectF(rect.x(), rect.y(), rect.width(), height);
}

std::unique_ptr<QWidget> NLUtility::ctrlFrom(const QString &storyboardName,
                                             const QString &identifier) {
    return Storyboard::storyboardWithName(storyboardName)
        ->instantiateViewControllerWithIdentifier(identifier);
}

bool NLUtility::isFirstTouch(const QString &key) {
    if (key.isEmpty()) {
        return true;
    }
    const std::shared_ptr<UserDefaults> defaults = UserDefaults::standard();
    // Any stored value, even false, marks the key as seen. The first call stores true, so every
    // later call for that key returns false.
    if (defaults->objectForKey(key).isValid()) {
        return false;
    }
    defaults->setObject(true, key);
    return true;
}

bool NLUtility::addItems(const QVariantList &items, const QString &plistFile,
                         const QString &savePath) {
    std::optional<QVariantMap> read = readSettings(plistFile);
    if (!read) {
        return false;
    }
    QVariantMap &settings = *read;
    // New items go before the existing specifiers. A missing key reads as an empty list, so the
    // array becomes just the items.
    settings.insert(kSpecifiersKey, items + settings.value(kSpecifiersKey).toList());
    return writeSettings(settings, savePath);
}

bool NLUtility::deleteItemsWithTitles(const QStringList &titles, const QString &plistFile,
                                      const QString &savePath) {
    std::optional<QVariantMap> read = readSettings(plistFile);
    if (!read) {
        return false;
    }
    QVariantMap &settings = *read;
    QVariantList kept;
    for (const QVariant &specifier : settings.value(kSpecifiersKey).toList()) {
        // A specifier that is not a dictionary, or has no string Title, is kept. Titles must match
        // exactly, case included, and kept entries keep their order.
        const QVariant title = specifier.toMap().value(kTitleKey);
        if (title.typeId() != QMetaType::QString || !titles.contains(title.toString())) {
            kept.append(specifier);
        }
    }
    settings.insert(kSpecifiersKey, kept);
    return writeSettings(settings, savePath);
}
