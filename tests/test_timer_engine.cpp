/*
 * Tests TimerEngine without waiting on its one-second timer: each call to `_on_timeout` stands for
 * one elapsed second, and a test clock returns the member `now`, which tests move forward to
 * control timestamps. Recorder turns every engine signal into one line of text, so a test can
 * compare the exact order of emissions, while QSignalSpy is used where a payload matters. `init`
 * installs the clock before each test and `cleanup` removes it. The cases cover config validation,
 * the start, pause, stop and pending rules, countdowns and cycle suggestions, config changes
 * during a phase, and what the engine's state looks like when a receiver throws or calls back into
 * it.
 */
#include "mirvane_app/timer_engine.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace mirvane_app;

namespace {

// Renders a run as "phase remaining/total", adding " -" when `started_at` is empty; an empty run
// therefore appears as "idle 0/0 -" in the expected lists.
QString describe(const PhaseRun& run)
{
    return QStringLiteral("%1 %2/%3%4")
        .arg(phase_value(run.phase))
        .arg(run.remaining_seconds)
        .arg(run.total_seconds)
        .arg(run.started_at ? QString() : QStringLiteral(" -"));
}

// Writes every engine signal, in order, as one line of text; the payloads
// themselves are kept for the tests that look closer.
class Recorder : public QObject {
public:
    // The recorder is the context object of every connection, so its lambdas stop firing once it
    // is destroyed. Signals emitted before it is built are never seen, which is why tests create
    // it after their setup calls.
    explicit Recorder(TimerEngine& engine)
    {
        connect(&engine, &TimerEngine::tick, this, [this](const PhaseRun& run) {
            runs.append(run);
            lines.append(QStringLiteral("tick ") + describe(run));
        });
        connect(&engine, &TimerEngine::phase_changed, this, [this](const PhaseRun& run) {
            runs.append(run);
            lines.append(QStringLiteral("phase_changed ") + describe(run));
        });
        connect(&engine, &TimerEngine::phase_finished, this, [this](const PhaseFinished& finished) {
            reports.append(finished);
            lines.append(QStringLiteral("phase_finished %1 %2min %3s #%4")
                             .arg(phase_value(finished.phase))
                             .arg(finished.planned_minutes)
                             .arg(finished.actual_seconds)
                             .arg(finished.focus_index));
        });
        connect(&engine, &TimerEngine::paused_changed, this, [this](bool paused) {
            lines.append(paused ? QStringLiteral("paused_changed true") : QStringLiteral("paused_changed false"));
        });
        connect(&engine, &TimerEngine::stopped, this, [this] { lines.append(QStringLiteral("stopped")); });
    }

    // Returns the lines seen since the last take and clears them, so each check covers only the
    // latest command; `runs` and `reports` keep growing and are never cleared.
    QStringList take()
    {
        QStringList taken = lines;
        lines.clear();
        return taken;
    }

    QStringList lines;
    QList<PhaseRun> runs;
    QList<PhaseFinished> reports;
};

// Counts a phase down to its end, as the one-second timer would.
void run_out(TimerEngine& engine)
{
    // The loop ends only once the engine has reported the phase's end and returned to idle.
    while (engine.phase() != Phase::idle)
        engine._on_timeout();
}

}  // namespace

class TestTimerEngine : public QObject {
    Q_OBJECT

    QDateTime now;

private slots:
    void init()
    {
        // The sub-second part makes any rounding of the start time show up when a `started_at` is
        // compared with `now`.
        now = QDateTime(QDate(2024, 3, 1), QTime(9, 0, 5, 900), Qt::OffsetFromUTC, 3600);
        // The lambda reads `now` each time it is called, so a test that advances `now` moves the
        // engine's clock as well.
        detail::set_clock_for_testing([this] { return now; });
    }
    // Clears the test clock after every test function, so no test runs on a clock left over from
    // an earlier one.
    void cleanup() { detail::set_clock_for_testing({}); }

    void config_validate_data()
    {
        QTest::addColumn<TimerConfig>("config");
        QTest::addColumn<QString>("message");
        // An empty message means validate must accept the config.
        QTest::newRow("defaults") << TimerConfig{} << QString();
        // A one-minute setting is accepted, and so is a 100000-minute long break.
        QTest::newRow("one minute, no upper bound") << TimerConfig{1, 1, 100000, 1} << QString();
        QTest::newRow("focus 0") << TimerConfig{0, 5, 15, 4} << QStringLiteral("focus_minutes 必须是正整数，当前为 0");
        // Fields are checked in declaration order: the -5 short break is reported and the 0 long
        // break is never reached.
        QTest::newRow("first bad field wins")
            << TimerConfig{25, -5, 0, 4} << QStringLiteral("short_break_minutes 必须是正整数，当前为 -5");
        QTest::newRow("every focus 0")
            << TimerConfig{25, 5, 15, 0} << QStringLiteral("long_break_every_focus 必须是正整数，当前为 0");
    }
    void config_validate()
    {
        QFETCH(TimerConfig, config);
        QFETCH(QString, message);
        // On the accepting rows, an exception escaping validate fails the test.
        if (message.isEmpty()) {
            config.validate();
            return;
        }
        try {
            config.validate();
            // Reached only if validate returned without throwing.
            QFAIL("validate accepted an invalid configuration");
        } catch (const std::invalid_argument& error) {
            // The message must match exactly, including the field name and the offending value.
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void config_defaults_and_replace()
    {
        QCOMPARE(TimerConfig{}, (TimerConfig{25, 5, 15, 4}));
        // Aggregate construction skips validation, so bad values are only caught by validate or by
        // the engine.
        const TimerConfig negative{-1, 5, 15, 4};  // building checks nothing
        QCOMPARE(negative.focus_minutes, -1);
        // replace changes only the named field and does not validate either, so 0 gets through.
        QCOMPARE(TimerConfig{}.replace({.long_break_minutes = 0}), (TimerConfig{25, 5, 0, 4}));
        QCOMPARE(TimerConfig{}.replace({}), TimerConfig{});
        QCOMPARE(phase_value(Phase::short_break), QStringLiteral("short_break"));
    }

    void new_engine_is_idle_and_silent()
    {
        TimerEngine engine;
        QCOMPARE(engine.config(), TimerConfig{});
        QCOMPARE(engine.phase(), Phase::idle);
        QVERIFY(!engine.pending_phase());
        QVERIFY(!engine.is_running() && !engine.is_paused());
        QCOMPARE(engine.phase_run(), PhaseRun{});
        QCOMPARE(engine.focus_completed_in_cycle(), 0);
        QVERIFY(!engine._timer_active());
        QCOMPARE(engine._planned_seconds_for(Phase::idle), 0);
        // Planned seconds are minutes times 60 (15 → 900); idle plans 0.
        QCOMPARE(engine._planned_seconds_for(Phase::long_break), 900);

        // The engine's constructor validates its config and throws on a bad one.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TimerEngine(TimerConfig{0, 5, 15, 4}));
    }

    void start_from_idle()
    {
        TimerEngine engine;
        QSignalSpy changed(&engine, &TimerEngine::phase_changed);
        QSignalSpy ticks(&engine, &TimerEngine::tick);
        QSignalSpy paused(&engine, &TimerEngine::paused_changed);
        bool timer_active_during_emission = true;
        // Records whether the timer was already running while the first tick was delivered.
        connect(&engine, &TimerEngine::tick, this, [&] { timer_active_during_emission = engine._timer_active(); });

        engine.start_focus();

        // Both the phase_changed and tick payloads carry the same full run, starting at the
        // clock's current value.
        const PhaseRun expected{Phase::focus, 1500, 1500, now};
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].value<PhaseRun>(), expected);
        QCOMPARE(ticks.size(), 1);
        QCOMPARE(ticks[0][0].value<PhaseRun>(), expected);
        QCOMPARE(paused.size(), 0);
        // The timer is started only after the signals have been delivered, but it is active by the
        // time start_focus returns.
        QVERIFY(!timer_active_during_emission);
        QVERIFY(engine._timer_active());
        QVERIFY(engine.is_running());
    }

    // Starting a new phase over a paused one first unpauses it, reports no phase_finished, and
    // leaves the focus count at 0 because the interrupted focus did not complete.
    void start_over_paused_phase_reports_nothing()
    {
        TimerEngine engine;
        engine.start_focus();
        engine._on_timeout();
        engine.pause();
        Recorder recorder(engine);
        now = now.addSecs(60);

        engine.start_short_break();

        QCOMPARE(recorder.take(), (QStringList{"paused_changed false", "phase_changed short_break 300/300",
                                               "tick short_break 300/300"}));
        // The new phase's start time is the clock value at the moment it starts, 60 s after the
        // paused one.
        QCOMPARE(recorder.runs.last().started_at, std::optional(now));
        QCOMPARE(engine.focus_completed_in_cycle(), 0);
        QVERIFY(engine.is_running() && !engine.is_paused());
    }

    void start_pending_and_commands_that_do_not_apply()
    {
        TimerEngine engine;
        Recorder recorder(engine);
        // With the engine idle and nothing pending, none of these commands emits anything.
        engine.start_pending();
        engine.pause();
        engine.resume();
        engine.toggle_pause();
        engine.stop();
        engine.force_finish_phase();
        engine._on_timeout();
        QVERIFY(recorder.take().isEmpty());

        engine.start_focus();
        engine.resume();
        // Throws away the start signals so that only the pause lines below are compared.
        recorder.take();
        engine.pause();
        // A second pause is silent; the first one emits paused_changed and then a tick with the
        // unchanged run.
        engine.pause();
        QCOMPARE(recorder.take(), (QStringList{"paused_changed true", "tick focus 1500/1500"}));

        // A long break started while a short break waits discards the wait.
        engine.start_short_break();
        engine.stop();
        // Stopping a break leaves that break pending.
        QCOMPARE(engine.pending_phase(), std::optional(Phase::short_break));
        engine.start_long_break();
        QCOMPARE(engine.phase(), Phase::long_break);
        // Starting a different phase clears the pending one.
        QVERIFY(!engine.pending_phase());
    }

    // Pausing stops the timer and resuming restarts it; the remaining count stays at 1499 on both
    // sides, and each toggle is followed by a tick.
    void pause_and_resume_keep_the_count()
    {
        TimerEngine engine;
        engine.start_focus();
        engine._on_timeout();
        Recorder recorder(engine);

        engine.toggle_pause();
        QVERIFY(!engine._timer_active());
        QVERIFY(engine.is_paused());
        engine.toggle_pause();
        QVERIFY(engine._timer_active());

        QCOMPARE(recorder.take(), (QStringList{"paused_changed true", "tick focus 1499/1500",
                                               "paused_changed false", "tick focus 1499/1500"}));
    }

    void stop_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("pending");
        // A running phase that is stopped emits stopped and then phase_changed to idle; a break
        // stays pending afterwards.
        QTest::newRow("running long break")
            << "long" << QStringList{"stopped", "phase_changed idle 0/0 -"} << "long_break";
        // A paused focus also emits paused_changed false between those two signals, and stopping a
        // focus leaves nothing pending.
        QTest::newRow("paused focus")
            << "paused focus"
            << QStringList{"stopped", "paused_changed false", "phase_changed idle 0/0 -"} << "";
        // Stop while idle with a pending phase only clears the pending phase: there is no stopped
        // signal, just phase_changed to idle.
        QTest::newRow("idle with pending") << "pending" << QStringList{"phase_changed idle 0/0 -"} << "";
        QTest::newRow("idle") << "idle" << QStringList{} << "";
    }
    void stop()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        QFETCH(QString, pending);
        TimerEngine engine;
        if (setup == "long") {
            engine.start_long_break();
        } else if (setup == "paused focus") {
            engine.start_focus();
            engine.pause();
        } else if (setup == "pending") {
            engine.start_short_break();
            engine.stop();
        }
        Recorder recorder(engine);
        QSignalSpy finished(&engine, &TimerEngine::phase_finished);

        // No case reports a finish or increments the focus count.
        engine.stop();

        QCOMPARE(recorder.take(), expected);
        QCOMPARE(engine.pending_phase() ? phase_value(*engine.pending_phase()) : QString(), pending);
        QCOMPARE(engine.phase_run(), PhaseRun{});
        QVERIFY(!engine._timer_active());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(engine.focus_completed_in_cycle(), 0);

        // A second stop clears whatever the first one left pending, which adds one more idle
        // phase_changed; a third stop is silent.
        engine.stop();
        if (!pending.isEmpty())
            QCOMPARE(recorder.take(), QStringList{"phase_changed idle 0/0 -"});
        engine.stop();
        QVERIFY(recorder.take().isEmpty());
    }

    // A stopped long break, resumed from pending after one second had elapsed, restarts at 900 of
    // 900 s rather than 899.
    void stopped_break_restarts_at_full_length()
    {
        TimerEngine engine;
        engine.start_long_break();
        engine._on_timeout();
        engine.stop();
        Recorder recorder(engine);
        engine.start_pending();
        QCOMPARE(recorder.take(), (QStringList{"phase_changed long_break 900/900", "tick long_break 900/900"}));
        QVERIFY(!engine.pending_phase());
    }

    // Three finished focus periods bring the count to 3; the short break is then paused, not
    // finished.
    void restart_cycle_resets_count_before_start()
    {
        TimerEngine engine;
        for (int i = 0; i < 3; ++i) {
            engine.start_focus();
            run_out(engine);
        }
        engine.start_short_break();
        engine.pause();
        QCOMPARE(engine.focus_completed_in_cycle(), 3);
        Recorder recorder(engine);
        QList<int> counts_seen;
        connect(&engine, &TimerEngine::paused_changed, this,
                [&] { counts_seen.append(engine.focus_completed_in_cycle()); });

        engine.restart_cycle();

        QCOMPARE(recorder.take(), (QStringList{"paused_changed false", "phase_changed focus 1500/1500",
                                               "tick focus 1500/1500"}));
        // The count is already 0 when the unpause is announced, so it is reset before the new
        // focus starts.
        QCOMPARE(counts_seen, QList<int>{0});
    }

    void one_minute_countdown()
    {
        // A one-minute focus period keeps the countdown to 60 timeouts.
        TimerEngine engine(TimerConfig{1, 5, 15, 4});
        const QDateTime started = now;
        engine.start_focus();
        // The spies are attached after start_focus, so its initial 60/60 tick is not counted; the
        // 60 ticks seen carry 59 down to 0.
        QSignalSpy ticks(&engine, &TimerEngine::tick);
        QSignalSpy finished(&engine, &TimerEngine::phase_finished);
        QSignalSpy changed(&engine, &TimerEngine::phase_changed);

        for (int i = 0; i < 59; ++i)
            engine._on_timeout();
        QCOMPARE(finished.size(), 0);
        // The finish report's actual seconds (60) come from the timeouts counted, while its end
        // time is the clock value at the last timeout.
        now = now.addSecs(600);  // a long pause shows in the finish time, not in the seconds
        engine._on_timeout();

        QCOMPARE(ticks.size(), 60);
        for (int i = 0; i < 60; ++i)
            QCOMPARE(ticks[i][0].value<PhaseRun>().remaining_seconds, 59 - i);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<PhaseFinished>(),
                 (PhaseFinished{Phase::focus, 1, 60, started, now, 1}));
        QCOMPARE(changed.size(), 1);
        // After the finish the engine goes back to an empty idle run and suggests a short break as
        // the pending phase.
        QCOMPARE(changed[0][0].value<PhaseRun>(), PhaseRun{});
        QCOMPARE(engine.pending_phase(), std::optional(Phase::short_break));
        QVERIFY(!engine._timer_active());

        engine._on_timeout();  // a late timeout while idle
        QCOMPARE(ticks.size(), 60);
    }

    void default_cycle_reports_and_suggestions()
    {
        TimerEngine engine;
        Recorder recorder(engine);
        QStringList pending;
        QList<Phase> suggested_during;
        // Starts a phase through a member-function pointer, records the suggestion made while it
        // runs, runs it out, then records the pending phase left behind.
        const auto take = [&](auto start) {
            (engine.*start)();
            suggested_during.append(engine.next_suggested_phase());
            run_out(engine);
            pending.append(phase_value(*engine.pending_phase()));
        };
        for (int i = 0; i < 4; ++i) {
            take(&TimerEngine::start_focus);
            take(i < 3 ? &TimerEngine::start_short_break : &TimerEngine::start_long_break);
        }
        QCOMPARE(engine.next_suggested_phase(), Phase::focus);

        QList<int> indices;
        QList<Phase> phases;
        for (const PhaseFinished& report : recorder.reports) {
            indices.append(report.focus_index);
            phases.append(report.phase);
            // Every phase in this cycle ran to its planned length, so actual seconds equal planned
            // minutes × 60.
            QCOMPARE(report.actual_seconds, qint64(report.planned_minutes) * 60);
        }
        // A break's report carries the number of the focus period before it; the long break that
        // closes the cycle reports 0.
        QCOMPARE(indices, (QList<int>{1, 1, 2, 2, 3, 3, 4, 0}));
        QCOMPARE(pending, (QStringList{"short_break", "focus", "short_break", "focus", "short_break", "focus",
                                       "long_break", "focus"}));
        QCOMPARE(suggested_during, (QList<Phase>{Phase::short_break, Phase::focus, Phase::short_break,
                                                 Phase::focus, Phase::short_break, Phase::focus,
                                                 Phase::long_break, Phase::focus}));
        // The last three signals of a regular end.
        QCOMPARE(recorder.lines.mid(recorder.lines.size() - 3),
                 (QStringList{"tick long_break 0/900", "phase_finished long_break 15min 900s #0",
                              "phase_changed idle 0/0 -"}));
    }

    // Skipping every break keeps the count climbing to 8. The fifth focus is numbered 5, and a
    // long break is suggested after the fourth and the eighth.
    void long_break_not_taken()
    {
        TimerEngine engine;
        QSignalSpy finished(&engine, &TimerEngine::phase_finished);
        QStringList pending;
        for (int i = 0; i < 8; ++i) {
            engine.start_focus();
            run_out(engine);
            pending.append(phase_value(*engine.pending_phase()));
        }
        QCOMPARE(finished[4][0].value<PhaseFinished>().focus_index, 5);
        QCOMPARE(engine.focus_completed_in_cycle(), 8);
        QCOMPARE(pending, (QStringList{"short_break", "short_break", "short_break", "long_break", "short_break",
                                       "short_break", "short_break", "long_break"}));
    }

    void frequency_change_applies_at_next_end_data()
    {
        QTest::addColumn<int>("every");
        QTest::addColumn<int>("done");
        QTest::addColumn<Phase>("pending");
        // Lowering the interval to 3 during the third focus makes that focus (count 3) end with a
        // long break suggested.
        QTest::newRow("lowered 4 to 3 at count 2") << 3 << 2 << Phase::long_break;
        // Raising the interval to 5 during the fourth focus makes count 4 fall short, so a short
        // break is suggested.
        QTest::newRow("raised 4 to 5 at count 3") << 5 << 3 << Phase::short_break;
    }
    void frequency_change_applies_at_next_end()
    {
        QFETCH(int, every);
        QFETCH(int, done);
        QFETCH(Phase, pending);
        TimerEngine engine;
        for (int i = 0; i < done; ++i) {
            engine.start_focus();
            run_out(engine);
        }
        engine.start_focus();
        // The change is made while the focus is running and takes effect when that focus ends.
        engine.update_config({.long_break_every_focus = every});
        run_out(engine);
        QCOMPARE(engine.pending_phase(), std::optional(pending));
    }

    void update_config_rescales_active_phase()
    {
        TimerEngine engine;
        engine.start_focus();
        // Leaves 600 s elapsed, 900 of 1500 s remaining.
        for (int i = 0; i < 600; ++i)
            engine._on_timeout();
        Recorder recorder(engine);

        engine.update_config({.focus_minutes = 30});
        // Elapsed time is kept when the length changes: 1800 − 600 = 1200 s left.
        QCOMPARE(recorder.take(), QStringList{"tick focus 1200/1800"});

        engine.update_config({.focus_minutes = 5});
        // 300 − 600 is below zero, so remaining is held at 0, and the phase stays focus until the
        // next timeout.
        QCOMPARE(recorder.take(), QStringList{"tick focus 0/300"});
        QCOMPARE(engine.phase(), Phase::focus);

        engine._on_timeout();
        // The next timeout finishes the phase; the report gives 300 s, the new planned length, not
        // the 601 timeouts that were counted.
        QCOMPARE(recorder.take(), (QStringList{"tick focus 0/300", "phase_finished focus 5min 300s #1",
                                               "phase_changed idle 0/0 -"}));

        engine.start_short_break();
        recorder.take();
        engine.update_config({});
        // Even an empty update re-emits a tick for the active phase.
        QCOMPARE(recorder.take(), QStringList{"tick short_break 300/300"});
    }

    void update_config_errors_and_idle()
    {
        TimerEngine engine;
        engine.start_short_break();
        engine.stop();
        Recorder recorder(engine);

        // While idle, an update emits nothing and keeps the pending break; the new 7-minute length
        // is used when that break starts (420 s).
        engine.update_config({.short_break_minutes = 7});
        QVERIFY(recorder.take().isEmpty());
        QCOMPARE(engine.pending_phase(), std::optional(Phase::short_break));
        engine.start_pending();
        QCOMPARE(engine.phase_run().total_seconds, 420);
        recorder.take();

        // An invalid update throws and leaves the config, the active run and the signals
        // untouched.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, engine.update_config({.focus_minutes = 0}));
        QCOMPARE(engine.config(), (TimerConfig{25, 7, 15, 4}));
        QCOMPARE(engine.phase_run().total_seconds, 420);
        QVERIFY(recorder.take().isEmpty());
    }

    void force_finish_while_paused()
    {
        TimerEngine engine;
        engine.start_focus();
        engine.pause();
        Recorder recorder(engine);
        bool paused_inside = false;
        connect(&engine, &TimerEngine::phase_finished, this, [&] { paused_inside = engine.is_paused(); });

        // A forced finish runs the count to 0, then reports while the engine is still paused, and
        // only then unpauses and goes idle.
        engine.force_finish_phase();

        QCOMPARE(recorder.take(), (QStringList{"tick focus 0/1500", "phase_finished focus 25min 1500s #1",
                                               "paused_changed false", "phase_changed idle 0/0 -"}));
        QVERIFY(paused_inside);
        QVERIFY(!engine.is_paused());
        QCOMPARE(engine.pending_phase(), std::optional(Phase::short_break));
    }

    void state_inside_phase_finished()
    {
        // A one-minute focus period keeps run_out short.
        TimerEngine engine(TimerConfig{1, 5, 15, 4});
        const QDateTime started = now;
        engine.start_focus();
        struct Seen {
            Phase phase;
            PhaseRun run;
            std::optional<Phase> pending;
            Phase suggested;
            int count;
            bool running;
            bool timer;
        };
        std::optional<Seen> seen;
        connect(&engine, &TimerEngine::phase_finished, this, [&] {
            // Captures the engine's state from inside the finish report.
            seen = Seen{engine.phase(),
                        engine.phase_run(),
                        engine.pending_phase(),
                        engine.next_suggested_phase(),
                        engine.focus_completed_in_cycle(),
                        engine.is_running(),
                        engine._timer_active()};
        });

        run_out(engine);

        QVERIFY(seen);
        QCOMPARE(seen->phase, Phase::focus);
        // During the report the finished phase is still active, at 0 of 60 s left, with the timer
        // running; the focus count and the pending suggestion are already updated.
        QCOMPARE(seen->run, (PhaseRun{Phase::focus, 60, 0, started}));
        QCOMPARE(seen->pending, std::optional(Phase::short_break));
        QCOMPARE(seen->suggested, Phase::short_break);
        QCOMPARE(seen->count, 1);
        QVERIFY(seen->running);
        QVERIFY(seen->timer);
        QCOMPARE(engine.phase_run(), PhaseRun{});
        QCOMPARE(engine.pending_phase(), std::optional(Phase::short_break));
    }

    void snapshot_is_a_value()
    {
        TimerEngine engine;
        engine.start_focus();
        // phase_run returns a snapshot, so the later timeout does not change `before`.
        const PhaseRun before = engine.phase_run();
        engine._on_timeout();
        QCOMPARE(before.remaining_seconds, 1500);
        QCOMPARE(engine.phase_run().remaining_seconds, 1499);
        // Equality also compares `started_at`: two runs that differ only in start time are
        // unequal.
        QVERIFY(!(before == (PhaseRun{Phase::focus, 1500, 1500, now.addSecs(1)})));
    }

    // A receiver that throws must not leave the engine stuck at 0 seconds in
    // the finished phase with its timer running; the error still reaches the caller.
    void throwing_receiver_does_not_wedge_the_engine_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("running") << false
                                 << QStringList{"tick focus 0/1500", "phase_finished focus 25min 1500s #1",
                                                "phase_changed idle 0/0 -"};
        QTest::newRow("paused") << true
                                << QStringList{"tick focus 0/1500", "phase_finished focus 25min 1500s #1",
                                               "paused_changed false", "phase_changed idle 0/0 -"};
    }
    void throwing_receiver_does_not_wedge_the_engine()
    {
        QFETCH(bool, paused);
        QFETCH(QStringList, expected);
        TimerEngine engine;
        engine.start_focus();
        if (paused)
            engine.pause();
        Recorder recorder(engine);
        connect(&engine, &TimerEngine::phase_finished, this,
                [] { throw std::runtime_error("history disk full"); });

        // The throwing receiver is connected after the recorder, so the report is logged before
        // the throw. The idle phase_changed line shows that the engine finishes going idle before
        // the error leaves force_finish_phase.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, engine.force_finish_phase());

        QCOMPARE(recorder.take(), expected);
        QVERIFY(!engine.is_paused());
        QCOMPARE(engine.phase_run(), PhaseRun{});
        QVERIFY(!engine._timer_active());
        QCOMPARE(engine.pending_phase(), std::optional(Phase::short_break));
    }

    // A timeout or a forced finish that arrives while the report is being
    // delivered (a receiver that spins the event loop) must not report twice.
    void no_second_report_during_delivery()
    {
        TimerEngine engine(TimerConfig{1, 5, 15, 4});
        engine.start_focus();
        for (int i = 0; i < 59; ++i)
            engine._on_timeout();
        Recorder recorder(engine);
        // The receiver calls into the engine again while the report is being delivered; both calls
        // must do nothing.
        connect(&engine, &TimerEngine::phase_finished, this, [&] {
            engine._on_timeout();
            engine.force_finish_phase();
        });

        engine._on_timeout();

        QCOMPARE(recorder.take(), (QStringList{"tick focus 0/60", "phase_finished focus 1min 60s #1",
                                               "phase_changed idle 0/0 -"}));
        // The count of 1 shows that the finish was counted only once.
        QCOMPARE(engine.focus_completed_in_cycle(), 1);
    }
};

// The engine needs an event loop but no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestTimerEngine)
#include "test_timer_engine.moc"
