#include "month_of_use.h"

#include "measure.h"

#include "mirvane_app/app.h"
#include "mirvane_app/storage_csv.h"
#include "mirvane_app/timer_engine.h"
#include "mirvane_app/tray.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

namespace {

// A cycle of four 105-minute focus periods, three 30-minute short breaks and
// a 66-minute long break lasts 576 minutes: a day of use without pause is 20
// phases, the month 600, and every phase starts on a whole minute. Focus
// periods over 99 minutes also paint "99+".
const TimerConfigUpdate MONTH_CONFIG{
    .focus_minutes = 105, .short_break_minutes = 30, .long_break_minutes = 66, .long_break_every_focus = 4};
constexpr int DAYS = 30;
constexpr int PHASES_PER_DAY = 20;
constexpr int PHASE_ENDS_IN_A_ROW = 5000;

// Counts the drawings of the tray icon. Connected after the tray, so each of
// its slots sees what the tray has just drawn: every signal but tick forces a
// drawing, and a tick draws only when what the tray shows has changed.
class DrawingCounter {
public:
    DrawingCounter(TimerEngine& engine, TrayController& tray) : _tray(tray), _seen(shown())
    {
        const auto forced = [this] { ++drawings; _seen = shown(); };
        QObject::connect(&engine, &TimerEngine::phase_changed, &tray, forced);
        QObject::connect(&engine, &TimerEngine::phase_finished, &tray, [this, forced] { forced(); ++phase_ends; });
        QObject::connect(&engine, &TimerEngine::paused_changed, &tray, forced);
        QObject::connect(&engine, &TimerEngine::stopped, &tray, forced);
        QObject::connect(&engine, &TimerEngine::tick, &tray, [this] {
            if (shown() != _seen) {
                ++drawings;
                _seen = shown();
            }
        });
    }

    qint64 drawings = 0;
    qint64 phase_ends = 0;

private:
    using Shown = std::tuple<std::optional<int>, Phase, bool>;
    Shown shown() const { return {_tray._last_drawn_minute, _tray._last_phase, _tray._last_paused}; }

    TrayController& _tray;
    Shown _seen;
};

// Runs `step` once per turn of the event loop until it answers false, so
// repaints, balloons and deferred deletions happen between steps as they
// would between the minutes of a real run.
void run_in_event_loop(QApplication& app, const std::function<bool()>& step)
{
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &app, [&] {
        if (!step()) {
            turn.stop();
            app.quit();
        }
    });
    turn.start();
    app.exec();
}

}  // namespace

int measure_month_of_use(int& argc, char** argv)
{
    // Settings and history go to a throw-away home before anything computes
    // a path from it.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "month of use: no temporary folder\n");
        return 1;
    }
    const QString home = scratch.filePath(u"home"_s);
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + u"/.local/share"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + u"/.config"_s));
    keep_program_messages_only();
    use_offscreen_without_display();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    qint64 simulated_seconds = 0;
    const QDateTime month_start(QDate(2024, 3, 1), QTime(0, 0), Qt::OffsetFromUTC, 3600);
    detail::set_clock_for_testing([&] { return month_start.addSecs(simulated_seconds); });

    RunState state(app);
    detail::_assemble(state);
    TimerEngine& engine = *state.engine;
    TrayController& tray = *state.tray;
    engine.update_config(MONTH_CONFIG);
    tray.show();
    DrawingCounter counter(engine, tray);

    std::printf("month of use on %s, system tray %s\n", qUtf8Printable(QGuiApplication::platformName()),
                QSystemTrayIcon::isSystemTrayAvailable() ? "present" : "absent");
    std::fflush(stdout);

    // One step is one minute of the icon: the user starts the next phase when
    // the timer is idle, then the engine counts down to the next whole minute.
    QElapsedTimer clock;
    clock.start();
    double first_day_mb = 0;
    int day = 0;
    run_in_event_loop(app, [&] {
        if (engine.phase() == Phase::idle)
            tray._on_left_click();
        do {
            ++simulated_seconds;
            engine._on_timeout();
        } while (engine.phase() != Phase::idle && engine.phase_run().remaining_seconds % 60 != 0);
        if (engine.phase() != Phase::idle || counter.phase_ends < (day + 1) * PHASES_PER_DAY)
            return true;
        ++day;
        if (day == 1)
            first_day_mb = resident_mb();
        if (day == 1 || day % 10 == 0) {
            std::printf("  day %2d: %lld icon drawings, %lld phase ends, resident %.1f MB\n", day,
                        qlonglong(counter.drawings), qlonglong(counter.phase_ends), resident_mb());
            std::fflush(stdout);
        }
        return day < DAYS;
    });
    const double month_end_mb = resident_mb();
    const qsizetype rows = state.storage->read_all().size();
    std::printf("month of use: %lld icon drawings, %lld phases notified, %lld history rows in %.1f s; "
                "resident %.1f MB after the first day, %.1f MB at the end (%+.1f MB)\n",
                qlonglong(counter.drawings), qlonglong(counter.phase_ends), qlonglong(rows),
                double(clock.nsecsElapsed()) / 1e9, first_day_mb, month_end_mb, month_end_mb - first_day_mb);
    std::fflush(stdout);

    // Phase ends back to back: each one a start, a forced end with its
    // notification and history row, and four drawings.
    const qint64 ends_before = counter.phase_ends;
    double early_mb = 0;
    clock.restart();
    run_in_event_loop(app, [&] {
        tray._on_left_click();
        simulated_seconds += 60;
        engine.force_finish_phase();
        const qint64 done = counter.phase_ends - ends_before;
        if (done == PHASE_ENDS_IN_A_ROW / 10)
            early_mb = resident_mb();
        return done < PHASE_ENDS_IN_A_ROW;
    });
    const double burst_end_mb = resident_mb();
    std::printf("%d phase ends in a row: %.1f s; resident %.1f MB after %d, %.1f MB at the end (%+.1f MB)\n",
                PHASE_ENDS_IN_A_ROW, double(clock.nsecsElapsed()) / 1e9, early_mb, PHASE_ENDS_IN_A_ROW / 10,
                burst_end_mb, burst_end_mb - early_mb);
    std::fflush(stdout);

    state.tray->hide();
    detail::set_clock_for_testing({});
    return 0;
}
