/*
 * Tests TrayController, the tray icon and menu that show and drive a TimerEngine. Rig builds an
 * engine plus a controller whose history, settings and quit callbacks append to `calls`; tests
 * then call the controller's underscored members directly to paint icons, build tooltips, trigger
 * menu actions and emit activation reasons. Before each test, `init` makes a temporary home,
 * points the catalog directory at an empty folder so the Chinese source texts come out
 * untranslated, turns every unexpected warning into a failure, and creates a FakePlatform whose
 * reported OS and AppKit failure tests can set. DrawLog compares icon cache keys to tell which
 * engine signal caused a redraw.
 */
#include "mirvane_app/i18n.h"
#include "mirvane_app/tray.h"

#include "fake_platform.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <stdexcept>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

namespace {

// An engine with the controller wired to it, and a log of the shell's callbacks.
struct Rig {
    // An empty config gives the engine its defaults, which the 25-minute expectations below rely
    // on. The callbacks capture `this`, so a Rig must not be copied or moved.
    explicit Rig(TrayOptions options = {}, std::optional<TimerConfig> config = std::nullopt)
        : engine(config),
          tray(
              engine, [this] { calls << u"history"_s; }, [this] { calls << u"settings"_s; },
              [this] { calls << u"quit"_s; }, options)
    {
    }

    // Members are built in declaration order, so the engine and `calls` exist before the
    // controller that uses them, and the controller is destroyed first.
    TimerEngine engine;
    QStringList calls;
    TrayController tray;
};

// The off-screen platform has no tray; Qt says so once for every icon it first shows.
void expect_first_show_warning()
{
    // Must be called before show: because `init` fails the test on any warning, a message has to
    // be marked as expected before it appears.
    if (QGuiApplication::platformName() == u"offscreen"_s)
        QTest::ignoreMessage(QtWarningMsg,
                             "QObject::connect: No such signal "
                             "QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)");
}

// Conversion to ARGB32 lets `pixel()` return exact QRgb values, alpha included, for comparison.
QImage pixels(const QIcon& icon, int size = 128)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts exact matches only, so antialiased edges that are not fully the colour are left out.
int count_colour(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour;
    return count;
}

const QRgb white = qRgba(255, 255, 255, 255);
// The paused badge is black at alpha 160, so it is partly transparent.
const QRgb badge_black = qRgba(0, 0, 0, 160);
const QRgb clear = qRgba(0, 0, 0, 0);

// The engine's state in one line, for tables of commands and clicks.
QString describe(const Rig& rig)
{
    const TimerEngine& engine = rig.engine;
    const PhaseRun run = engine.phase_run();
    QString text = phase_value(engine.phase());
    if (engine.is_paused())
        text += u" paused"_s;
    if (engine.phase() != Phase::idle)
        text += run.remaining_seconds == run.total_seconds ? u" full"_s : u" partial"_s;
    if (engine.pending_phase())
        text += u" pending="_s + phase_value(*engine.pending_phase());
    text += u" count="_s + QString::number(engine.focus_completed_in_cycle());
    if (!rig.calls.isEmpty())
        text += u" calls="_s + rig.calls.join(u',');
    return text;
}

// Which engine signals made the tray draw: each entry is "<signal>" or
// "<signal>:drew". The log's receivers run after the tray's, so each entry
// sees the drawing its emission caused.
class DrawLog {
public:
    // The starting key is the icon as it was when the log was created. `_context` is the receiver
    // of every connection, so the lambdas stop once the log is destroyed.
    explicit DrawLog(Rig& rig) : _rig(rig), _key(rig.tray._tray->icon().cacheKey())
    {
        TimerEngine* engine = &rig.engine;
        QObject::connect(engine, &TimerEngine::tick, &_context, [this] { note(u"tick"_s); });
        QObject::connect(engine, &TimerEngine::phase_changed, &_context, [this] { note(u"phase_changed"_s); });
        QObject::connect(engine, &TimerEngine::phase_finished, &_context, [this] { note(u"phase_finished"_s); });
        QObject::connect(engine, &TimerEngine::paused_changed, &_context, [this] { note(u"paused_changed"_s); });
        QObject::connect(engine, &TimerEngine::stopped, &_context, [this] { note(u"stopped"_s); });
        QObject::connect(engine, &TimerEngine::language_changed, &_context, [this] { note(u"language_changed"_s); });
    }

    QStringList take() { return std::exchange(_entries, {}); }

private:
    // Compares the icon's cache key with the one seen at the previous signal and then stores it,
    // so ":drew" marks only drawing done since the previous entry.
    void note(const QString& signal)
    {
        const qint64 key = _rig.tray._tray->icon().cacheKey();
        _entries << (key == _key ? signal : signal + u":drew"_s);
        _key = key;
    }

    Rig& _rig;
    qint64 _key;
    QObject _context;
    QStringList _entries;
};

// Every source text the tray shows; the last test checks each of them in every shipped catalog.
const QStringList tray_texts = {
    u"Korvala"_s,      u"空闲"_s,         u"下一步：开始专注"_s, u"集中精力"_s,          u"短暂休息"_s,
    u"长时间休息"_s,   u"，已暂停"_s,     u"剩余"_s,             u"分钟"_s,              u"下一阶段"_s,
    u"终止时钟"_s,     u"暂停"_s,         u"继续"_s,             u"开始集中精力"_s,      u"开始短暂休息"_s,
    u"开始长时间休息"_s, u"重新开始Korvala循环"_s, u"打开历史记录"_s, u"设置..."_s, u"退出"_s,
};

}  // namespace

class TestTray : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Painting
    void body_colour_per_phase_data();
    void body_colour_per_phase();
    void idle_icon_has_no_text_or_badge_data();
    void idle_icon_has_no_text_or_badge();
    void paused_icon_shows_badge();
    void minutes_text_caps_at_99_plus();
    void theme_colours_are_used();
    void half_pixels_round_to_even_data();
    void half_pixels_round_to_even();
    void minutes_font_px_data();
    void minutes_font_px();

    // Tooltip
    void idle_tooltip();
    void active_tooltip_data();
    void active_tooltip();
    void idle_run_has_no_minutes();
    void tooltip_with_partial_catalog();

    // Menu and clicks
    void menu_entries_in_order();
    void menu_entry_commands_data();
    void menu_entry_commands();
    void pause_entry_follows_engine_data();
    void pause_entry_follows_engine();
    void click_rules_data();
    void click_rules();
    void macos_context_click_shows_menu_data();
    void macos_context_click_shows_menu();
    void handler_errors_stay_inside();

    // Controller
    void construction_and_show();
    void macos_show_draws_on_next_loop_turn();
    void redraws_once_a_minute();
    void redraws_through_the_end_of_a_phase();
    void other_signals_force_a_redraw_data();
    void other_signals_force_a_redraw();
    void hidden_icon_keeps_redrawing();
    void unforced_refresh_sees_phase_and_pause();
    void language_change_retranslates();
    void shipped_catalogs_cover_tray_texts();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<testing::FakePlatform> m_platform;
};

void TestTray::init()
{
    // Any warning not marked with ignoreMessage fails the test.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // HOME and XDG_DATA_HOME point into the temporary directory, so files written during a test do
    // not land in the user's real home.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(u".local/share"_s)));
    QVERIFY(QDir::setCurrent(m_home->path()));
    // The source texts, whatever catalogs the build ships.
    QVERIFY(QDir().mkpath(m_home->filePath(u"catalogs"_s)));
    detail::set_catalog_dir_for_testing(m_home->filePath(u"catalogs"_s));
    // With an empty catalog folder, setting up Chinese yields the source texts themselves, which
    // the expected strings below are written in.
    Translator::setup(u"zh"_s);
    m_platform = std::make_unique<testing::FakePlatform>();
}

void TestTray::cleanup()
{
    // The platform is destroyed before the translator and catalog settings are reset. `m_home`
    // lives until the next `init` replaces it, and replacing it removes the old directory.
    m_platform.reset();
    detail::set_catalog_dir_for_testing(std::nullopt);
    detail::reset_translator_for_testing();
}

// ---- Painting ----

void TestTray::body_colour_per_phase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("body");
    // A minutes value of -1 stands for no minutes (nullopt), the case for idle.
    QTest::newRow("idle") << int(Phase::idle) << -1 << u"#ffa631"_s;
    QTest::newRow("focus") << int(Phase::focus) << 25 << u"#d7263d"_s;
    QTest::newRow("short break") << int(Phase::short_break) << 5 << u"#2e8b57"_s;
    QTest::newRow("long break") << int(Phase::long_break) << 15 << u"#2e8b57"_s;
}

void TestTray::body_colour_per_phase()
{
    QFETCH(int, phase);
    QFETCH(int, minutes);
    QFETCH(QString, body);
    Rig rig;
    // At the default size the icon is 128 × 128 px, the size all the pixel coordinates below
    // assume.
    const QImage image = pixels(rig.tray._render_icon(minutes < 0 ? std::nullopt : std::optional<int>(minutes),
                                                      Phase(phase), false));
    QCOMPARE(image.size(), QSize(128, 128));
    // Left of the minutes, inside the body.
    QCOMPARE(QColor(image.pixel(18, 72)).name(), body);
    QCOMPARE(QColor(image.pixel(64, 112)).name(), body);
    // The outline ends 9 pixels from the edge; beyond it the image is clear.
    QCOMPARE(image.pixel(10, 72), qRgba(0x11, 0x18, 0x27, 255));
    // The outline's colour is at x = 10, and x = 8 is fully transparent.
    QCOMPARE(image.pixel(8, 72), clear);
    // The crown is green whatever the phase.
    QCOMPARE(image.pixel(64, 32), qRgba(0x00, 0xBC, 0x12, 255));
    QCOMPARE(image.pixel(64, 20), qRgba(0x00, 0xBC, 0x12, 255));
}

void TestTray::idle_icon_has_no_text_or_badge_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("running") << false;
    QTest::newRow("paused") << true;
}

// An idle icon shows neither minutes (no pure white pixels) nor a badge, even when it is asked to
// draw as paused.
void TestTray::idle_icon_has_no_text_or_badge()
{
    QFETCH(bool, paused);
    Rig rig;
    const QImage image = pixels(rig.tray._render_icon(std::nullopt, Phase::idle, paused));
    QCOMPARE(count_colour(image, white), 0);
    QCOMPARE(image.pixel(105, 22), clear);
    QCOMPARE(image.pixel(92, 10), clear);
}

void TestTray::paused_icon_shows_badge()
{
    Rig rig;
    // A running icon has no badge at the badge's centre, but it does show white minutes.
    const QImage running = pixels(rig.tray._render_icon(25, Phase::focus, false));
    QCOMPARE(running.pixel(105, 22), clear);
    QVERIFY(count_colour(running, white) > 100);

    const QImage image = pixels(rig.tray._render_icon(25, Phase::focus, true));
    // The square: 89..120 by 7..38, corners rounded.
    for (const QPoint inside : {QPoint(89, 22), QPoint(120, 22), QPoint(105, 7), QPoint(105, 38), QPoint(92, 10),
                                QPoint(105, 22), QPoint(97, 22), QPoint(112, 22)})
        QCOMPARE(image.pixel(inside), badge_black);
    for (const QPoint outside : {QPoint(88, 22), QPoint(121, 22), QPoint(105, 6), QPoint(105, 39), QPoint(89, 7)})
        QCOMPARE(image.pixel(outside), clear);
    // Two white bars, 4 by 17 at 99,14 and 107,14, with the badge between them.
    for (int y = 16; y <= 28; ++y) {
        for (const int x : {99, 100, 101, 102, 107, 108, 109, 110})
            QCOMPARE(image.pixel(x, y), white);
        for (const int x : {98, 103, 104, 105, 106, 111})
            QCOMPARE(image.pixel(x, y), badge_black);
    }
    for (const int x : {99, 102, 107, 110}) {
        QCOMPARE(image.pixel(x, 13), badge_black);
        QCOMPARE(image.pixel(x, 31), badge_black);
    }
    // The minutes are still there, under the badge's corner.
    QVERIFY(count_colour(image, white) > 2 * 4 * 14);
}

void TestTray::minutes_text_caps_at_99_plus()
{
    Rig rig;
    const auto icon_for = [&](int minutes) { return pixels(rig.tray._render_icon(minutes, Phase::focus, false)); };
    // Zero minutes still draws its digit.
    QVERIFY(count_colour(icon_for(0), white) > 50);
    // Any count of 100 or more draws the same capped image as 100.
    QCOMPARE(icon_for(250), icon_for(100));
    QVERIFY(icon_for(99) != icon_for(100));
    // The change from one to two digits, and from two digits to the capped text, alters the
    // drawing as well as the number (see minutes_font_px).
    QVERIFY(icon_for(9) != icon_for(10));
}

void TestTray::theme_colours_are_used()
{
    // Fields that are not named keep their defaults, so the idle background is still #FFA631.
    TrayTheme theme{.focus_bg = QColor(Qt::blue), .text = QColor(Qt::yellow)};
    QCOMPARE(theme.idle_bg, QColor(u"#FFA631"_s));
    Rig rig({.theme = theme});
    const QImage image = pixels(rig.tray._render_icon(7, Phase::focus, false));
    QCOMPARE(image.pixel(18, 72), qRgba(0, 0, 255, 255));
    // The theme's text colour replaces white: no white pixels are left, and yellow takes their
    // place.
    QCOMPARE(count_colour(image, white), 0);
    QVERIFY(count_colour(image, qRgba(255, 255, 0, 255)) > 50);
}

void TestTray::half_pixels_round_to_even_data()
{
    QTest::addColumn<int>("icon_size");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("first_ink");
    QTest::addColumn<int>("first_body");
    // 80 / 32 = 2.5 gives a 2-pixel outline from x 6; 35 / 14 = 2.5 gives a 2-pixel margin.
    QTest::newRow("80") << 80 << 44 << 6 << 9;
    QTest::newRow("35") << 35 << 20 << 2 << 4;
}

void TestTray::half_pixels_round_to_even()
{
    QFETCH(int, icon_size);
    QFETCH(int, row);
    QFETCH(int, first_ink);
    QFETCH(int, first_body);
    Rig rig({.icon_size = icon_size});
    // Scans the row from the left, first to the first non-transparent pixel (the outline) and then
    // to the first pixel of the idle body colour.
    const QImage image = pixels(rig.tray._render_icon(std::nullopt, Phase::idle, false), icon_size);
    int ink = 0;
    while (image.pixel(ink, row) == clear)
        ++ink;
    int body = ink;
    while (image.pixel(body, row) != qRgba(0xFF, 0xA6, 0x31, 255))
        ++body;
    QCOMPARE(ink, first_ink);
    QCOMPARE(body, first_body);
}

void TestTray::minutes_font_px_data()
{
    QTest::addColumn<int>("icon_size");
    QTest::addColumn<int>("one_digit");
    QTest::addColumn<int>("two_digits");
    QTest::addColumn<int>("capped");
    // Font size in pixels for one digit, two digits and the capped text: 71, 64 and 51 at 128 px.
    QTest::newRow("128") << 128 << 71 << 64 << 51;
    QTest::newRow("32") << 32 << 17 << 16 << 12;
    // At small sizes the steps merge: at 17 px, two digits and the capped text both get 8; at 16
    // px all three get 9.
    QTest::newRow("17") << 17 << 9 << 8 << 8;
    QTest::newRow("16") << 16 << 9 << 9 << 9;
}

void TestTray::minutes_font_px()
{
    QFETCH(int, icon_size);
    QFETCH(int, one_digit);
    QFETCH(int, two_digits);
    QFETCH(int, capped);
    Rig rig({.icon_size = icon_size});
    QCOMPARE(rig.tray._suggest_minutes_font_px(0), one_digit);
    QCOMPARE(rig.tray._suggest_minutes_font_px(9), one_digit);
    QCOMPARE(rig.tray._suggest_minutes_font_px(10), two_digits);
    QCOMPARE(rig.tray._suggest_minutes_font_px(99), two_digits);
    QCOMPARE(rig.tray._suggest_minutes_font_px(100), capped);
    QCOMPARE(rig.tray._suggest_minutes_font_px(250), capped);
    // Small icons still paint, the badge partly off the image.
    QCOMPARE(pixels(rig.tray._render_icon(100, Phase::focus, true), icon_size).size(), QSize(icon_size, icon_size));
}

// ---- Tooltip ----

void TestTray::idle_tooltip()
{
    // The idle tooltip has two lines: the name with the idle state, then the next step.
    const QString expected = u"Korvala（空闲）\n下一步：开始专注"_s;
    Rig rig;
    QCOMPARE(rig.tray._build_tooltip(rig.engine.phase_run()), expected);
    // A stopped break waits as the pending phase; the idle tooltip ignores it.
    rig.engine.start_short_break();
    rig.engine.stop();
    QVERIFY(rig.engine.pending_phase());
    QCOMPARE(rig.tray._build_tooltip(rig.engine.phase_run()), expected);
}

void TestTray::active_tooltip_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("expected");
    // Minutes are rounded up: 1499 s → 25, 1441–1500 s → 25, 1440 s → 24, 61 s → 2, 1–60 s → 1.
    const QString focus = u"Korvala（集中精力）\n剩余：%1 分钟\n下一阶段：短暂休息"_s;
    QTest::newRow("1500 s") << int(Phase::focus) << false << qint64(1500) << focus.arg(25);
    QTest::newRow("1499 s") << int(Phase::focus) << false << qint64(1499) << focus.arg(25);
    QTest::newRow("1440 s") << int(Phase::focus) << false << qint64(1440) << focus.arg(24);
    QTest::newRow("61 s") << int(Phase::focus) << false << qint64(61) << focus.arg(2);
    QTest::newRow("60 s") << int(Phase::focus) << false << qint64(60) << focus.arg(1);
    QTest::newRow("1 s") << int(Phase::focus) << false << qint64(1) << focus.arg(1);
    QTest::newRow("0 s") << int(Phase::focus) << false << qint64(0) << focus.arg(0);
    // Zero and negative remaining counts both show 0 minutes.
    QTest::newRow("negative count") << int(Phase::focus) << false << qint64(-30) << focus.arg(0);
    // The paused marker is appended inside the brackets after the phase name, and after a break
    // the next phase is focus.
    QTest::newRow("paused short break")
        << int(Phase::short_break) << true << qint64(61)
        << u"Korvala（短暂休息，已暂停）\n剩余：2 分钟\n下一阶段：集中精力"_s;
    QTest::newRow("240-minute long break")
        << int(Phase::long_break) << false << qint64(14400)
        << u"Korvala（长时间休息）\n剩余：240 分钟\n下一阶段：集中精力"_s;
}

void TestTray::active_tooltip()
{
    QFETCH(int, phase);
    QFETCH(bool, paused);
    QFETCH(qint64, remaining);
    QFETCH(QString, expected);
    Rig rig;
    switch (Phase(phase)) {
    case Phase::focus:
        rig.engine.start_focus();
        break;
    case Phase::short_break:
        rig.engine.start_short_break();
        break;
    default:
        rig.engine.start_long_break();
        break;
    }
    if (paused)
        rig.engine.pause();
    PhaseRun run = rig.engine.phase_run();
    // Only the copy handed to _build_tooltip is changed; the paused state still comes from the
    // engine.
    run.remaining_seconds = remaining;
    QCOMPARE(rig.tray._build_tooltip(run), expected);
}

void TestTray::idle_run_has_no_minutes()
{
    // An idle run has no minutes even if its seconds are non-zero; 14400 s of focus gives 240.
    QCOMPARE(TrayController::_minutes_remaining(PhaseRun{Phase::idle, 300, 120, std::nullopt}), std::nullopt);
    QCOMPARE(TrayController::_minutes_remaining(PhaseRun{Phase::focus, 14400, 14400, std::nullopt}), 240);
}

void TestTray::tooltip_with_partial_catalog()
{
    QFile catalog(m_home->filePath(u"catalogs/xx.json"_s));
    QVERIFY(catalog.open(QIODevice::WriteOnly));
    catalog.write(R"json({"Korvala": "Timer", "剩余": "Left", "，已暂停": " (paused)"})json");
    catalog.close();
    // A catalog that has only three keys: translated texts replace their keys, and every other
    // text falls back to its source.
    Translator::setup(u"xx"_s);

    Rig rig;
    rig.engine.start_focus();
    rig.engine.pause();
    QCOMPARE(rig.tray._build_tooltip(rig.engine.phase_run()),
             u"Timer（集中精力 (paused)）\nLeft：25 分钟\n下一阶段：短暂休息"_s);
}

// ---- Menu and clicks ----

void TestTray::menu_entries_in_order()
{
    Rig rig;
    TrayController& tray = rig.tray;
    // The menu has no parent: the controller owns it through `_menu` and attaches it as the tray's
    // context menu.
    QVERIFY(tray._menu);
    QCOMPARE(tray._tray->contextMenu(), tray._menu.get());
    QCOMPARE(tray._menu->parent(), nullptr);

    const QList<QAction*> actions = tray._menu->actions();
    const QList<QAction*> entries = {tray._act_stop,  tray._act_pause,   tray._act_focus,
                                     tray._act_short, tray._act_long,    tray._act_restart,
                                     tray._act_history, tray._act_settings, tray._act_quit};
    const QStringList texts = {u"终止时钟"_s,     u"暂停"_s,         u"开始集中精力"_s,
                               u"开始短暂休息"_s, u"开始长时间休息"_s, u"重新开始Korvala循环"_s,
                               u"打开历史记录"_s, u"设置..."_s,       u"退出"_s};
    // 13 actions: the 9 entries, plus separators at positions 2, 6, 8 and 11.
    QCOMPARE(actions.size(), 13);
    int entry = 0;
    for (int i = 0; i < actions.size(); ++i) {
        const bool separator = i == 2 || i == 6 || i == 8 || i == 11;
        QCOMPARE(actions[i]->isSeparator(), separator);
        if (separator)
            continue;
        QCOMPARE(actions[i], entries[entry]);
        QCOMPARE(actions[i]->text(), texts[entry]);
        QCOMPARE(actions[i]->parent(), tray._menu.get());
        // Before show, every entry is enabled, the pause entry included.
        QVERIFY(actions[i]->isEnabled());
        ++entry;
    }
}

void TestTray::menu_entry_commands_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("after");
    // Each starts from a short break under way, after one finished focus period.
    QTest::newRow("stop") << u"stop"_s << u"idle pending=short_break count=1"_s;
    QTest::newRow("pause") << u"pause"_s << u"short_break paused partial count=1"_s;
    QTest::newRow("focus") << u"focus"_s << u"focus full count=1"_s;
    QTest::newRow("short") << u"short"_s << u"short_break full count=1"_s;
    QTest::newRow("long") << u"long"_s << u"long_break full count=1"_s;
    QTest::newRow("restart") << u"restart"_s << u"focus full count=0"_s;
    QTest::newRow("history") << u"history"_s << u"short_break partial count=1 calls=history"_s;
    QTest::newRow("settings") << u"settings"_s << u"short_break partial count=1 calls=settings"_s;
    QTest::newRow("quit") << u"quit"_s << u"short_break partial count=1 calls=quit"_s;
}

void TestTray::menu_entry_commands()
{
    QFETCH(QString, entry);
    QFETCH(QString, after);
    Rig rig;
    // Finishes one focus period (count 1), then starts a short break and ticks it once so that it
    // is partial.
    rig.engine.start_focus();
    rig.engine.force_finish_phase();
    rig.engine.start_short_break();
    rig.engine._on_timeout();
    QCOMPARE(describe(rig), u"short_break partial count=1"_s);

    const QHash<QString, QAction*> entries = {
        {u"stop"_s, rig.tray._act_stop},       {u"pause"_s, rig.tray._act_pause},
        {u"focus"_s, rig.tray._act_focus},     {u"short"_s, rig.tray._act_short},
        {u"long"_s, rig.tray._act_long},       {u"restart"_s, rig.tray._act_restart},
        {u"history"_s, rig.tray._act_history}, {u"settings"_s, rig.tray._act_settings},
        {u"quit"_s, rig.tray._act_quit},
    };
    // Each entry maps to one command: stop leaves the break pending, restart resets the count to
    // 0, and history, settings and quit only invoke their callbacks.
    entries[entry]->trigger();
    QCOMPARE(describe(rig), after);
}

void TestTray::pause_entry_follows_engine_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("idle") << u"idle"_s << u"暂停"_s << false;
    QTest::newRow("idle with pending") << u"pending"_s << u"暂停"_s << false;
    QTest::newRow("running") << u"running"_s << u"暂停"_s << true;
    QTest::newRow("paused") << u"paused"_s << u"继续"_s << true;
}

void TestTray::pause_entry_follows_engine()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    Rig rig;
    expect_first_show_warning();
    // Shown before the engine changes, so the entries are updated by the engine's signals.
    rig.tray.show();
    if (state != u"idle"_s)
        rig.engine.start_long_break();
    if (state == u"pending"_s)
        rig.engine.stop();
    if (state == u"paused"_s)
        rig.engine.pause();
    // Pause is disabled while idle, even with a phase pending, and reads 继续 while paused.
    QCOMPARE(rig.tray._act_pause->text(), text);
    QCOMPARE(rig.tray._act_pause->isEnabled(), enabled);
    // The stop entry is never disabled, not even while idle.
    QVERIFY(rig.tray._act_stop->isEnabled());
}

void TestTray::click_rules_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<int>>("reasons");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("pause_changes");
    const QList<int> click{QSystemTrayIcon::Trigger};
    // A double click arrives as a Trigger followed by a DoubleClick, and each of the two is
    // handled as a click.
    const QList<int> double_click{QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick};
    // A click while idle starts the pending phase if there is one, otherwise focus.
    QTest::newRow("idle") << u"idle"_s << click << u"focus full count=0"_s << 0;
    QTest::newRow("idle, suggested break pending")
        << u"finished"_s << click << u"short_break full count=1"_s << 0;
    QTest::newRow("idle, stopped break pending")
        << u"stopped break"_s << click << u"long_break full count=0"_s << 0;
    // The stop entry, used while idle, discards the pending break, so the click then starts focus.
    QTest::newRow("idle, pending dismissed") << u"dismissed"_s << click << u"focus full count=0"_s << 0;
    QTest::newRow("running") << u"running"_s << click << u"long_break paused partial count=0"_s << 1;
    QTest::newRow("paused") << u"paused"_s << click << u"long_break partial count=0"_s << 1;
    // On a running phase the two clicks pause and then resume it, giving 2 pause changes.
    QTest::newRow("double click, running")
        << u"running"_s << double_click << u"long_break partial count=0"_s << 2;
    // While idle, the first click starts focus and the second pauses it.
    QTest::newRow("double click, idle") << u"idle"_s << double_click << u"focus paused full count=0"_s << 1;
    // Middle and context clicks change nothing on this platform.
    QTest::newRow("middle click") << u"running"_s << QList<int>{QSystemTrayIcon::MiddleClick}
                                  << u"long_break partial count=0"_s << 0;
    QTest::newRow("context click") << u"running"_s << QList<int>{QSystemTrayIcon::Context}
                                   << u"long_break partial count=0"_s << 0;
}

void TestTray::click_rules()
{
    QFETCH(QString, state);
    QFETCH(QList<int>, reasons);
    QFETCH(QString, after);
    QFETCH(int, pause_changes);
    Rig rig;
    if (state == u"finished"_s) {
        rig.engine.start_focus();
        rig.engine.force_finish_phase();
    } else if (state == u"stopped break"_s || state == u"dismissed"_s) {
        rig.engine.start_long_break();
        rig.engine.stop();
        if (state == u"dismissed"_s)
            rig.tray._act_stop->trigger();
    } else if (state == u"running"_s || state == u"paused"_s) {
        rig.engine.start_long_break();
        rig.engine._on_timeout();
        if (state == u"paused"_s)
            rig.engine.pause();
    }
    QSignalSpy pause_spy(&rig.engine, &TimerEngine::paused_changed);
    for (const int reason : reasons)
        emit rig.tray._tray->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(describe(rig), after);
    QCOMPARE(pause_spy.size(), pause_changes);
    // No click leaves a popup menu open.
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
}

void TestTray::macos_context_click_shows_menu_data()
{
    QTest::addColumn<bool>("appkit_fails");
    QTest::newRow("AppKit present") << false;
    QTest::newRow("AppKit unavailable") << true;
}

void TestTray::macos_context_click_shows_menu()
{
    QFETCH(bool, appkit_fails);
    // Makes the platform report macOS and, in one row, makes its AppKit call fail.
    m_platform->os = u"darwin"_s;
    m_platform->fail = appkit_fails;
    Rig rig;
    QMenu* menu = rig.tray._menu.get();
    // Nothing is attached: the system would show an attached menu on every click.
    QCOMPARE(rig.tray._tray->contextMenu(), nullptr);

    // A left click never shows the menu.
    emit rig.tray._tray->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(describe(rig), u"focus full count=0"_s);
    QVERIFY(m_platform->calls.isEmpty());

    // Once the menu is up, choose "start a short break" in it.
    bool shown = false;
    // Reschedules itself on each loop turn until the menu is visible; this works only because the
    // context click below shows the menu in a nested event loop that returns once the menu hides.
    std::function<void()> choose = [&] {
        if (!menu->isVisible()) {
            QTimer::singleShot(0, choose);
            return;
        }
        shown = true;
        rig.tray._act_short->trigger();
        menu->hide();
    };
    QTimer::singleShot(0, choose);
    if (QGuiApplication::platformName() == u"offscreen"_s) {
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
    }
    emit rig.tray._tray->activated(QSystemTrayIcon::Context);

    // `shown` is true as soon as the emit returns, which confirms that the menu was shown and
    // closed inside that call.
    QVERIFY(shown);
    QVERIFY(!menu->isVisible());
    // The platform's activate call is made once, whether or not AppKit is available, and the menu
    // is shown either way.
    QCOMPARE(m_platform->calls, QStringList{u"activate"_s});
    QCOMPARE(describe(rig), u"short_break full count=0"_s);
}

void TestTray::handler_errors_stay_inside()
{
    TimerEngine engine(TimerConfig{.focus_minutes = 1});
    TrayController tray(
        engine, [] { throw std::runtime_error("history is broken"); }, {}, [] { throw 42; });
    QObject thrower;
    QObject::connect(&engine, &TimerEngine::phase_changed, &thrower,
                     [] { throw std::runtime_error("a receiver failed"); });

    // None of these may reach the test: Qt would abort the program.
    tray._act_history->trigger();
    tray._act_settings->trigger();
    tray._act_quit->trigger();
    // The click starts a one-minute focus, whose phase_changed reaches the throwing receiver.
    emit tray._tray->activated(QSystemTrayIcon::Trigger);
    // The engine finished its step and the tray drew it before the error surfaced.
    QCOMPARE(engine.phase(), Phase::focus);
    QCOMPARE(tray._tray->toolTip(), u"Korvala（集中精力）\n剩余：1 分钟\n下一阶段：短暂休息"_s);
}

// ---- Controller ----

void TestTray::construction_and_show()
{
    TimerEngine engine;
    engine.start_focus();
    TrayController tray(engine, {}, {}, {});
    // The constructor reads nothing from the engine and shows nothing.
    QVERIFY(!tray._tray->isVisible());
    QCOMPARE(tray._tray->toolTip(), u"Korvala"_s);
    QCOMPARE(pixels(tray._tray->icon()), pixels(tray._render_icon(std::nullopt, Phase::idle, false)));
    QCOMPARE(tray._act_pause->text(), u"暂停"_s);
    QVERIFY(tray._act_pause->isEnabled());

    expect_first_show_warning();
    tray.show();
    QVERIFY(tray._tray->isVisible());
    QCOMPARE(tray._tray->toolTip(), u"Korvala（集中精力）\n剩余：25 分钟\n下一阶段：短暂休息"_s);
    QCOMPARE(pixels(tray._tray->icon()), pixels(tray._render_icon(25, Phase::focus, false)));
    // The drawn minute is stored; the once-a-minute rule compares against it.
    QCOMPARE(tray._last_drawn_minute, 25);

    // Only checks that posting a message on a visible icon goes through.
    tray.show_message(u"标题"_s, u"消息"_s);
}

void TestTray::macos_show_draws_on_next_loop_turn()
{
    // The capitalised "Darwin" is treated as macOS too.
    m_platform->os = u"Darwin"_s;
    Rig rig;
    expect_first_show_warning();
    rig.tray.show();
    QVERIFY(rig.tray._tray->isVisible());
    QCOMPARE(rig.tray._tray->toolTip(), u"Korvala"_s);
    // On macOS, show leaves the bare icon in place and draws the engine's state only on the next
    // turn of the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(rig.tray._tray->toolTip(), u"Korvala（空闲）\n下一步：开始专注"_s);
    QVERIFY(!rig.tray._act_pause->isEnabled());
}

void TestTray::redraws_once_a_minute()
{
    Rig rig;
    expect_first_show_warning();
    rig.tray.show();
    DrawLog log(rig);

    rig.engine.start_focus();
    // Starting draws on phase_changed; the tick that follows finds nothing new.
    QCOMPARE(log.take(), (QStringList{u"phase_changed:drew"_s, u"tick"_s}));
    // Ticks 1499 down to 1441 all round up to 25 minutes, so none of them redraws.
    for (int remaining = 1499; remaining > 1440; --remaining)
        rig.engine._on_timeout();
    QCOMPARE(log.take(), QStringList(59, u"tick"_s));
    // Reaching 1440 s turns the rounded minute to 24, so this tick redraws.
    rig.engine._on_timeout();
    QCOMPARE(log.take(), QStringList{u"tick:drew"_s});
    QCOMPARE(rig.tray._tray->toolTip(), u"Korvala（集中精力）\n剩余：24 分钟\n下一阶段：短暂休息"_s);

    rig.engine.pause();
    // A pause or resume forces a redraw even though the minute is unchanged.
    QCOMPARE(log.take(), (QStringList{u"paused_changed:drew"_s, u"tick"_s}));
    QCOMPARE(rig.tray._act_pause->text(), u"继续"_s);
    QCOMPARE(pixels(rig.tray._tray->icon()), pixels(rig.tray._render_icon(24, Phase::focus, true)));
    rig.engine.resume();
    QCOMPARE(log.take(), (QStringList{u"paused_changed:drew"_s, u"tick"_s}));
    QCOMPARE(rig.tray._act_pause->text(), u"暂停"_s);
}

void TestTray::redraws_through_the_end_of_a_phase()
{
    // A one-minute focus period makes the end reachable in 60 timeouts.
    Rig rig({}, TimerConfig{.focus_minutes = 1});
    expect_first_show_warning();
    rig.tray.show();
    rig.engine.start_focus();
    DrawLog log(rig);

    QStringList tooltips;
    // Connected after the tray's own receivers, so it reads the tooltip that the finish report has
    // just drawn.
    QObject::connect(&rig.engine, &TimerEngine::phase_finished, &rig.tray,
                     [&] { tooltips << rig.tray._tray->toolTip(); });
    for (int second = 0; second < 60; ++second)
        rig.engine._on_timeout();
    // The last tick drops the rounded minute from 1 to 0 and redraws; phase_finished and the
    // change to idle both redraw as well.
    QCOMPARE(log.take(), (QStringList(59, u"tick"_s)
                          + QStringList{u"tick:drew"_s, u"phase_finished:drew"_s, u"phase_changed:drew"_s}));
    // While it is reported, the finished phase still shows with 0 minutes.
    QCOMPARE(tooltips, QStringList{u"Korvala（集中精力）\n剩余：0 分钟\n下一阶段：短暂休息"_s});
    QCOMPARE(rig.tray._tray->toolTip(), u"Korvala（空闲）\n下一步：开始专注"_s);
    QCOMPARE(pixels(rig.tray._tray->icon()), pixels(rig.tray._render_icon(std::nullopt, Phase::idle, false)));
}

void TestTray::other_signals_force_a_redraw_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("redraws");
    // A tick with the state already drawn changes nothing; each of the other signals redraws even
    // when the state is unchanged.
    QTest::newRow("tick") << u"tick"_s << false;
    QTest::newRow("phase_changed") << u"phase_changed"_s << true;
    QTest::newRow("phase_finished") << u"phase_finished"_s << true;
    QTest::newRow("paused_changed") << u"paused_changed"_s << true;
    QTest::newRow("stopped") << u"stopped"_s << true;
    QTest::newRow("language_changed") << u"language_changed"_s << true;
}

void TestTray::other_signals_force_a_redraw()
{
    QFETCH(QString, signal);
    QFETCH(bool, redraws);
    Rig rig;
    expect_first_show_warning();
    rig.tray.show();
    rig.engine.start_focus();
    DrawLog log(rig);

    // The engine's state is as last drawn; only the signal differs.
    TimerEngine& engine = rig.engine;
    // Each signal is emitted by hand with the current state, so nothing about the engine changes.
    if (signal == u"tick"_s)
        emit engine.tick(engine.phase_run());
    else if (signal == u"phase_changed"_s)
        emit engine.phase_changed(engine.phase_run());
    else if (signal == u"phase_finished"_s)
        emit engine.phase_finished(PhaseFinished{});
    else if (signal == u"paused_changed"_s)
        emit engine.paused_changed(false);
    else if (signal == u"stopped"_s)
        emit engine.stopped();
    else
        emit engine.language_changed(u"zh"_s);
    QCOMPARE(log.take(), QStringList{redraws ? signal + u":drew"_s : signal});
}

// The once-a-minute rule must look at the phase and the paused state too,
// not only the minute: here each changes alone, with the engine's signals held back.
void TestTray::unforced_refresh_sees_phase_and_pause()
{
    // A 25-minute long break shows the same minutes as a fresh focus, so the second refresh
    // differs only by phase.
    Rig rig({}, TimerConfig{.long_break_minutes = 25});
    expect_first_show_warning();
    rig.tray.show();
    rig.engine.start_focus();
    {
        const QSignalBlocker blocker(rig.engine);
        rig.engine.pause();
    }
    // The blocker kept the pause from the tray, so only this unforced refresh can pick it up.
    rig.tray._refresh();
    QCOMPARE(pixels(rig.tray._tray->icon()), pixels(rig.tray._render_icon(25, Phase::focus, true)));
    {
        const QSignalBlocker blocker(rig.engine);
        rig.engine.start_long_break();
    }
    rig.tray._refresh();
    QCOMPARE(pixels(rig.tray._tray->icon()), pixels(rig.tray._render_icon(25, Phase::long_break, false)));
}

void TestTray::hidden_icon_keeps_redrawing()
{
    Rig rig;
    expect_first_show_warning();
    rig.tray.show();
    rig.tray.hide();
    QVERIFY(!rig.tray._tray->isVisible());
    DrawLog log(rig);
    // Drawing goes on while the icon is hidden.
    rig.engine.start_short_break();
    QCOMPARE(log.take(), (QStringList{u"phase_changed:drew"_s, u"tick"_s}));

    const qint64 before = rig.tray._tray->icon().cacheKey();
    rig.tray.show();
    QVERIFY(rig.tray._tray->isVisible());
    // Showing the icon again redraws it, even though the engine's state has not changed.
    QVERIFY(rig.tray._tray->icon().cacheKey() != before);
}

void TestTray::language_change_retranslates()
{
    // Uses the shipped catalogs instead of the empty test folder.
    detail::set_catalog_dir_for_testing(std::nullopt);
    Rig rig;
    expect_first_show_warning();
    rig.tray.show();
    rig.engine.start_focus();
    rig.engine.pause();
    DrawLog log(rig);

    Translator::switch_language(u"en"_s);
    // The test emits language_changed itself after switching, and the tray redraws once in
    // response.
    emit rig.engine.language_changed(u"en"_s);
    QCOMPARE(log.take(), QStringList{u"language_changed:drew"_s});
    QStringList texts;
    for (const QAction* action : rig.tray._menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    // Every menu entry is retranslated; pause reads "Resume" because the focus is paused.
    QCOMPARE(texts, (QStringList{u"Stop timer"_s, u"Resume"_s, u"Start focus"_s, u"Start short break"_s,
                                 u"Start long break"_s, u"Restart Korvala cycle"_s, u"Open history"_s,
                                 u"Settings..."_s, u"Quit"_s}));
    QVERIFY(rig.tray._act_pause->isEnabled());
    // The template's full-width brackets and colons are kept; only the words are translated.
    QCOMPARE(rig.tray._tray->toolTip(), u"Korvala（Focus, paused）\nRemaining：25 min\nNext phase：Short break"_s);
}

void TestTray::shipped_catalogs_cover_tray_texts()
{
    detail::set_catalog_dir_for_testing(std::nullopt);
    // For each shipped language, every tray text must be translated to a non-empty string that
    // differs from its source, except the name Korvala.
    for (const QString& language : {u"en"_s, u"ja"_s, u"ru"_s, u"fr"_s, u"de"_s}) {
        Translator::setup(language);
        for (const QString& text : tray_texts) {
            const QString translated = _(text);
            QVERIFY2(!translated.isEmpty(), qPrintable(language + u": "_s + text));
            if (text != u"Korvala"_s)
                QVERIFY2(translated != text, qPrintable(language + u": "_s + text));
        }
        // Each translation of the settings entry keeps its ellipsis, and each translation of the
        // restart entry keeps the name.
        QVERIFY2(_(u"设置..."_s).endsWith(u"..."_s), qPrintable(language));
        QVERIFY2(_(u"重新开始Korvala循环"_s).contains(u"Korvala"_s), qPrintable(language));
    }
}

// Menus and popups are widgets, so this suite needs a full QApplication.
QTEST_MAIN(TestTray)
#include "test_tray.moc"
