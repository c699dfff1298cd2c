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

// Internals of the folder migration that app_root_dir runs, open to tests.
// File-system failures throw std::runtime_error, mostly its kind
// std::filesystem::filesystem_error (or, for a folder copy, one error that
// lists every failed entry).
namespace detail {

// HOME when set (trailing "/" removed, empty meaning "/"), else the user
// database's entry for the running user; throws when neither gives one.
QString home_dir();

// Copies the first older data folder that holds user files into `dst` while
// `dst` holds none, then writes the marker; see paths.cpp.
void _try_one_time_migrate_legacy_dirs(const QString& dst);

// True when `p` is a folder holding an entry whose name does not start with ".".
bool _dir_has_user_files(const QString& p);

// True when `p` is a folder holding "settings.ini", "config.json" or
// "history.csv" as a regular file (links followed).
bool _looks_like_mirvane_data_dir(const QString& p);

// Merges the contents of folder `src` into folder `dst`, leaving out a
// top-level ".DS_Store"; contents, permission bits and times are kept.
void _safe_copy_tree(const QString& src, const QString& dst);

// Stands in for the running executable's location as the system reports it;
// an empty text restores the real one. For tests, which must not put files
// beside the build's own executables.
void set_executable_path_for_testing(const QString& path);

}  // namespace detail

}  // namespace mirvane_app
