#include "mirvane_app/app.h"

#include "mirvane_app/config_store.h"
#include "mirvane_app/i18n.h"
#include "mirvane_app/models.h"
#include "mirvane_app/platform/platform.h"
#include "mirvane_app/slot_guard.h"

#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPixmapCache>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace mirvane_app {

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcApp, "mirvane_app.app")

// How long a quit on macOS may take before the process is ended by force: a
// menu-bar-only application can be left with an event loop that never returns.
constexpr int QUIT_WATCHDOG_MS = 3000;

// Written and shown untranslated: it must reach the user even when the
// catalogs are the problem.
const QString TRAY_UNAVAILABLE_TEXT = u"系统托盘（菜单栏图标）不可用，无法显示右上角图标。\n"
                                      u"\n"
                                      u"常见原因：\n"
                                      u"- 不是在本机图形界面会话里启动（例如 SSH/CI/launchd 无 Aqua）\n"
                                      u"- macOS 系统设置把菜单栏图标隐藏到了控制中心/自动隐藏菜单栏\n"
                                      u"\n"
                                      u"你可以尝试：\n"
                                      u"- 确认进程运行在当前用户的桌面会话中\n"
                                      u"- 系统设置 → 控制中心：检查“菜单栏项目”的显示策略\n"
                                      u"- 先退出所有正在运行的 mirvane 进程后再启动一次"_s;

std::optional<bool> g_tray_available_for_testing;
std::function<void(const QString&, const QString&)> g_critical_box_for_testing;

// A modal critical box without a parent: start-up has no event loop yet, so
// it runs its own until the user closes the box.
void show_critical_box(const QString& title, const QString& text)
{
    if (g_critical_box_for_testing)
        g_critical_box_for_testing(title, text);
    else
        QMessageBox::critical(nullptr, title, text);
}

bool tray_available()
{
    if (g_tray_available_for_testing)
        return *g_tray_available_for_testing;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void show_and_raise(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

QString focus_title(int focus_index, int total)
{
    const int n = (std::max(1, focus_index) - 1) % std::max(1, total) + 1;
    // Translated first, filled in afterwards: a catalog may move the numbers.
    return _(u"第{n}/{total}次集中精力"_s)
        .replace(u"{n}"_s, QString::number(n))
        .replace(u"{total}"_s, QString::number(total));
}

QString finished_title(const PhaseFinished& finished, int long_break_every_focus)
{
    switch (finished.phase) {
    case Phase::focus:
        return focus_title(finished.focus_index, long_break_every_focus);
    case Phase::short_break:
        return _(u"短暂休息结束"_s);
    case Phase::long_break:
        return _(u"长休息结束"_s);
    case Phase::idle:
        break;
    }
    return _(u"阶段结束"_s);
}

QString next_phase_message(Phase next)
{
    switch (next) {
    case Phase::focus:
        return _(u"下一阶段：集中精力"_s);
    case Phase::short_break:
        return _(u"下一阶段：短暂休息"_s);
    case Phase::long_break:
        return _(u"下一阶段：长时间休息"_s);
    case Phase::idle:
        break;
    }
    return _(u"下一阶段：开始专注"_s);
}

}  // namespace

// ---- The shared run state ----

RunState::RunState(QApplication& app) : app(app) {}

RunState::~RunState() = default;

void RunState::on_open_history()
{
    if (!history) {
        try {
            history = std::make_unique<HistoryWindow>(*storage);
        } catch (...) {
            // The tray's handler reports it on stderr, which a tray program's
            // user never sees: the box says what the missing window would have.
            _show_load_failure(nullptr, error_text(std::current_exception()));
            throw;
        }
    }
    show_and_raise(*history);
}

void RunState::on_open_settings()
{
    if (!settings)
        settings = std::make_unique<SettingsWindow>(*engine);
    show_and_raise(*settings);
}

void RunState::on_quit()
{
    if (tray)
        tray->hide();
    engine->stop();
    QApplication::quit();
    if (_is_macos() && is_accessory_policy) {
        // Tied to this state, so the watchdog cannot outlive the run it guards.
        QTimer::singleShot(QUIT_WATCHDOG_MS, this, [] { platform::current().exit_now(0); });
    }
}

void RunState::notify_phase_finished(const PhaseFinished& finished)
{
    guarded("notifying the finished phase", [&] {
        const QString title = finished_title(finished, engine->config().long_break_every_focus);
        // While phase_finished is delivered the engine already holds its
        // suggestion as the pending phase: the one a left click will start.
        const std::optional<Phase> pending = engine->pending_phase();
        const Phase next = pending ? *pending : engine->next_suggested_phase();
        notifier->notify(title, next_phase_message(next));
    });
}

void RunState::persist_phase_finished(const PhaseFinished& finished)
{
    // A history file that cannot be written loses this row only; the
    // notification has been given and the engine goes on.
    const std::optional<QString> error = guarded(
        "recording the finished phase", [&] { storage->append(SessionRecord::from_phase_finished(finished)); });
    // The user saw the phase end as usual and would never learn from stderr
    // that it went unrecorded.
    if (error && tray) {
        guarded("reporting the unrecorded phase", [&] {
            QString message = _(u"刚结束的阶段未能写入历史记录：{reason}"_s);
            message.replace(u"{reason}"_s, error->isEmpty() ? u"unknown error"_s : *error);
            tray->show_message(_(u"无法记录历史"_s), message);
        });
    }
}

void RunState::on_language_changed(const QString& language)
{
    Q_UNUSED(language);
    // Each window on its own, so one that fails leaves the other translated.
    if (history)
        guarded("translating the history window", [&] { history->retranslate_ui(); });
    if (settings)
        guarded("translating the settings window", [&] { settings->retranslate_ui(); });
}

// ---- Start-up ----

bool _is_macos()
{
    return platform::is_macos();
}

bool _env_truthy(const char* name, bool default_value)
{
    if (!qEnvironmentVariableIsSet(name))
        return default_value;
    const QString value = strip_white_space(qEnvironmentVariable(name)).toLower();
    static const QStringList yes = {u"1"_s, u"true"_s, u"yes"_s, u"y"_s, u"on"_s};
    static const QStringList no = {u"0"_s, u"false"_s, u"no"_s, u"n"_s, u"off"_s};
    if (yes.contains(value))
        return true;
    if (no.contains(value))
        return false;
    return default_value;
}

bool _set_macos_activation_policy()
{
    if (!_is_macos())
        return false;
    try {
        const bool show_dock_icon = _env_truthy("MIRVANE_MACOS_SHOW_DOCK_ICON", false);
        platform::current().set_activation_policy(show_dock_icon ? platform::ActivationPolicy::regular
                                                                 : platform::ActivationPolicy::accessory);
        return !show_dock_icon;
    } catch (...) {
        qCWarning(lcApp, "failed to set macOS accessory activation policy");
        return false;
    }
}

void _report_start_up_failure(const QString& reason) noexcept
{
    report_failure("start-up", reason);
    // The catalogs may be what failed, and the shared translator may not even
    // exist yet: a text that cannot be translated is shown as written.
    const auto translated = [](const QString& text) {
        try {
            return _(text);
        } catch (...) {
            return text;
        }
    };
    try {
        const QString title = translated(u"Korvala：无法启动"_s);
        QString text = translated(u"启动时出错，程序即将退出。"_s);
        if (!reason.isEmpty())
            text += u"\n\n"_s + reason;
        show_critical_box(title, text);
    } catch (...) {
        // The report on stderr stands alone.
    }
}

void _report_tray_unavailable(QApplication& app)
{
    Q_UNUSED(app);
    const QByteArray text = TRAY_UNAVAILABLE_TEXT.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
    // The explanation is already out; the box is a courtesy that may fail.
    try {
        const QString title = _(u"Korvala：无法显示菜单栏图标"_s);
        show_critical_box(title, TRAY_UNAVAILABLE_TEXT);
    } catch (...) {
    }
}

namespace detail {

void _assemble(RunState& state)
{
    // Qt 6.4's pixmap cache never lets go of a text key once it has filed a
    // pixmap under it, not when the pixmap is pushed out, not when the cache
    // is cleared. A tray program files fresh keys for as long as it runs: a
    // copy of every tray icon (a new image each minute) scaled for the tray
    // host, and for every balloon the pixmaps of its own palette and icons.
    // Weeks of that grew the process by tens of MB. A cache that takes
    // nothing files no keys; the styles paint afresh instead, which costs
    // nothing noticeable in the few small windows this program opens.
    QPixmapCache::setCacheLimit(0);
    const AppConfig config = load_config();
    I18n::setup(config.language);
    state.engine = std::make_unique<TimerEngine>(config.to_timer_config());
    state.storage = std::make_unique<CsvStorage>();
    state.tray = std::make_unique<TrayController>(
        *state.engine, [&state] { state.on_open_history(); }, [&state] { state.on_open_settings(); },
        [&state] { state.on_quit(); });
    state.notifier = std::make_unique<Notifier>(
        u"MirvaneApp"_s,
        [tray = state.tray.get()](const QString& title, const QString& message) { tray->show_message(title, message); });

    // The tray connected its own slots in its constructor, so it redraws
    // first; the user is notified before the row is written.
    TimerEngine* engine = state.engine.get();
    QObject::connect(engine, &TimerEngine::phase_finished, &state, &RunState::notify_phase_finished,
                     Qt::DirectConnection);
    QObject::connect(engine, &TimerEngine::phase_finished, &state, &RunState::persist_phase_finished,
                     Qt::DirectConnection);
    QObject::connect(engine, &TimerEngine::language_changed, &state, &RunState::on_language_changed,
                     Qt::DirectConnection);
}

int _run(QApplication& app)
{
    RunState state(app);
    // Closing the history or settings window must not end a tray program.
    app.setQuitOnLastWindowClosed(false);
    state.is_accessory_policy = _set_macos_activation_policy();
    if (!tray_available()) {
        _report_tray_unavailable(app);
        return 2;
    }
    _assemble(state);
    state.tray->show();
    const int code = app.exec();
    if (_is_macos() && state.is_accessory_policy)
        platform::current().exit_now(code);
    return code;
}

int _start(QApplication& app)
{
    try {
        return _run(app);
    } catch (...) {
        _report_start_up_failure(error_text(std::current_exception()));
    }
    return 1;
}

}  // namespace detail

int run(int& argc, char** argv)
{
    try {
        QApplication app(argc, argv);
        return detail::_start(app);
    } catch (...) {
        // Without an application object no box can be shown.
        report_failure("start-up", error_text(std::current_exception()));
    }
    return 1;
}

namespace detail {

void set_tray_available_for_testing(std::optional<bool> available)
{
    g_tray_available_for_testing = available;
}

void set_critical_box_for_testing(std::function<void(const QString& title, const QString& text)> box)
{
    g_critical_box_for_testing = std::move(box);
}

}  // namespace detail

}  // namespace mirvane_app
