/*
 * Binds each screen identifier of the main storyboard to a factory that makes a fresh instance of
 * that screen whenever controllerByID asks for it. Registration must run before MainWindow is
 * constructed, because its constructor asks the storyboard for the home, recordings and settings
 * screens.
 */
#include "app/application/MainStoryboard.h"

#include "app/application/HomeViewController.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordingsViewController.h"
#include "app/application/SettingsViewController.h"
#include "utility/NLViewHelpers.h"

void MainStoryboard::registerControllers() {
    const auto storyboard = NLStoryboard::main();
    storyboard->registerController(QLatin1String(kInitialId),
                                   [] { return std::make_unique<MainWindow>(); });
    storyboard->registerController(QLatin1String(kHomeId),
                                   [] { return std::make_unique<HomeViewController>(); });
    storyboard->registerController(QLatin1String(kRecordingsId),
                                   [] { return std::make_unique<RecordingsViewController>(); });
    storyboard->registerController(QLatin1String(kSettingsId),
                                   [] { return std::make_unique<SettingsViewController>(); });
}
