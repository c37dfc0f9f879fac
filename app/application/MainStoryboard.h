#pragma once

// The storyboard "Main": the application's screens by their identifiers.
//   "sbid_initial_ctrl"   the main window (MainWindow)
//   "sbid_home_ctrl"      the home screen (HomeViewController)
//   "sbid_recordings_ctrl" the recordings list (RecordingsViewController)
//   "sbid_settings_ctrl"  the settings screen (SettingsViewController)
// "sbid_twitch_login_nav", the Twitch login, is registered apart by the programs that show web
// pages (TwitchLoginController::registerInMainStoryboard()).
namespace MainStoryboard {

inline constexpr char kInitialId[] = "sbid_initial_ctrl";
inline constexpr char kHomeId[] = "sbid_home_ctrl";
inline constexpr char kRecordingsId[] = "sbid_recordings_ctrl";
inline constexpr char kSettingsId[] = "sbid_settings_ctrl";

// Registers the screens above; calling it again changes nothing.
void registerControllers();

}  // namespace MainStoryboard
