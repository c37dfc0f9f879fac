/*
 * Reads the ad switches and the banner spacing from the analytics service's remote parameters on
 * every call, and presents the share sheet. The two switches pass the parameter text through
 * isTrueText. The spacing goes through AllApp::integerValue, so its leading-integer text rules
 * apply.
 */
#include <QAction>
#include <QWidget>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/net/UsageAnalytics.h"
#include "platform/qt/widgets/ActivitySheet.h"

namespace {

const QString kShareText =
    QStringLiteral("I recommend #Pivora. You can record your screen to video easily! ");

// A text that reads as a true value: after optional blanks, an optional sign and leading
// zeros, its next character is Y, y, T, t or a digit 1 to 9.
bool isTrueText(const QString &text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        ++i;
    }
    while (i < text.size() && text[i] == QLatin1Char('0')) {
        ++i;
    }
    // Empty text, blanks only, or zeros only ("0", "-000") all read as false.
    if (i == text.size()) {
        return false;
    }
    const char16_t c = text[i].unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

bool switchIsOn(const char *parameter) {
    return isTrueText(UsageAnalytics::getConfigParams(QLatin1String(parameter)));
}

}  // namespace

bool AllAppTweak::enableBannerAds() {
    return switchIsOn("OCEnableBA");
}

bool AllAppTweak::enableInterstitialAds() {
    return switchIsOn("OCEnableIA");
}

int AllAppTweak::getNumRowsContainOneBannersAd() {
    // An absent parameter is the empty text, whose value is 0.
    const int32_t n =
        AllApp::integerValue(UsageAnalytics::getConfigParams(QStringLiteral("OCNumPerBA")));
    // Examples: 0, a negative number or text without digits gives 8; 1 gives 2; 5 gives 5.
    if (n < 1) {
        return 8;
    }
    return std::max(n, 2);
}

void AllAppTweak::popShareViewFromRootController(QWidget *rootController, QAction *barButtonItem,
                                                 const QRect &rect, QWidget *view) {
    // The configuration is loaded from its file on each call. The share text ends with the handle
    // and a newline.
    const AppConfiguration configuration = AppConfiguration::load();
    auto *sheet = new ActivitySheet(kShareText + configuration.twitterHandle + QLatin1Char('\n'),
                                    configuration.packagePageUrl(), rootController);
    // On a pad the sheet opens as a popover anchored at the rectangle within view; elsewhere it is
    // modal.
    if (Device::current()->userInterfaceIdiom() == Device::Idiom::Pad) {
        sheet->presentPopover(barButtonItem, rect, view);
    } else {
        sheet->presentModal();
    }
}
