#pragma once

// The storyboard "Main": the application's screens by their identifiers.
//   "sbid_initial_ctrl"   the main window (MainWindow)
//   "sbid_home_ctrl"      the home screen (HomeViewController)
//   "sbid_settings_ctrl"  the settings screen (SettingsViewController)
namespace MainStoryboard {

inline constexpr char kInitialId[] = "sbid_initial_ctrl";
inline constexpr char kHomeId[] = "sbid_home_ctrl";
inline constexpr char kSettingsId[] = "sbid_settings_ctrl";

// Registers the screens above; calling it again changes nothing.
void registerControllers();

}  // namespace MainStoryboard
