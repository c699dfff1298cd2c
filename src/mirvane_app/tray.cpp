/*
 * Shows the timer engine's state in the system tray and lets the user drive the engine from there.
 * The icon is painted afresh into a pixmap for each change: a fruit body in the phase colour, the
 * remaining minutes centred in it and, when paused, a badge in a corner; the tooltip names the
 * phase, the minutes left and the engine's suggested next phase. Every engine signal leads to
 * _refresh, which reads the engine directly and skips a tick that leaves the shown minute, phase
 * and pause state unchanged. Menu actions and tray clicks call the engine's commands through
 * guarded. On macOS the menu is opened by hand on a right click, and the first drawing waits for
 * the event loop.
 */
#include "mirvane_app/tray.h"

#include "mirvane_app/i18n.h"
#include "mirvane_app/platform/platform.h"
#include "mirvane_app/slot_guard.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mirvane_app {

using namespace Qt::Literals::StringLiterals;

namespace {

// Rounding to the nearest integer, ties to the even neighbour.
double round_half_even(double value)
{
    // std::nearbyint follows the current rounding mode; under the default to-nearest mode ties go
    // to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(value);
}

// Integer division rounded toward negative infinity rather than toward zero: floor_div(-7, 2) is
// -4 where -7 / 2 is -3. With both operands positive, as in the badge code, it equals plain
// division. b must not be zero.
int floor_div(int a, int b)
{
    const int quotient = a / b;
    // Truncation is one too high exactly when there is a remainder and the operands' signs differ.
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// When set, show_message hands each balloon here instead of to the tray icon.
std::function<void(const QString&, const QString&)> g_balloon_for_testing;

}  // namespace

QString _phase_label(Phase phase)
{
    if (phase == Phase::focus)
        return _(u"集中精力"_s);
    if (phase == Phase::short_break)
        return _(u"短暂休息"_s);
    if (phase == Phase::long_break)
        return _(u"长时间休息"_s);
    return _(u"空闲"_s);
}

TrayController::TrayController(TimerEngine& engine,
                               std::function<void()> on_open_history,
                               std::function<void()> on_open_settings,
                               std::function<void()> on_quit,
                               TrayOptions options)
    : QObject(options.parent),
      _engine(engine),
      _theme(options.theme.value_or(TrayTheme{})),
      _icon_size(options.icon_size),
      _is_macos(platform::is_macos()),
      _on_open_history(std::move(on_open_history)),
      _on_open_settings(std::move(on_open_settings)),
      _on_quit(std::move(on_quit))
{
    // The icon is parented to the controller, yet the destructor deletes it explicitly so it goes
    // before the menu.
    _tray = new QSystemTrayIcon(this);
    _tray->setToolTip(_(u"Korvala"_s));
    // The first icon is idle with no minutes, matching the _last_* values set below, so an
    // unforced refresh while idle draws nothing until show() forces one.
    _tray->setIcon(_render_icon(std::nullopt, Phase::idle, false));
    connect(_tray, &QSystemTrayIcon::activated, this, &TrayController::_on_tray_activated);
    _install_menu(_create_menu());

    _last_drawn_minute.reset();
    _last_phase = Phase::idle;
    _last_paused = false;

    // Engine signals are connected last, once the icon, menu and actions the slots reach are in
    // place.
    connect(&_engine, &TimerEngine::tick, this, &TrayController::_on_tick);
    connect(&_engine, &TimerEngine::phase_changed, this, &TrayController::_on_phase_changed);
    connect(&_engine, &TimerEngine::phase_finished, this, &TrayController::_on_phase_finished);
    connect(&_engine, &TimerEngine::paused_changed, this, &TrayController::_on_paused_changed);
    connect(&_engine, &TimerEngine::stopped, this, &TrayController::_on_stopped);
    connect(&_engine, &TimerEngine::language_changed, this, &TrayController::_on_language_changed);
}

TrayController::~TrayController()
{
    // The icon goes before the menu it shows, so it never refers to a deleted menu.
    delete _tray;
    _tray = nullptr;
}

// ---- Painting ----

QIcon TrayController::_render_icon(std::optional<int> minutes, Phase phase, bool paused) const
{
    // Idle, and any other phase value, keep the idle colour; both breaks share one colour.
    QColor body = _theme.idle_bg;
    if (phase == Phase::focus)
        body = _theme.focus_bg;
    else if (phase == Phase::short_break || phase == Phase::long_break)
        body = _theme.break_bg;

    QPixmap pixmap(_icon_size, _icon_size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF fruit_rect = _draw_fruit(painter, body);

    if (minutes) {
        // Three digits would not fit the body, so 100 minutes or more read as 99+.
        const QString text = *minutes >= 100 ? u"99+"_s : QString::number(*minutes);
        QFont font = QApplication::font();
        font.setBold(true);
        // The size follows the number, not the text, so 99+ gets the smallest scale.
        font.setPixelSize(_suggest_minutes_font_px(*minutes));
        painter.setFont(font);
        painter.setPen(_theme.text);
        // Centred in the fruit body rather than the whole pixmap, so the number sits below the
        // leaves.
        painter.drawText(fruit_rect.toRect(), Qt::AlignCenter, text);
    }
    // Idle never shows the badge, even when paused is passed as true.
    if (paused && phase != Phase::idle)
        _draw_pause_badge(painter);
    painter.end();

    QIcon icon(pixmap);
    // A template image would lose its colours in the macOS menu bar; Qt
    // passes the mask flag on as the image's template flag there.
    if (_is_macos)
        icon.setIsMask(false);
    return icon;
}

int TrayController::_suggest_minutes_font_px(int minutes) const
{
    // For the default 128-pixel icon: 5 minutes gives trunc(71.68) = 71 px, 25 gives 64 and 120
    // gives 51. On a 16-pixel icon, 25 gives trunc(8.0) = 8, raised to the floor of 9.
    double scale = 0.56;
    if (minutes >= 100)
        scale = 0.4;
    else if (minutes >= 10)
        scale = 0.5;
    // Tiny icons get the larger floor, or one digit would be unreadable.
    const int floor = _icon_size <= 16 ? 9 : 8;
    return std::max(floor, static_cast<int>(std::trunc(_icon_size * scale)));
}

QRectF TrayController::_draw_fruit(QPainter& painter, const QColor& fill) const
{
    const double size = _icon_size;
    // Worked for size 128: stroke is 4, pad nearbyint(9.14) = 9, leaf_h 25.6 and leaf_w 53.76, so
    // the body spans x 11 to 117 and y 26.36 to 117, that is 106 by 90.64. Half the stroke is kept
    // from each edge so the outline stays inside the pixmap.
    const double stroke = std::max(1.0, round_half_even(size / 32));
    const double pad = std::max(1.0, round_half_even(size / 14));
    const double leaf_h = std::max(4.0, size * 0.2);
    const double leaf_w = std::max(7.0, size * 0.42);
    const double leaf_top = pad + stroke / 2;
    const double fruit_left = pad + stroke / 2;
    const double fruit_right = size - pad - stroke / 2;
    // The body starts 60% of the way down the leaf area, so the leaves overlap its top.
    const double fruit_top = leaf_top + leaf_h * 0.6;
    const double fruit_bottom = size - pad - stroke / 2;
    // Clamped to 1 so tiny icons never give an empty or negative rectangle.
    const double fruit_w = std::max(1.0, fruit_right - fruit_left);
    const double fruit_h = std::max(1.0, fruit_bottom - fruit_top);
    const QRectF fruit_rect(fruit_left, fruit_top, fruit_w, fruit_h);
    const double cx = size / 2;
    const double crown_y = leaf_top + leaf_h * 0.85;
    const double lobe_r = std::max(1.8, leaf_h * 0.26);
    const double stem_w = std::max(2.0, leaf_w * 0.12);
    const double stem_h = std::max(3.0, leaf_h * 0.4);
    const QRectF stem_rect(cx - stem_w / 2, leaf_top + leaf_h * 0.15, stem_w, stem_h);

    const QPen outline_pen(QBrush(_theme.outline), std::max(1.0, stroke), Qt::SolidLine, Qt::RoundCap,
                           Qt::RoundJoin);

    // save and restore keep this brush and pen from reaching the text and badge drawn afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    painter.setBrush(QBrush(fill));
    painter.setPen(outline_pen);
    QPainterPath body;
    body.addEllipse(fruit_rect);
    painter.drawPath(body);

    // The leaves use this fixed colour whatever the theme.
    const QColor leaf_fill(u"#00BC12"_s);
    const QPen leaf_pen(QBrush(_theme.outline), std::max(1.0, stroke * 0.85), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin);
    painter.setBrush(QBrush(leaf_fill));
    painter.setPen(leaf_pen);
    const double lobe_d = 2 * lobe_r;
    // Three lobes: left and right sit 22% of leaf_w from the centre, and the middle one is raised
    // by 5% of the radius.
    painter.drawEllipse(QRectF(cx - leaf_w * 0.22 - lobe_r, crown_y - lobe_r, lobe_d, lobe_d));
    painter.drawEllipse(QRectF(cx - lobe_r, crown_y - lobe_r * 1.05, lobe_d, lobe_d));
    painter.drawEllipse(QRectF(cx + leaf_w * 0.22 - lobe_r, crown_y - lobe_r, lobe_d, lobe_d));

    // Drawn after the lobes, so the stem shows on top of them.
    painter.drawRoundedRect(stem_rect, stem_w * 0.4, stem_w * 0.4);

    painter.restore();
    // The caller centres the minutes in this rectangle.
    return fruit_rect;
}

void TrayController::_draw_pause_badge(QPainter& painter) const
{
    // Absolute pixel minimums: the badge stays readable on small icons even
    // when that pushes it partly off the image.
    const int size = _icon_size;
    // For size 128: pad max(6, 7) = 7 and badge max(26, 32) = 32 at x 89, y 7; the bars are 4
    // wide, trunc(17.6) = 17 tall and 4 apart, starting at left 99, top 14. For size 16 the badge
    // is 26 wide at x -16.
    const int pad = std::max(6, floor_div(size, 18));
    const int badge = std::max(26, floor_div(size, 4));
    const int x = size - pad - badge;
    const int y = pad;
    const int bar_w = std::max(3, floor_div(badge, 7));
    const int bar_h = static_cast<int>(std::trunc(badge * 0.55));
    const int gap = std::max(3, bar_w);
    // Centres the two bars and their gap inside the badge; floor_div puts an odd leftover pixel on
    // the right or bottom.
    const int left = x + floor_div(badge - (2 * bar_w + gap), 2);
    const int top = y + floor_div(badge - bar_h, 2);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QColor(0, 0, 0, 160));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRect(x, y, badge, badge), badge * 0.25, badge * 0.25);
    painter.setBrush(QColor(u"#FFFFFF"_s));
    painter.drawRoundedRect(QRect(left, top, bar_w, bar_h), bar_w / 2.0, bar_w / 2.0);
    painter.drawRoundedRect(QRect(left + bar_w + gap, top, bar_w, bar_h), bar_w / 2.0, bar_w / 2.0);
    painter.restore();
}

// ---- Tooltip ----

std::optional<int> TrayController::_minutes_remaining(const PhaseRun& run)
{
    // Idle has no minute at all, which keeps the number off the icon and is what
    // _last_drawn_minute holds while idle.
    if (run.phase == Phase::idle)
        return std::nullopt;
    const qint64 seconds = std::max<qint64>(0, run.remaining_seconds);
    // Rounds up, so the shown minute reaches 0 only at the end: 61 s gives 2, 60 s gives 1, 1 s
    // gives 1, and 0 or negative gives 0.
    qint64 minutes = seconds / 60;
    if (seconds % 60 != 0)
        ++minutes;
    return static_cast<int>(std::max<qint64>(0, minutes));
}

QString TrayController::_build_tooltip(const PhaseRun& run) const
{
    // The idle tooltip is fixed text and does not ask the engine for a next phase.
    if (run.phase == Phase::idle)
        return _(u"Korvala"_s) + u"（"_s + _(u"空闲"_s) + u"）\n"_s + _(u"下一步：开始专注"_s);

    const QString phase_label = _phase_label(run.phase);
    const std::optional<int> minutes = _minutes_remaining(run);
    // The next phase and the pause state come from the engine, not from run.
    const Phase next_phase = _engine.next_suggested_phase();
    const QString next_label = _phase_label(next_phase);
    const QString paused_suffix = _engine.is_paused() ? _(u"，已暂停"_s) : QString();

    return _(u"Korvala"_s) + u"（"_s + phase_label + paused_suffix + u"）\n"_s
           + _(u"剩余"_s) + u"："_s + QString::number(minutes.value_or(0)) + u' ' + _(u"分钟"_s) + u'\n'
           + _(u"下一阶段"_s) + u"："_s + next_label;
}

// ---- Menu and clicks ----

QMenu* TrayController::_create_menu()
{
    // The menu has no Qt parent and _menu owns it; the actions below are parented to the menu, so
    // they are deleted with it.
    _menu = std::make_unique<QMenu>();
    QMenu* menu = _menu.get();

    _act_stop = new QAction(_(u"终止时钟"_s), menu);
    _act_pause = new QAction(_(u"暂停"_s), menu);
    _act_focus = new QAction(_(u"开始集中精力"_s), menu);
    _act_short = new QAction(_(u"开始短暂休息"_s), menu);
    _act_long = new QAction(_(u"开始长时间休息"_s), menu);
    _act_restart = new QAction(_(u"重新开始Korvala循环"_s), menu);
    _act_history = new QAction(_(u"打开历史记录"_s), menu);
    _act_settings = new QAction(_(u"设置..."_s), menu);
    _act_quit = new QAction(_(u"退出"_s), menu);

    menu->addAction(_act_stop);
    menu->addAction(_act_pause);
    menu->addSeparator();
    menu->addAction(_act_focus);
    menu->addAction(_act_short);
    menu->addAction(_act_long);
    menu->addSeparator();
    menu->addAction(_act_restart);
    menu->addSeparator();
    menu->addAction(_act_history);
    menu->addAction(_act_settings);
    menu->addSeparator();
    menu->addAction(_act_quit);

    // Errors end at each handler, reported on standard error; a command
    // whose failure the user must see (opening the history) shows it itself.
    const auto on_triggered = [this](QAction* action, const char* what, auto command) {
        connect(action, &QAction::triggered, this, [what, command] { guarded(what, command); });
    };
    on_triggered(_act_stop, "stopping the timer", [this] { _engine.stop(); });
    on_triggered(_act_pause, "pausing or resuming", [this] { _engine.toggle_pause(); });
    on_triggered(_act_focus, "starting a focus period", [this] { _engine.start_focus(); });
    on_triggered(_act_short, "starting a short break", [this] { _engine.start_short_break(); });
    on_triggered(_act_long, "starting a long break", [this] { _engine.start_long_break(); });
    on_triggered(_act_restart, "restarting the cycle", [this] { _engine.restart_cycle(); });
    on_triggered(_act_history, "opening the history", [this] { _on_open_history(); });
    on_triggered(_act_settings, "opening the settings", [this] { _on_open_settings(); });
    on_triggered(_act_quit, "quitting", [this] { _on_quit(); });
    return menu;
}

void TrayController::_install_menu(QMenu* menu)
{
    // On macOS an attached menu would also open on a left click, which
    // belongs to pause and start; there the menu is shown by hand.
    if (!_is_macos)
        _tray->setContextMenu(menu);
}

void TrayController::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    guarded("handling a tray click", [&] {
        // On macOS a right click opens the menu by hand; elsewhere the attached menu opens without
        // this handler.
        if (_is_macos && reason == QSystemTrayIcon::Context) {
            _show_context_menu_macos();
            return;
        }
        // A double click acts like a single click; any other reason is ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            _on_left_click();
    });
}

void TrayController::_show_context_menu_macos()
{
    if (!_menu)
        return;
    // A menu-bar-only application is not active, and an inactive one's menu
    // would not take the keyboard or close on an outside click. Best effort:
    // the menu is shown either way.
    try {
        platform::current().activate_ignoring_other_apps();
    } catch (...) {
    }
    try {
        QApplication::processEvents();
    } catch (...) {
    }
    // exec opens the menu at the cursor and blocks in a local event loop until the menu closes.
    _menu->exec(QCursor::pos());
}

void TrayController::_on_left_click()
{
    // A running or paused phase toggles; when idle, a phase the engine holds as pending starts in
    // preference to a new focus.
    if (_engine.phase() != Phase::idle)
        _engine.toggle_pause();
    else if (_engine.pending_phase())
        _engine.start_pending();
    else
        _engine.start_focus();
}

void TrayController::_sync_pause_action()
{
    // Idle has nothing to pause, so the action keeps its pause label but is disabled.
    if (_engine.phase() == Phase::idle) {
        _act_pause->setText(_(u"暂停"_s));
        _act_pause->setEnabled(false);
    } else if (_engine.is_paused()) {
        _act_pause->setText(_(u"继续"_s));
        _act_pause->setEnabled(true);
    } else {
        _act_pause->setText(_(u"暂停"_s));
        _act_pause->setEnabled(true);
    }
}

// ---- Drawing the engine's state ----

void TrayController::_refresh(bool force)
{
    // Reads the engine rather than a signal payload, so every caller draws the same current state.
    const PhaseRun run = _engine.phase_run();
    const std::optional<int> minutes = _minutes_remaining(run);
    const Phase phase = run.phase;
    const bool paused = _engine.is_paused();
    // A tick changes the shown minute only once a minute: redraw only then.
    if (!force && phase == _last_phase && minutes == _last_drawn_minute && paused == _last_paused)
        return;

    // Reached from ticks about once a minute: with 1499 down to 1441 seconds left the minute stays
    // 25 and nothing is drawn; at 1440 s it draws 24.
    _tray->setIcon(_render_icon(minutes, phase, paused));
    _tray->setToolTip(_build_tooltip(run));
    _sync_pause_action();
    // The remembered values change only after drawing succeeds, so if drawing throws, the next
    // call draws again.
    _last_drawn_minute = minutes;
    _last_phase = phase;
    _last_paused = paused;
}

void TrayController::show()
{
    _tray->show();
    if (_is_macos) {
        // On macOS the status item is drawn reliably only once the event loop runs.
        QTimer::singleShot(0, this, [this] { guarded("drawing the tray icon", [this] { _refresh(true); }); });
    } else {
        _refresh(true);
    }
}

void TrayController::hide()
{
    _tray->hide();
}

void TrayController::show_message(const QString& title, const QString& message)
{
    // With the test hook set, the tray icon is bypassed entirely.
    if (g_balloon_for_testing)
        g_balloon_for_testing(title, message);
    else
        _tray->showMessage(title, message);
}

void TrayController::retranslate_ui()
{
    _act_stop->setText(_(u"终止时钟"_s));
    // Reset to the pause label here, then corrected by _sync_pause_action for the current state.
    _act_pause->setText(_(u"暂停"_s));
    _act_focus->setText(_(u"开始集中精力"_s));
    _act_short->setText(_(u"开始短暂休息"_s));
    _act_long->setText(_(u"开始长时间休息"_s));
    _act_restart->setText(_(u"重新开始Korvala循环"_s));
    _act_history->setText(_(u"打开历史记录"_s));
    _act_settings->setText(_(u"设置..."_s));
    _act_quit->setText(_(u"退出"_s));
    _sync_pause_action();
    // Forced, so the tooltip and icon are rebuilt in the new language even when the minute is
    // unchanged.
    _refresh(true);
}

// ---- Engine signals: each reads the engine afresh and ignores the payload ----

void TrayController::_on_tick(const PhaseRun&)
{
    // The only unforced refresh: a tick redraws only when the shown minute, phase or pause state
    // changed.
    guarded("drawing the tray icon", [this] { _refresh(); });
}

void TrayController::_on_phase_changed(const PhaseRun&)
{
    guarded("drawing the tray icon", [this] { _refresh(true); });
}

void TrayController::_on_phase_finished(const PhaseFinished&)
{
    guarded("drawing the tray icon", [this] { _refresh(true); });
}

void TrayController::_on_paused_changed(bool)
{
    guarded("drawing the tray icon", [this] { _refresh(true); });
}

void TrayController::_on_stopped()
{
    guarded("drawing the tray icon", [this] { _refresh(true); });
}

void TrayController::_on_language_changed(const QString&)
{
    guarded("translating the tray", [this] { retranslate_ui(); });
}

namespace detail {

void set_balloon_for_testing(std::function<void(const QString& title, const QString& message)> balloon)
{
    g_balloon_for_testing = std::move(balloon);
}

}  // namespace detail

}  // namespace mirvane_app
