#pragma once

#include <QString>

// Where the program keeps its files. Every path is a text in normal form
// (runs of "/" folded but for exactly two at the start, "." parts and a
// trailing "/" dropped, ".." kept, empty meaning "."), computed afresh on
// every call.
namespace mirvane_app {

QString app_name();
QString _macos_app_support_dir();
QString _xdg_data_dir();
QString app_root_dir();
QString settings_ini_path();
QString data_dir();
QString default_config_path();
QString default_history_path();
QString legacy_data_dir();
QString legacy_config_path();
QString legacy_history_path();

}  // namespace mirvane_app
