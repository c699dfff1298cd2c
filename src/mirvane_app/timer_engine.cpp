/*
 * Counts down focus and break phases on a one-second QTimer, and validates and updates the timer
 * configuration. Each public step changes the engine's state first and then emits its signals
 * through Emissions, so an error thrown by a receiver reaches the caller only once the state is
 * consistent. When a phase reaches zero, _on_timeout reports it with phase_finished while
 * _finishing is set, then returns to idle with the suggested next phase held as pending for
 * start_pending. Stopping a break keeps that break pending, while stopping focus clears it. Tests
 * can replace the clock through detail::set_clock_for_testing.
 */
#include "mirvane_app/timer_engine.h"

#include "mirvane_app/slot_guard.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace mirvane_app {

// Gives an empty string for a value outside the four enumerators.
QString phase_value(Phase phase)
{
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("idle");
    case Phase::focus:
        return QStringLiteral("focus");
    case Phase::short_break:
        return QStringLiteral("short_break");
    case Phase::long_break:
        return QStringLiteral("long_break");
    }
    return QString();
}

// Throws std::invalid_argument naming the first field that is zero or negative, together with its
// value.
void TimerConfig::validate() const
{
    const std::pair<const char*, int> fields[] = {
        {"focus_minutes", focus_minutes},
        {"short_break_minutes", short_break_minutes},
        {"long_break_minutes", long_break_minutes},
        {"long_break_every_focus", long_break_every_focus},
    };
    for (const auto& [name, value] : fields) {
        if (value <= 0)
            throw std::invalid_argument(std::string(name) + " 必须是正整数，当前为 " + std::to_string(value));
    }
}

// Fields left unset keep their current values; the result is not validated here.
TimerConfig TimerConfig::replace(const TimerConfigUpdate& fields) const
{
    TimerConfig copy = *this;
    copy.focus_minutes = fields.focus_minutes.value_or(focus_minutes);
    copy.short_break_minutes = fields.short_break_minutes.value_or(short_break_minutes);
    copy.long_break_minutes = fields.long_break_minutes.value_or(long_break_minutes);
    copy.long_break_every_focus = fields.long_break_every_focus.value_or(long_break_every_focus);
    return copy;
}

namespace {

std::function<QDateTime()>& clock_override()
{
    // A function-local static: empty until a test sets it, and shared by every engine.
    static std::function<QDateTime()> clock;
    return clock;
}

// Runs each signal emission of one engine step, keeping the first error a
// receiver throws so the step can finish its own state changes before the
// error goes on to the caller.
class Emissions {
public:
    template <typename Emit>
    void run(Emit&& emission)
    {
        try {
            emission();
        } catch (...) {
            // Only the first error is kept; errors from later emissions are dropped.
            if (!_error)
                _error = std::current_exception();
        }
    }
    void rethrow() const
    {
        if (_error)
            std::rethrow_exception(_error);
    }

private:
    std::exception_ptr _error;
};

}  // namespace

QDateTime _now_local()
{
    if (const auto& clock = clock_override())
        return clock();
    // Gives the time a fixed UTC offset equal to the current local one, so the stored value no
    // longer follows the system time zone.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

namespace detail {
void set_clock_for_testing(std::function<QDateTime()> clock)
{
    clock_override() = std::move(clock);
}
}  // namespace detail

TimerEngine::TimerEngine(std::optional<TimerConfig> config, QObject* parent)
    : QObject(parent), _config(config.value_or(TimerConfig{}))
{
    // Validated before the timer exists, so a bad config makes the constructor throw.
    _config.validate();
    _timer = new QTimer(this);
    // Each timeout takes exactly one second off the remaining time.
    _timer->setInterval(1000);
    // The timer's timeout is the outermost boundary of the countdown: an
    // error a receiver lets through must not cross the event loop.
    connect(_timer, &QTimer::timeout, this, [this] { guarded("ending a phase", [this] { _on_timeout(); }); });
}

PhaseRun TimerEngine::phase_run() const
{
    // When idle, the default PhaseRun is returned whatever the stored fields hold.
    if (_phase == Phase::idle)
        return PhaseRun{};
    return PhaseRun{_phase, _total_seconds, _remaining_seconds, _started_at};
}

bool TimerEngine::_timer_active() const
{
    return _timer->isActive();
}

qint64 TimerEngine::_planned_seconds_for(Phase phase) const
{
    // Widened before multiplying, so 25 minutes gives 1500 seconds.
    return qint64(_planned_minutes_for(phase)) * 60;
}

int TimerEngine::_planned_minutes_for(Phase phase) const
{
    switch (phase) {
    case Phase::focus:
        return _config.focus_minutes;
    case Phase::short_break:
        return _config.short_break_minutes;
    case Phase::long_break:
        return _config.long_break_minutes;
    case Phase::idle:
        break;
    }
    return 0;
}

void TimerEngine::_start_phase(Phase phase)
{
    // Starting idle means stopping, which keeps stop's handling of the pending phase.
    if (phase == Phase::idle) {
        stop();
        return;
    }
    _timer->stop();
    const bool was_paused = _paused;
    _paused = false;
    _pending_phase.reset();
    _phase = phase;
    _started_at = _now_local();
    _total_seconds = _planned_seconds_for(phase);
    _remaining_seconds = _total_seconds;

    Emissions emissions;
    if (was_paused)
        emissions.run([&] { emit paused_changed(false); });
    // phase_run() is evaluated inside each emission, so later receivers see changes made by
    // earlier ones.
    emissions.run([&] { emit phase_changed(phase_run()); });
    emissions.run([&] { emit tick(phase_run()); });
    // A receiver may have paused, stopped or replaced the phase meanwhile; the
    // timer runs only while a phase runs.
    if (is_running())
        _timer->start();
    emissions.rethrow();
}

void TimerEngine::start_focus()
{
    _start_phase(Phase::focus);
}

void TimerEngine::start_short_break()
{
    _start_phase(Phase::short_break);
}

void TimerEngine::start_long_break()
{
    _start_phase(Phase::long_break);
}

void TimerEngine::start_pending()
{
    if (!_pending_phase)
        return;
    // The pending phase is cleared before starting, so a throw in _start_phase never leaves it
    // set.
    const Phase phase = *std::exchange(_pending_phase, std::nullopt);
    _start_phase(phase);
}

void TimerEngine::pause()
{
    if (_phase == Phase::idle || _paused)
        return;
    _timer->stop();
    _paused = true;
    Emissions emissions;
    emissions.run([&] { emit paused_changed(true); });
    emissions.run([&] { emit tick(phase_run()); });
    emissions.rethrow();
}

void TimerEngine::resume()
{
    if (_phase == Phase::idle || !_paused)
        return;
    _paused = false;
    Emissions emissions;
    emissions.run([&] { emit paused_changed(false); });
    emissions.run([&] { emit tick(phase_run()); });
    if (is_running())
        _timer->start();
    emissions.rethrow();
}

void TimerEngine::toggle_pause()
{
    if (_phase == Phase::idle)
        return;
    if (_paused)
        resume();
    else
        pause();
}

void TimerEngine::stop()
{
    // When idle, the only thing to clear is a pending phase; that phase_changed is emitted
    // directly, so a receiver's error reaches the caller unguarded.
    if (_phase == Phase::idle) {
        if (!_pending_phase)
            return;
        _pending_phase.reset();
        emit phase_changed(phase_run());
        return;
    }
    const Phase stopped_phase = _phase;
    _timer->stop();
    const bool was_paused = _paused;
    _paused = false;
    _phase = Phase::idle;
    // A stopped break stays pending so start_pending can run it again; a stopped focus phase
    // leaves nothing pending.
    if (stopped_phase == Phase::short_break || stopped_phase == Phase::long_break)
        _pending_phase = stopped_phase;
    else
        _pending_phase.reset();
    _started_at.reset();
    _total_seconds = 0;
    _remaining_seconds = 0;

    Emissions emissions;
    emissions.run([&] { emit stopped(); });
    if (was_paused)
        emissions.run([&] { emit paused_changed(false); });
    emissions.run([&] { emit phase_changed(phase_run()); });
    emissions.rethrow();
}

void TimerEngine::restart_cycle()
{
    _focus_completed_in_cycle = 0;
    start_focus();
}

Phase TimerEngine::_suggest_next(Phase phase, int focus_completed_in_cycle) const
{
    // For example, with long_break_every_focus at 4, a count of 4 gives a long break and a count
    // of 3 a short one. validate keeps the divisor positive.
    if (phase == Phase::focus)
        return focus_completed_in_cycle % _config.long_break_every_focus == 0 ? Phase::long_break
                                                                             : Phase::short_break;
    return Phase::focus;
}

Phase TimerEngine::next_suggested_phase() const
{
    // During phase_finished, the count already includes the finished focus phase, so it is used as
    // it stands.
    if (_finishing)
        return _suggest_next(_phase, _focus_completed_in_cycle);
    if (_phase == Phase::focus)
        return _suggest_next(Phase::focus, _focus_completed_in_cycle + 1);
    return Phase::focus;
}

void TimerEngine::_on_timeout()
{
    if (_phase == Phase::idle) {
        _timer->stop();
        return;
    }
    // The phase has reached zero and is being reported; only its end may follow.
    if (_finishing)
        return;

    // The clamp keeps a timeout at zero from going negative.
    _remaining_seconds = std::max<qint64>(0, _remaining_seconds - 1);
    Emissions emissions;
    emissions.run([&] { emit tick(phase_run()); });
    // A receiver of tick may have stopped or replaced the phase: then there
    // is nothing left to end.
    if (_phase == Phase::idle || _remaining_seconds > 0) {
        emissions.rethrow();
        return;
    }

    const Phase finished_phase = _phase;
    const QDateTime started_at = _started_at.value_or(QDateTime());
    const QDateTime finished_at = _now_local();
    const int planned_minutes = _planned_minutes_for(finished_phase);
    // This is the phase's full length, not time measured, so a forced finish also reports the
    // whole length.
    const qint64 actual_seconds = _total_seconds;
    if (finished_phase == Phase::focus)
        ++_focus_completed_in_cycle;
    else if (finished_phase == Phase::long_break)
        _focus_completed_in_cycle = 0;
    _pending_phase = _suggest_next(finished_phase, _focus_completed_in_cycle);
    const PhaseFinished report{finished_phase, planned_minutes,  actual_seconds,
                               started_at,     finished_at,      _focus_completed_in_cycle};

    // While set, further timeouts and force_finish_phase return at once, so the phase cannot end
    // twice.
    _finishing = true;
    emissions.run([&] { emit phase_finished(report); });
    _finishing = false;

    _timer->stop();
    const bool was_paused = _paused;
    _paused = false;
    _phase = Phase::idle;
    _started_at.reset();
    _total_seconds = 0;
    _remaining_seconds = 0;
    if (was_paused)
        emissions.run([&] { emit paused_changed(false); });
    emissions.run([&] { emit phase_changed(phase_run()); });
    emissions.rethrow();
}

void TimerEngine::force_finish_phase()
{
    if (_phase == Phase::idle || _finishing)
        return;
    // One second is left, so the decrement in _on_timeout reaches zero and a final tick at 0 is
    // emitted before the end.
    _remaining_seconds = 1;
    _on_timeout();
}

void TimerEngine::update_config(const TimerConfigUpdate& fields)
{
    // The update is validated before it is assigned, so a failing update leaves the config
    // unchanged.
    const TimerConfig updated = _config.replace(fields);
    updated.validate();
    _config = updated;
    if (_phase == Phase::idle)
        return;
    const qint64 planned = _planned_seconds_for(_phase);
    // Elapsed time is kept: a 25-minute focus with 600 s left (900 s elapsed) changed to 20
    // minutes gets a total of 1200 s and 300 s remaining. A length shorter than the elapsed time
    // leaves 0, and the phase ends at the next timeout.
    const qint64 elapsed = std::max<qint64>(0, _total_seconds - _remaining_seconds);
    _total_seconds = planned;
    _remaining_seconds = std::max<qint64>(0, planned - elapsed);
    // Emitted directly: a receiver's error goes to the caller after the new config is in place.
    emit tick(phase_run());
}

}  // namespace mirvane_app
