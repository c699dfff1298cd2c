#pragma once

#include "mirvane_app/timer_engine.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QPainter;

namespace mirvane_app {

// The tray icon's colours.
struct TrayTheme {
    QColor focus_bg{QStringLiteral("#D7263D")};
    QColor break_bg{QStringLiteral("#2E8B57")};
    QColor idle_bg{QStringLiteral("#FFA631")};
    QColor text{QStringLiteral("#FFFFFF")};
    QColor outline{QStringLiteral("#111827")};

    bool operator==(const TrayTheme&) const = default;
};

// The translated name of a phase; anything but the three active phases reads as idle.
QString _phase_label(Phase phase);

// The controller's optional settings, given by name:
// TrayController tray(engine, history, settings, quit, {.icon_size = 32}).
struct TrayOptions {
    QObject* parent = nullptr;
    std::optional<TrayTheme> theme = std::nullopt;
    int icon_size = 128;
};

// The timer in the menu bar: a painted icon, its tooltip and its menu, kept in
// step with the engine and driving it. It reads everything it shows from the
// engine when one of the engine's signals arrives, or on show() and
// retranslate_ui().
class TrayController : public QObject {
    Q_OBJECT

public:
    TrayController(TimerEngine& engine,
                   std::function<void()> on_open_history,
                   std::function<void()> on_open_settings,
                   std::function<void()> on_quit,
                   TrayOptions options = {});
    ~TrayController() override;

    void show();
    void hide();
    // A tray balloon with Qt's default icon and display time.
    void show_message(const QString& title, const QString& message);
    void retranslate_ui();

    // Internal steps, open to tests.
    QIcon _render_icon(std::optional<int> minutes, Phase phase, bool paused) const;
    int _suggest_minutes_font_px(int minutes) const;
    QRectF _draw_fruit(QPainter& painter, const QColor& fill) const;
    void _draw_pause_badge(QPainter& painter) const;

    static std::optional<int> _minutes_remaining(const PhaseRun& run);
    QString _build_tooltip(const PhaseRun& run) const;

    QMenu* _create_menu();
    void _install_menu(QMenu* menu);
    void _show_context_menu_macos();
    void _on_left_click();
    void _sync_pause_action();
    void _refresh(bool force = false);

    TimerEngine& _engine;
    const TrayTheme _theme;
    const int _icon_size;
    const bool _is_macos;
    const std::function<void()> _on_open_history;
    const std::function<void()> _on_open_settings;
    const std::function<void()> _on_quit;
    QSystemTrayIcon* _tray = nullptr;
    // No Qt parent: on macOS nothing else holds the menu.
    std::unique_ptr<QMenu> _menu;
    QAction* _act_stop = nullptr;
    QAction* _act_pause = nullptr;
    QAction* _act_focus = nullptr;
    QAction* _act_short = nullptr;
    QAction* _act_long = nullptr;
    QAction* _act_restart = nullptr;
    QAction* _act_history = nullptr;
    QAction* _act_settings = nullptr;
    QAction* _act_quit = nullptr;
    // What the last drawing showed; the minute is absent for the idle state.
    std::optional<int> _last_drawn_minute;
    Phase _last_phase = Phase::idle;
    bool _last_paused = false;

public slots:
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _on_tick(const mirvane_app::PhaseRun& run);
    void _on_phase_changed(const mirvane_app::PhaseRun& run);
    void _on_phase_finished(const mirvane_app::PhaseFinished& finished);
    void _on_paused_changed(bool paused);
    void _on_stopped();
    void _on_language_changed(const QString& language);
};

namespace detail {
// Shows every tray balloon through `balloon` in place of the system tray; an
// empty function restores it.
void set_balloon_for_testing(std::function<void(const QString& title, const QString& message)> balloon);
}  // namespace detail

}  // namespace mirvane_app
