#pragma once

#include "mirvane_app/history_window.h"
#include "mirvane_app/notifications.h"
#include "mirvane_app/settings_window.h"
#include "mirvane_app/storage_csv.h"
#include "mirvane_app/timer_engine.h"
#include "mirvane_app/tray.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

// The application shell: start-up, the tray's three callbacks, the three
// handlers of the engine's signals, and the end of the run.
namespace mirvane_app {

// Starts the program and runs it to the end: the process's exit status.
// 2 when the system offers no tray; 1, after a report on stderr and in a
// critical box, when an error escapes start-up; otherwise the event loop's
// result. On macOS with
// the accessory policy in force the process ends inside, without clean-up.
int run(int& argc, char** argv);

// The objects of one run. Start-up fills it in; the three callbacks and the
// three slots share it by reference, so a window one of them creates is the
// one the others see. Members are destroyed in reverse order: the windows
// and the tray go before the engine and the store they refer to.
class RunState : public QObject {
    Q_OBJECT

public:
    explicit RunState(QApplication& app);
    ~RunState() override;

    QApplication& app;
    bool is_accessory_policy = false;
    std::unique_ptr<TimerEngine> engine;
    std::unique_ptr<CsvStorage> storage;
    std::unique_ptr<TrayController> tray;
    std::unique_ptr<Notifier> notifier;
    // Created on first request, then kept and shown again.
    std::unique_ptr<HistoryWindow> history;
    std::unique_ptr<SettingsWindow> settings;

    // The tray menu's callbacks. They let errors through: the tray reports
    // them, and a window whose construction failed is tried again next time.
    // A history window that cannot be built is also shown to the user, in a
    // box opened without a modal loop.
    void on_open_history();
    void on_open_settings();
    // Hides the icon, abandons an active phase unrecorded and asks the event
    // loop to return 0. On macOS with the accessory policy a watchdog ends the
    // process 3 s later if the loop has not returned by then.
    void on_quit();

public slots:
    // Each slot stops at its failing step and reports the error on stderr:
    // nothing may cross the engine's emission. A row that cannot be written is
    // also reported in a tray balloon, after the phase's own notification.
    void notify_phase_finished(const mirvane_app::PhaseFinished& finished);
    void persist_phase_finished(const mirvane_app::PhaseFinished& finished);
    void on_language_changed(const QString& language);
};

namespace detail {
// Start-up after the application object exists. Lets every error through.
int _run(QApplication& app);

// _run, with an error that escapes it reported on stderr and in a critical
// box; 1 then.
int _start(QApplication& app);

// Turns off Qt's pixmap cache, reads the configuration, sets up the
// translator, creates the engine, the history store, the tray controller and
// the notifier, and connects the shell's slots after the tray's own.
void _assemble(RunState& state);
}  // namespace detail

bool _is_macos();
// A yes/no environment variable: "1", "true", "yes", "y", "on" or "0",
// "false", "no", "n", "off" (trimmed, any case); anything else, or unset,
// gives `default_value`.
bool _env_truthy(const char* name, bool default_value);
// True exactly when it put the accessory policy (no Dock icon) in force.
bool _set_macos_activation_policy();
// The explanation on stderr, then a modal critical box with the same text.
void _report_tray_unavailable(QApplication& app);
// A start-up that cannot go on: the report on stderr, then a modal critical
// box with the reason, its own texts falling back to the source texts when
// the translator fails. Never fails.
void _report_start_up_failure(const QString& reason) noexcept;

namespace detail {
// Answers the system-tray question in place of the system; none restores it.
void set_tray_available_for_testing(std::optional<bool> available);
// Shows the modal boxes of start-up (tray unavailable, start-up failed)
// through `box` in place of QMessageBox; an empty function restores it.
void set_critical_box_for_testing(std::function<void(const QString& title, const QString& text)> box);
}  // namespace detail

}  // namespace mirvane_app
