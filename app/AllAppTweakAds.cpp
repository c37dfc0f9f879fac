#include "app/AllAppTweak.h"

// To be built: the ad switches and the share sheet.
bool AllAppTweak::enableBannerAds() {
    return false;
}
bool AllAppTweak::enableInterstitialAds() {
    return false;
}
int AllAppTweak::getNumRowsContainOneBannersAd() {
    return 8;
}
void AllAppTweak::popShareViewFromRootController(QWidget *, QAction *, const QRect &, QWidget *) {}
