#include "mirvane_app/app.h"
#include "mirvane_app/i18n.h"

#include "error_boxes.h"
#include "fake_platform.h"
#include "stderr_capture.h"
#include "temp_environment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString TRAY_UNAVAILABLE = u"系统托盘（菜单栏图标）不可用，无法显示右上角图标。\n\n常见原因：\n"
                                 u"- 不是在本机图形界面会话里启动（例如 SSH/CI/launchd 无 Aqua）\n"
                                 u"- macOS 系统设置把菜单栏图标隐藏到了控制中心/自动隐藏菜单栏\n\n你可以尝试：\n"
                                 u"- 确认进程运行在当前用户的桌面会话中\n"
                                 u"- 系统设置 → 控制中心：检查“菜单栏项目”的显示策略\n"
                                 u"- 先退出所有正在运行的 mirvane 进程后再启动一次"_s;

// The off-screen platform has no tray; Qt says so once for every icon it first shows.
void expect_first_show_warning()
{
    if (QGuiApplication::platformName() == u"offscreen"_s)
        QTest::ignoreMessage(QtWarningMsg,
                             "QObject::connect: No such signal "
                             "QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)");
}

QByteArray config_json(const QString& language)
{
    return R"({"focus_minutes": 30, "short_break_minutes": 5, "long_break_minutes": 15, )"
           R"("long_break_every_focus": 4, "language": ")" + language.toUtf8() + R"("})";
}

}  // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Notifying a finished phase
    void notification_title_data();
    void notification_title();
    void notifications_through_a_cycle();
    void notification_follows_the_language();
    void shipped_catalogs_cover_shell_texts();

    // Recording a finished phase
    void every_finished_phase_is_recorded();
    void stop_and_quit_record_nothing();
    void finished_phase_reaches_tray_then_notifier_then_history();
    void failing_history_write_loses_only_its_row();
    void lost_row_balloon_is_translated_and_cannot_escape();

    // Windows
    void windows_are_created_once_and_reused();
    void failed_window_is_created_again();
    void language_change_retranslates_tray_then_windows();

    // Quitting
    void quit_hides_stops_and_ends_the_loop();
    void macos_accessory_quit_arms_the_watchdog();

    // Start-up
    void env_truthy_data();
    void env_truthy();
    void activation_policy_data();
    void activation_policy();
    void run_data();
    void run();
    void no_tray_data();
    void no_tray();
    void start_up_failure_is_shown_data();
    void start_up_failure_is_shown();

private:
    // A state wired as start-up wires it, its notifications going to m_notes.
    std::unique_ptr<RunState> assembled();
    void write_catalog(const QString& code, const QByteArray& json);
    void write_data_file(const QString& name, const QByteArray& bytes);
    QString data_path(const QString& name) const;
    QList<SessionRecord> history() const;

    std::unique_ptr<testing::TempEnvironment> m_env;
    std::unique_ptr<testing::FakePlatform> m_platform;
    QStringList m_notes;
    QDateTime m_now;
};

void TestApp::init()
{
    m_env = std::make_unique<testing::TempEnvironment>();
    QVERIFY(m_env->is_valid());
    // Any warning fails a test unless it expects it, but for what the
    // off-screen platform says each time a window is shown and raised.
    QTest::failOnWarning(
        QRegularExpression(u"^(?!This plugin does not support (propagateSizeHints|raise)\\(\\)$)"_s));
    for (const char* name : {"MIRVANE_MACOS_SHOW_DOCK_ICON", "MIRVANE_TRAY_POPUP", "MIRVANE_QT_TOAST"})
        m_env->set(name, std::nullopt);
    // The source texts unless a test writes a catalog.
    QVERIFY(QDir().mkpath(m_env->base() + u"/catalogs"_s));
    detail::set_catalog_dir_for_testing(m_env->base() + u"/catalogs"_s);
    detail::reset_translator_for_testing();
    m_platform = std::make_unique<testing::FakePlatform>();
    m_notes.clear();
    // Balloons the tray shows of its own go to the same list as the
    // notifications, so their order shows.
    detail::set_balloon_for_testing(
        [this](const QString& title, const QString& message) { m_notes << u"balloon: "_s + title + u" | "_s + message; });
    m_now = QDateTime(QDate(2024, 5, 7), QTime(9, 0), Qt::OffsetFromUTC, 7200);
    mirvane_app::detail::set_clock_for_testing([this] { return m_now; });
}

void TestApp::cleanup()
{
    qDeleteAll(QApplication::topLevelWidgets());
    mirvane_app::detail::set_clock_for_testing({});
    detail::set_tray_available_for_testing(std::nullopt);
    detail::set_critical_box_for_testing({});
    detail::set_balloon_for_testing({});
    detail::set_catalog_dir_for_testing(std::nullopt);
    detail::reset_translator_for_testing();
    m_platform.reset();
    m_env.reset();
}

std::unique_ptr<RunState> TestApp::assembled()
{
    auto state = std::make_unique<RunState>(*qApp);
    detail::_assemble(*state);
    state->notifier = std::make_unique<Notifier>(
        u"MirvaneApp"_s, [this](const QString& title, const QString& message) { m_notes << title + u" | "_s + message; });
    return state;
}

void TestApp::write_catalog(const QString& code, const QByteArray& json)
{
    QFile file(m_env->base() + u"/catalogs/"_s + code + u".json"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
}

QString TestApp::data_path(const QString& name) const
{
    return m_env->xdg_data_home() + u"/mirvane-tray-timer/"_s + name;
}

void TestApp::write_data_file(const QString& name, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(m_env->xdg_data_home() + u"/mirvane-tray-timer"_s));
    QFile file(data_path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QList<SessionRecord> TestApp::history() const
{
    return CsvStorage(data_path(u"history.csv"_s)).read_all();
}

// ---- Notifying a finished phase ----

void TestApp::notification_title_data()
{
    QTest::addColumn<int>("every");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<int>("focus_index");
    QTest::addColumn<QString>("title");

    for (int index : {1, 2, 3, 4})
        QTest::addRow("focus %d of 4", index) << 4 << Phase::focus << index << u"第%1/4次集中精力"_s.arg(index);
    QTest::newRow("long break not taken: 5 starts over") << 4 << Phase::focus << 5 << u"第1/4次集中精力"_s;
    QTest::newRow("8 is the last of its round") << 4 << Phase::focus << 8 << u"第4/4次集中精力"_s;
    QTest::newRow("index 0 reads as 1") << 4 << Phase::focus << 0 << u"第1/4次集中精力"_s;
    QTest::newRow("every 1, index 1") << 1 << Phase::focus << 1 << u"第1/1次集中精力"_s;
    QTest::newRow("every 1, index 3") << 1 << Phase::focus << 3 << u"第1/1次集中精力"_s;
    QTest::newRow("every 3, index 7") << 3 << Phase::focus << 7 << u"第1/3次集中精力"_s;
    QTest::newRow("short break") << 4 << Phase::short_break << 2 << u"短暂休息结束"_s;
    QTest::newRow("long break") << 4 << Phase::long_break << 0 << u"长休息结束"_s;
    QTest::newRow("idle") << 4 << Phase::idle << 0 << u"阶段结束"_s;
}

void TestApp::notification_title()
{
    QFETCH(int, every);
    QFETCH(Phase, phase);
    QFETCH(int, focus_index);
    QFETCH(QString, title);

    const auto state = assembled();
    // The total is the engine's setting when the notification is built.
    state->engine->update_config({.long_break_every_focus = every});
    PhaseFinished finished;
    finished.phase = phase;
    finished.focus_index = focus_index;
    state->notify_phase_finished(finished);
    QCOMPARE(m_notes, QStringList{title + u" | 下一阶段：集中精力"_s});
}

// The message names the phase a left click starts next: the engine's pending
// phase, which the real countdown sets before it reports.
void TestApp::notifications_through_a_cycle()
{
    const auto state = assembled();
    TimerEngine& engine = *state->engine;
    engine.start_focus();
    for (int round = 0; round < 9; ++round) {
        engine.force_finish_phase();
        engine.start_pending();
    }
    engine.force_finish_phase();
    const QStringList expected = {
        u"第1/4次集中精力 | 下一阶段：短暂休息"_s, u"短暂休息结束 | 下一阶段：集中精力"_s,
        u"第2/4次集中精力 | 下一阶段：短暂休息"_s, u"短暂休息结束 | 下一阶段：集中精力"_s,
        u"第3/4次集中精力 | 下一阶段：短暂休息"_s, u"短暂休息结束 | 下一阶段：集中精力"_s,
        u"第4/4次集中精力 | 下一阶段：长时间休息"_s, u"长休息结束 | 下一阶段：集中精力"_s,
        u"第1/4次集中精力 | 下一阶段：短暂休息"_s, u"短暂休息结束 | 下一阶段：集中精力"_s,
    };
    QCOMPARE(m_notes, expected);
}

// The template is translated first and its placeholders are then filled by
// name, so a catalog may reorder or repeat them; the texts are looked up when
// the notification is built.
void TestApp::notification_follows_the_language()
{
    write_catalog(u"xx"_s, R"({"第{n}/{total}次集中精力": "{total}: {n} ({n}) {other}",
                              "下一阶段：短暂休息": "next: short"})");
    const auto state = assembled();
    state->engine->start_focus();
    Translator::switch_language(u"xx"_s);
    state->engine->force_finish_phase();
    QCOMPARE(m_notes, QStringList{u"4: 1 (1) {other} | next: short"_s});
}

// Every language offered translates the shell's texts and keeps both
// placeholders of the focus title.
void TestApp::shipped_catalogs_cover_shell_texts()
{
    const QStringList texts = {
        u"第{n}/{total}次集中精力"_s, u"短暂休息结束"_s,       u"长休息结束"_s,
        u"阶段结束"_s,               u"下一阶段：集中精力"_s, u"下一阶段：短暂休息"_s,
        u"下一阶段：长时间休息"_s,   u"下一阶段：开始专注"_s, u"Korvala：无法显示菜单栏图标"_s,
        u"无法记录历史"_s,           u"刚结束的阶段未能写入历史记录：{reason}"_s,
        u"Korvala：无法启动"_s,      u"启动时出错，程序即将退出。"_s,
    };
    detail::set_catalog_dir_for_testing(std::nullopt);
    for (const QString& language : {u"en"_s, u"ja"_s, u"ru"_s, u"fr"_s, u"de"_s}) {
        Translator::setup(language);
        for (const QString& text : texts) {
            const QString translated = _(text);
            QVERIFY2(!translated.isEmpty() && translated != text, qPrintable(language + u": "_s + text));
        }
        const QString title = _(u"第{n}/{total}次集中精力"_s);
        QVERIFY2(title.contains(u"{n}"_s) && title.contains(u"{total}"_s), qPrintable(language));
        QVERIFY2(_(u"刚结束的阶段未能写入历史记录：{reason}"_s).contains(u"{reason}"_s), qPrintable(language));
        QVERIFY2(_(u"Korvala：无法显示菜单栏图标"_s).startsWith(u"Korvala"_s), qPrintable(language));
        QVERIFY2(_(u"Korvala：无法启动"_s).startsWith(u"Korvala"_s), qPrintable(language));
    }
}

// ---- Recording a finished phase ----

void TestApp::every_finished_phase_is_recorded()
{
    const auto state = assembled();
    TimerEngine& engine = *state->engine;
    engine.update_config({.short_break_minutes = 7});
    engine.start_focus();
    m_now = m_now.addSecs(25 * 60);
    engine.force_finish_phase();
    engine.start_short_break();
    m_now = m_now.addSecs(7 * 60);
    engine.force_finish_phase();
    // A long break that runs past midnight belongs to the day it started.
    m_now = QDateTime(QDate(2024, 5, 7), QTime(23, 50), Qt::OffsetFromUTC, 7200);
    engine.start_long_break();
    m_now = m_now.addSecs(15 * 60);
    engine.force_finish_phase();

    const QList<SessionRecord> expected = {
        {u"2024-05-07"_s, std::nullopt, std::nullopt, 15, u"2024-05-07 23:50:00"_s, u"2024-05-08 00:05:00"_s},
        {u"2024-05-07"_s, std::nullopt, 7, std::nullopt, u"2024-05-07 09:25:00"_s, u"2024-05-07 09:32:00"_s},
        {u"2024-05-07"_s, 25, std::nullopt, std::nullopt, u"2024-05-07 09:00:00"_s, u"2024-05-07 09:25:00"_s},
    };
    QCOMPARE(history(), expected);
}

void TestApp::stop_and_quit_record_nothing()
{
    const auto state = assembled();
    TimerEngine& engine = *state->engine;
    engine.start_focus();
    engine.stop();
    engine.start_short_break();
    engine.toggle_pause();
    engine.stop();
    engine.start_long_break();
    state->on_quit();
    QCOMPARE(engine.phase(), Phase::idle);
    QVERIFY(m_notes.isEmpty());
    QVERIFY(!QFile::exists(data_path(u"history.csv"_s)));
}

// The tray redraws first, then the user is notified, then the row is written,
// and all of it before the engine goes idle.
void TestApp::finished_phase_reaches_tray_then_notifier_then_history()
{
    const auto state = assembled();
    QSystemTrayIcon* icon = state->tray->_tray;
    qint64 drawn_by_tick = 0;
    connect(state->engine.get(), &TimerEngine::tick, this, [&] { drawn_by_tick = icon->icon().cacheKey(); });
    QStringList seen;
    state->notifier = std::make_unique<Notifier>(u"MirvaneApp"_s, [&](const QString&, const QString&) {
        seen << u"notified: tray redrawn %1, rows %2"_s.arg(icon->icon().cacheKey() != drawn_by_tick).arg(history().size());
    });
    connect(state->engine.get(), &TimerEngine::phase_changed, this, [&](const PhaseRun& run) {
        seen << u"%1: rows %2"_s.arg(phase_value(run.phase)).arg(history().size());
    });

    state->engine->start_focus();
    state->engine->force_finish_phase();
    QCOMPARE(seen, (QStringList{u"focus: rows 0"_s, u"notified: tray redrawn 1, rows 0"_s, u"idle: rows 1"_s}));
}

// A history file that cannot be written costs that row: a line on stderr and,
// after the phase's notification, a balloon that says why; the engine goes
// idle, and the next phase is recorded once the file can be written again.
void TestApp::failing_history_write_loses_only_its_row()
{
    const auto state = assembled();
    QVERIFY(QDir().mkpath(data_path(u"history.csv"_s)));
    QSignalSpy changed(state->engine.get(), &TimerEngine::phase_changed);
    state->engine->start_focus();
    StderrCapture stderr_capture;
    state->engine->force_finish_phase();
    QCOMPARE(m_notes.size(), 2);
    QCOMPARE(m_notes.first(), u"第1/4次集中精力 | 下一阶段：短暂休息"_s);
    const QString balloon = u"balloon: 无法记录历史 | 刚结束的阶段未能写入历史记录："_s;
    QVERIFY2(m_notes.last().startsWith(balloon), qPrintable(m_notes.last()));
    const QString reason = m_notes.last().mid(balloon.size());
    QVERIFY2(reason.contains(data_path(u"history.csv"_s)), qPrintable(reason));
    if (const std::optional<QString> reported = stderr_capture.text())
        QCOMPARE(*reported, u"mirvane-tray-timer: recording the finished phase failed: "_s + reason + u'\n');
    QCOMPARE(state->engine->phase(), Phase::idle);
    QCOMPARE(state->engine->pending_phase(), Phase::short_break);
    QCOMPARE(changed.size(), 2);

    QVERIFY(QDir(data_path(u"history.csv"_s)).removeRecursively());
    m_notes.clear();
    state->engine->start_pending();
    state->engine->force_finish_phase();
    QCOMPARE(history().size(), 1);
    QCOMPARE(history().first().short_break_minutes, 5);
    QCOMPARE(m_notes, QStringList{u"短暂休息结束 | 下一阶段：集中精力"_s});
}

// The balloon is in the interface language, its template translated before
// the reason is filled in; a balloon that fails in turn is reported on stderr
// and stays inside the slot.
void TestApp::lost_row_balloon_is_translated_and_cannot_escape()
{
    write_catalog(u"xx"_s, R"({"无法记录历史": "Row lost",
                              "刚结束的阶段未能写入历史记录：{reason}": "({reason}) was not recorded"})");
    const auto state = assembled();
    Translator::switch_language(u"xx"_s);
    QVERIFY(QDir().mkpath(data_path(u"history.csv"_s)));
    QStringList balloons;
    detail::set_balloon_for_testing([&](const QString& title, const QString& message) {
        balloons << title + u" | "_s + message;
        throw std::runtime_error("no balloon today");
    });
    state->engine->start_focus();
    StderrCapture stderr_capture;
    state->engine->force_finish_phase();
    const std::optional<QString> reported = stderr_capture.text();

    QCOMPARE(balloons.size(), 1);
    const QString before = u"Row lost | ("_s, after = u") was not recorded"_s;
    QVERIFY2(balloons.first().startsWith(before) && balloons.first().endsWith(after), qPrintable(balloons.first()));
    const QString reason = balloons.first().mid(before.size(), balloons.first().size() - before.size() - after.size());
    QVERIFY2(reason.contains(data_path(u"history.csv"_s)), qPrintable(reason));
    QCOMPARE(state->engine->phase(), Phase::idle);
    if (reported) {
        QCOMPARE(*reported, u"mirvane-tray-timer: recording the finished phase failed: "_s + reason
                                + u"\nmirvane-tray-timer: reporting the unrecorded phase failed: no balloon today\n"_s);
    }
}

// ---- Windows ----

void TestApp::windows_are_created_once_and_reused()
{
    const auto state = assembled();
    QVERIFY(!state->history && !state->settings);

    state->on_open_history();
    HistoryWindow* history = state->history.get();
    QVERIFY(history);
    QVERIFY(history->isVisible());
    QVERIFY(!history->parentWidget());
    history->close();
    // A phase finished in between: the window is shown again as it was.
    state->engine->start_focus();
    state->engine->force_finish_phase();
    state->on_open_history();
    QCOMPARE(state->history.get(), history);
    QVERIFY(history->isVisible());

    state->on_open_settings();
    SettingsWindow* settings = state->settings.get();
    QVERIFY(settings);
    QVERIFY(settings->isVisible());
    QVERIFY(!settings->parentWidget());
    settings->close();
    state->on_open_settings();
    QCOMPARE(state->settings.get(), settings);
    QVERIFY(settings->isVisible());
    QCOMPARE(state->history.get(), history);
}

// A history window whose construction fails is not kept, and the user is told
// why in a box opened without a modal loop, the one the window's own buttons
// show; the next request from the tray builds the window.
void TestApp::failed_window_is_created_again()
{
    write_data_file(u"history.csv"_s, "\xff\xfe not UTF-8\r\n");
    const auto state = assembled();
    // The reason the window's first reload gives.
    QString reason;
    try {
        state->storage->read_all();
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    }
    QVERIFY(!reason.isEmpty());

    StderrCapture stderr_capture;
    state->tray->_act_history->trigger();
    const std::optional<QString> reported = stderr_capture.text();
    QVERIFY(!state->history);
    QCOMPARE(take_error_boxes(), QStringList{u"历史记录 | 无法加载历史记录\n\n"_s + reason});
    if (reported)
        QCOMPARE(*reported, u"mirvane-tray-timer: opening the history failed: "_s + reason + u'\n');

    QVERIFY(QFile::remove(data_path(u"history.csv"_s)));
    state->tray->_act_history->trigger();
    QVERIFY(state->history);
    QVERIFY(state->history->isVisible());
    QVERIFY(take_error_boxes().isEmpty());
}

// The tray re-translates itself first, then the history window, then the
// settings window; a window never opened is not created by a language change.
void TestApp::language_change_retranslates_tray_then_windows()
{
    write_catalog(u"xx"_s, R"({"退出": "Quit", "历史记录": "History", "设置": "Settings"})");
    const auto state = assembled();
    TimerEngine& engine = *state->engine;
    QAction* quit = state->tray->_act_quit;

    Translator::switch_language(u"xx"_s);
    emit engine.language_changed(u"xx"_s);
    QCOMPARE(quit->text(), u"Quit"_s);
    QVERIFY(!state->history && !state->settings);

    Translator::switch_language(u"zh"_s);
    emit engine.language_changed(u"zh"_s);
    state->on_open_settings();
    state->on_open_history();
    QStringList seen;
    connect(state->history.get(), &QWidget::windowTitleChanged, this,
            [&](const QString& title) { seen << u"history: "_s + title + u", tray: "_s + quit->text(); });
    connect(state->settings.get(), &QWidget::windowTitleChanged, this,
            [&](const QString& title) { seen << u"settings: "_s + title + u", tray: "_s + quit->text(); });
    Translator::switch_language(u"xx"_s);
    emit engine.language_changed(u"xx"_s);
    QCOMPARE(seen, (QStringList{u"history: History, tray: Quit"_s, u"settings: Settings, tray: Quit"_s}));
}

// ---- Quitting ----

void TestApp::quit_hides_stops_and_ends_the_loop()
{
    const auto state = assembled();
    expect_first_show_warning();
    state->tray->show();
    state->engine->start_focus();
    QTimer::singleShot(0, this, [&] { state->on_quit(); });
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(99); });
    QCOMPARE(qApp->exec(), 0);

    QVERIFY(!state->tray->_tray->isVisible());
    QCOMPARE(state->engine->phase(), Phase::idle);
    QVERIFY(m_notes.isEmpty());
    QVERIFY(!QFile::exists(data_path(u"history.csv"_s)));
    QVERIFY(m_platform->calls.isEmpty());
}

// Only macOS with the accessory policy arms the 3 s watchdog, which ends the
// process with 0; the three quits run together so the wait is paid once.
void TestApp::macos_accessory_quit_arms_the_watchdog()
{
    RunState accessory(*qApp), dock_icon(*qApp), elsewhere(*qApp);
    for (RunState* state : {&accessory, &dock_icon, &elsewhere})
        state->engine = std::make_unique<TimerEngine>();
    accessory.is_accessory_policy = true;
    elsewhere.is_accessory_policy = true;

    QElapsedTimer clock;
    clock.start();
    m_platform->os = u"Darwin"_s;
    accessory.on_quit();
    dock_icon.on_quit();
    m_platform->os = u"linux"_s;
    elsewhere.on_quit();
    QVERIFY(m_platform->exits.isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(!m_platform->exits.isEmpty(), 10000);
    // Qt may fire a timer this long up to 5 % early.
    QVERIFY2(clock.elapsed() >= 2850, qPrintable(QString::number(clock.elapsed())));
    // Another watchdog would have come due within milliseconds.
    QTest::qWait(300);
    QCOMPARE(m_platform->exits, QList<int>{0});
}

// ---- Start-up ----

void TestApp::env_truthy_data()
{
    QTest::addColumn<std::optional<QString>>("value");
    QTest::addColumn<bool>("default_value");
    QTest::addColumn<bool>("expected");

    QTest::newRow("unset, default false") << std::optional<QString>() << false << false;
    QTest::newRow("unset, default true") << std::optional<QString>() << true << true;
    QTest::newRow("empty keeps the default") << std::optional<QString>(u""_s) << true << true;
    QTest::newRow("unknown word keeps the default") << std::optional<QString>(u"maybe"_s) << true << true;
    for (const QString& word : {u"1"_s, u"true"_s, u"yes"_s, u"y"_s, u"on"_s, u" YES "_s, u"On"_s, u"\tTrue\n"_s})
        QTest::addRow("true: '%s'", qPrintable(word)) << std::optional<QString>(word) << false << true;
    for (const QString& word : {u"0"_s, u"false"_s, u"no"_s, u"n"_s, u"off"_s, u" OFF "_s, u"No"_s})
        QTest::addRow("false: '%s'", qPrintable(word)) << std::optional<QString>(word) << true << false;
}

void TestApp::env_truthy()
{
    QFETCH(std::optional<QString>, value);
    QFETCH(bool, default_value);
    QFETCH(bool, expected);
    m_env->set("MIRVANE_TEST_FLAG", value);
    QCOMPARE(_env_truthy("MIRVANE_TEST_FLAG", default_value), expected);
}

void TestApp::activation_policy_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<std::optional<QString>>("dock_icon");
    QTest::addColumn<bool>("appkit_fails");
    QTest::addColumn<bool>("accessory");
    QTest::addColumn<QStringList>("calls");

    const QStringList accessory_call{u"policy|accessory"_s};
    const QStringList regular_call{u"policy|regular"_s};
    QTest::newRow("unset") << u"darwin"_s << std::optional<QString>() << false << true << accessory_call;
    QTest::newRow("empty") << u"darwin"_s << std::optional<QString>(u""_s) << false << true << accessory_call;
    QTest::newRow("unknown word") << u"darwin"_s << std::optional<QString>(u"maybe"_s) << false << true
                                  << accessory_call;
    QTest::newRow("' YES '") << u"darwin"_s << std::optional<QString>(u" YES "_s) << false << false << regular_call;
    QTest::newRow("On") << u"darwin"_s << std::optional<QString>(u"On"_s) << false << false << regular_call;
    for (const QString& word : {u"0"_s, u"n"_s, u"off"_s})
        QTest::addRow("'%s'", qPrintable(word))
            << u"darwin"_s << std::optional<QString>(word) << false << true << accessory_call;
    QTest::newRow("upper-case system name") << u"DARWIN"_s << std::optional<QString>() << false << true
                                            << accessory_call;
    QTest::newRow("no AppKit") << u"darwin"_s << std::optional<QString>() << true << false << accessory_call;
    QTest::newRow("no AppKit, Dock icon") << u"darwin"_s << std::optional<QString>(u"1"_s) << true << false
                                          << regular_call;
    QTest::newRow("not macOS") << u"linux"_s << std::optional<QString>(u"yes"_s) << false << false << QStringList();
    QTest::newRow("Windows") << u"windows"_s << std::optional<QString>() << false << false << QStringList();
}

void TestApp::activation_policy()
{
    QFETCH(QString, os);
    QFETCH(std::optional<QString>, dock_icon);
    QFETCH(bool, appkit_fails);
    QFETCH(bool, accessory);
    QFETCH(QStringList, calls);

    m_platform->os = os;
    m_platform->fail = appkit_fails;
    m_env->set("MIRVANE_MACOS_SHOW_DOCK_ICON", dock_icon);
    if (appkit_fails)
        QTest::ignoreMessage(QtWarningMsg, "failed to set macOS accessory activation policy");
    QCOMPARE(_set_macos_activation_policy(), accessory);
    QCOMPARE(m_platform->calls, calls);
}

// The whole start-up in this process, with the tray's presence and the
// platform faked: the event loop's result is the exit status, and only macOS
// with the accessory policy ends the process itself.
void TestApp::run_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<std::optional<QString>>("dock_icon");
    QTest::addColumn<bool>("appkit_fails");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("Linux") << u"linux"_s << std::optional<QString>() << false << QStringList();
    QTest::newRow("macOS, accessory") << u"darwin"_s << std::optional<QString>() << false
                                      << QStringList{u"policy|accessory"_s, u"exit|7"_s};
    QTest::newRow("macOS, Dock icon") << u"darwin"_s << std::optional<QString>(u"yes"_s) << false
                                      << QStringList{u"policy|regular"_s};
    QTest::newRow("macOS without AppKit") << u"darwin"_s << std::optional<QString>() << true
                                          << QStringList{u"policy|accessory"_s};
}

void TestApp::run()
{
    QFETCH(QString, os);
    QFETCH(std::optional<QString>, dock_icon);
    QFETCH(bool, appkit_fails);
    QFETCH(QStringList, calls);

    m_platform->os = os;
    m_platform->fail = appkit_fails;
    m_env->set("MIRVANE_MACOS_SHOW_DOCK_ICON", dock_icon);
    write_catalog(u"xx"_s, "{}");
    write_data_file(u"config.json"_s, config_json(u"xx"_s));
    detail::set_tray_available_for_testing(true);
    if (appkit_fails)
        QTest::ignoreMessage(QtWarningMsg, "failed to set macOS accessory activation policy");
    expect_first_show_warning();
    qApp->setQuitOnLastWindowClosed(true);

    // What the running program looks like, seen from inside its event loop.
    QString running;
    QTimer::singleShot(0, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            running += QString::fromLatin1(widget->metaObject()->className()) + u" "_s;
        running += Translator::instance()->language();
        QCoreApplication::exit(7);
    });
    QCOMPARE(detail::_run(*qApp), 7);
    QCOMPARE(m_platform->calls, calls);
    QVERIFY(!qApp->quitOnLastWindowClosed());
    // The configured language was set up; no window was opened.
    QCOMPARE(running.split(u' ').last(), u"xx"_s);
    QVERIFY(!running.contains(u"Window"_s));
    // Starting reads the configuration but writes nothing.
    QVERIFY(!QFile::exists(data_path(u"history.csv"_s)));
}

// No tray: the explanation on stderr, then the box, and status 2; the
// configuration is not read, so the box's title is in the default language.
void TestApp::no_tray_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<bool>("box_fails");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("Linux") << u"linux"_s << false << QStringList();
    QTest::newRow("macOS: the policy is set first") << u"darwin"_s << false << QStringList{u"policy|accessory"_s};
    QTest::newRow("the box cannot be shown") << u"linux"_s << true << QStringList();
}

void TestApp::no_tray()
{
    QFETCH(QString, os);
    QFETCH(bool, box_fails);
    QFETCH(QStringList, calls);

    m_platform->os = os;
    write_catalog(u"zh"_s, R"({"Korvala：无法显示菜单栏图标": "zh title"})");
    write_catalog(u"xx"_s, R"({"Korvala：无法显示菜单栏图标": "xx title"})");
    const QByteArray config = config_json(u"xx"_s);
    write_data_file(u"config.json"_s, config);
    detail::set_tray_available_for_testing(false);
    QStringList boxes;
    detail::set_critical_box_for_testing([&](const QString& title, const QString& text) {
        boxes << title << text;
        if (box_fails)
            throw std::runtime_error("no box today");
    });

    StderrCapture stderr_capture;
    const int status = detail::_run(*qApp);
    const std::optional<QString> reported = stderr_capture.text();

    QCOMPARE(status, 2);
    if (reported)
        QCOMPARE(*reported, TRAY_UNAVAILABLE + u'\n');
    QCOMPARE(boxes, (QStringList{u"zh title"_s, TRAY_UNAVAILABLE}));
    QCOMPARE(m_platform->calls, calls);
    QCOMPARE(Translator::instance()->language(), u"zh"_s);
    QVERIFY(!QFile::exists(data_path(u"history.csv"_s)));
    QFile file(data_path(u"config.json"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), config);
}

// Start-up guards none of its steps: the error ends it with 1, reported on
// stderr and in a box, and nothing is left running. The box must reach the
// user even when the catalogs are what failed: the default language then
// speaks, or, when it cannot either, the source texts.
void TestApp::start_up_failure_is_shown_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("first_line");

    QTest::newRow("broken catalog of the configured language")
        << u"xx"_s << u"zh: cannot start"_s << u"zh: the program ends"_s;
    QTest::newRow("broken catalog of the default language")
        << u"zh"_s << u"Korvala：无法启动"_s << u"启动时出错，程序即将退出。"_s;
}

void TestApp::start_up_failure_is_shown()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, first_line);

    write_catalog(u"zh"_s, R"({"Korvala：无法启动": "zh: cannot start", "启动时出错，程序即将退出。": "zh: the program ends"})");
    write_catalog(language, R"({"Korvala": )");
    write_data_file(u"config.json"_s, config_json(language));
    detail::set_tray_available_for_testing(true);
    QStringList boxes;
    detail::set_critical_box_for_testing([&](const QString& box_title, const QString& text) {
        // Shown after the report on stderr, with nothing of the run left.
        std::fflush(stderr);
        boxes << box_title << text << QString::number(QApplication::topLevelWidgets().size());
    });

    StderrCapture stderr_capture;
    QCOMPARE(detail::_start(*qApp), 1);
    const std::optional<QString> reported = stderr_capture.text();

    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes[0], title);
    QVERIFY2(boxes[1].startsWith(first_line + u"\n\n"_s), qPrintable(boxes[1]));
    const QString reason = boxes[1].mid(first_line.size() + 2);
    QVERIFY2(reason.contains(m_env->base() + u"/catalogs/"_s + language + u".json"_s), qPrintable(reason));
    QCOMPARE(boxes[2], u"0"_s);
    if (reported)
        QCOMPARE(*reported, u"mirvane-tray-timer: start-up failed: "_s + reason + u'\n');
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
