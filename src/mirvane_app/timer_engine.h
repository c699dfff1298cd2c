#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class QTimer;

namespace mirvane_app {

enum class Phase { idle, focus, short_break, long_break };

// The phase's own name: "idle", "focus", "short_break", "long_break".
QString phase_value(Phase phase);

// Fields to replace in a TimerConfig; an unset field keeps its value.
// Called with designated initialisers: engine.update_config({.focus_minutes = 30}).
struct TimerConfigUpdate {
    std::optional<int> focus_minutes = std::nullopt;
    std::optional<int> short_break_minutes = std::nullopt;
    std::optional<int> long_break_minutes = std::nullopt;
    std::optional<int> long_break_every_focus = std::nullopt;

    bool operator==(const TimerConfigUpdate&) const = default;
};

struct TimerConfig {
    int focus_minutes = 25;
    int short_break_minutes = 5;
    int long_break_minutes = 15;
    int long_break_every_focus = 4;

    // Throws std::invalid_argument naming the first field that is not > 0.
    void validate() const;
    // A copy with the given fields replaced; nothing is checked.
    TimerConfig replace(const TimerConfigUpdate& fields) const;

    bool operator==(const TimerConfig&) const = default;
};

struct PhaseRun {
    Phase phase = Phase::idle;
    qint64 total_seconds = 0;
    qint64 remaining_seconds = 0;
    std::optional<QDateTime> started_at;

    bool operator==(const PhaseRun&) const = default;
};

struct PhaseFinished {
    Phase phase = Phase::idle;
    int planned_minutes = 0;
    qint64 actual_seconds = 0;
    QDateTime started_at;
    QDateTime finished_at;
    int focus_index = 0;

    bool operator==(const PhaseFinished&) const = default;
};

// The current local date-time, carrying the UTC offset in force as a fixed offset.
QDateTime _now_local();

namespace detail {
// Replaces the clock behind _now_local; an empty function restores the system clock.
void set_clock_for_testing(std::function<QDateTime()> clock);
}  // namespace detail

class TimerEngine : public QObject {
    Q_OBJECT

public:
    explicit TimerEngine(std::optional<TimerConfig> config = std::nullopt, QObject* parent = nullptr);

    TimerConfig config() const { return _config; }
    Phase phase() const { return _phase; }
    std::optional<Phase> pending_phase() const { return _pending_phase; }
    bool is_paused() const { return _phase != Phase::idle && _paused; }
    bool is_running() const { return _phase != Phase::idle && !_paused; }
    PhaseRun phase_run() const;
    int focus_completed_in_cycle() const { return _focus_completed_in_cycle; }

    void start_focus();
    void start_short_break();
    void start_long_break();
    void start_pending();
    void pause();
    void resume();
    void toggle_pause();
    void stop();
    void restart_cycle();
    void update_config(const TimerConfigUpdate& fields);
    void force_finish_phase();
    Phase next_suggested_phase() const;

    // The countdown step the one-second timer drives; tests call it directly.
    void _on_timeout();

    qint64 _planned_seconds_for(Phase phase) const;
    int _planned_minutes_for(Phase phase) const;
    Phase _suggest_next(Phase phase, int focus_completed_in_cycle) const;

    // Whether the one-second timer is active; for tests and for the invariant checks.
    bool _timer_active() const;

signals:
    void tick(const mirvane_app::PhaseRun& run);
    void phase_changed(const mirvane_app::PhaseRun& run);
    void phase_finished(const mirvane_app::PhaseFinished& finished);
    void paused_changed(bool paused);
    void stopped();
    void language_changed(const QString& language);

private:
    void _start_phase(Phase phase);

    TimerConfig _config;
    QTimer* _timer = nullptr;
    Phase _phase = Phase::idle;
    std::optional<Phase> _pending_phase;
    std::optional<QDateTime> _started_at;
    qint64 _total_seconds = 0;
    qint64 _remaining_seconds = 0;
    int _focus_completed_in_cycle = 0;
    bool _paused = false;

    // True while phase_finished is being delivered: a timeout or a forced
    // finish arriving then would report the same phase twice.
    bool _finishing = false;
};

}  // namespace mirvane_app

Q_DECLARE_METATYPE(mirvane_app::PhaseRun)
Q_DECLARE_METATYPE(mirvane_app::PhaseFinished)
