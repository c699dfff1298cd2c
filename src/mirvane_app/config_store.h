#pragma once

#include "mirvane_app/json_reader.h"
#include "mirvane_app/timer_engine.h"

#include <QString>

#include <optional>

namespace mirvane_app {

// The user's settings as "config.json" holds them. Building one checks
// nothing; to_timer_config is the check.
struct AppConfig {
    int focus_minutes;
    int short_break_minutes;
    int long_break_minutes;
    int long_break_every_focus;
    QString language = QStringLiteral("zh");

    static AppConfig from_timer_config(const TimerConfig& config, const QString& language = QStringLiteral("zh"));
    // Throws TimerConfig::validate's std::invalid_argument for the first bad number.
    TimerConfig to_timer_config() const;

    bool operator==(const AppConfig&) const = default;
};

AppConfig default_config();

// "config.json" in the data folder, computed afresh on every call.
QString config_path();

// Never fails because of what the file holds: a missing file gives the
// defaults silently, an unreadable or invalid one the defaults and a warning.
// Errors of computing paths, testing for existence and creating the folder
// for the legacy copy reach the caller.
AppConfig load_config(const std::optional<QString>& path = std::nullopt);

// Validates, then replaces the file whole. Every failure reaches the caller.
void save_config(const AppConfig& config, const std::optional<QString>& path = std::nullopt);

// Internal steps, public for the tests.

// Copies the legacy "config.json" to `target` once, when only the legacy one exists.
void _migrate_legacy_config_if_needed(const QString& target);
// The value itself when it is a JSON object; otherwise std::invalid_argument "config must be a dict".
const detail::JsonScalar& _coerce_dict(const detail::JsonScalar& value);
// The number rule; nullptr stands for an absent member and counts as null.
// Throws std::invalid_argument for every value that is not an integer of at least 1.
int _as_pos_int(const detail::JsonScalar* value);

}  // namespace mirvane_app
