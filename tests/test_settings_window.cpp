/*
 * Exercises the settings dialog against a real TimerEngine and the Translator, with each test in a
 * fresh temporary environment whose own catalog folder holds only the catalogs that test writes.
 * The helpers read and set the four spin boxes and the language box through the window's
 * underscore members, so tests drive the dialog directly and send no input events. The checked
 * path is this: constructing or showing the dialog loads the engine's numbers and the language in
 * use into the controls. Saving then validates, writes the config file, updates the engine and
 * switches the language, emitting language_changed before the dialog closes. A failing step is
 * written to stderr and shown in an error box, and the dialog stays open with the edits in place.
 */
#include "mirvane_app/config_store.h"
#include "mirvane_app/i18n.h"
#include "mirvane_app/json_reader.h"
#include "mirvane_app/paths.h"
#include "mirvane_app/settings_window.h"

#include "error_boxes.h"
#include "file_bytes.h"
#include "stderr_capture.h"
#include "temp_environment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

namespace mirvane_app {
// Lets QCOMPARE print both sides of a failed AppConfig comparison, for example AppConfig(25, 5,
// 15, 4, "zh"). The char array comes from QTest::toString, and QtTest frees it after printing.
char* toString(const AppConfig& c)
{
    return QTest::toString(u"AppConfig(%1, %2, %3, %4, \"%5\")"_s.arg(c.focus_minutes)
                               .arg(c.short_break_minutes)
                               .arg(c.long_break_minutes)
                               .arg(c.long_break_every_focus)
                               .arg(c.language));
}
// Does the same for TimerConfig, which has the four numbers but no language.
char* toString(const TimerConfig& c)
{
    return QTest::toString(u"TimerConfig(%1, %2, %3, %4)"_s.arg(c.focus_minutes)
                               .arg(c.short_break_minutes)
                               .arg(c.long_break_minutes)
                               .arg(c.long_break_every_focus));
}
}  // namespace mirvane_app

// Registration is needed before TimerConfig can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(mirvane_app::TimerConfig)

namespace {

// Fixed order of focus, short break, long break, then long break every; each expected QList in the
// tests follows it.
QList<int> spin_values(const SettingsWindow& window)
{
    return {window._spin_focus->value(), window._spin_short->value(), window._spin_long->value(),
            window._spin_long_every->value()};
}

// values needs at least four entries. setValue clamps to the box's range, so 300 would land as 240
// in the focus box.
void set_spins(SettingsWindow& window, const QList<int>& values)
{
    window._spin_focus->setValue(values[0]);
    window._spin_short->setValue(values[1]);
    window._spin_long->setValue(values[2]);
    window._spin_long_every->setValue(values[3]);
}

// findData matches the code stored as item data, not the shown name, and returns -1 for a code the
// box lacks. A failing QVERIFY here returns only from this helper: the test is marked failed but
// its body goes on.
void select_language(SettingsWindow& window, const QString& code)
{
    const int index = window._combo_lang->findData(code);
    QVERIFY(index >= 0);
    window._combo_lang->setCurrentIndex(index);
}

// Item data codes in box order; they stay the same across retranslation, while the texts change.
QStringList entry_codes(const SettingsWindow& window)
{
    QStringList codes;
    for (int i = 0; i < window._combo_lang->count(); ++i)
        codes << window._combo_lang->itemData(i).toString();
    return codes;
}

// Shown names in box order; these are what retranslate_ui rewrites.
QStringList entry_texts(const SettingsWindow& window)
{
    QStringList texts;
    for (int i = 0; i < window._combo_lang->count(); ++i)
        texts << window._combo_lang->itemText(i);
    return texts;
}

// Codes pair with language_names by index. The first entry is the one a fresh box selects, which
// is why unknown languages end up as zh.
const QStringList language_codes = {u"zh"_s, u"en"_s, u"ja"_s, u"ru"_s, u"fr"_s, u"de"_s};
// Untranslated names. They appear as-is because init points the translator at an empty catalog
// folder.
const QStringList language_names = {u"中文"_s, u"英文"_s, u"日语"_s, u"俄语"_s, u"法语"_s, u"德语"_s};
const QString hint = u"修改后点击“保存”即可立即生效。"_s;
// Label texts in form row order; the fifth row is the language box.
const QStringList row_labels = {u"集中精力（分钟）"_s, u"短暂休息（分钟）"_s, u"长休息（分钟）"_s,
                                u"长休息频率（每完成 n 次专注）"_s, u"语言"_s};

}  // namespace

// Each _data slot fills the rows that the slot of the same name runs once per row.
class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void languages_in_order();
    void builds_its_controls();
    void opens_with_engine_values_data();
    void opens_with_engine_values();
    void every_show_drops_unsaved_edits_data();
    void every_show_drops_unsaved_edits();
    void open_request_while_visible_keeps_edits();

    void restore_defaults_touches_only_the_numbers();
    void save_stores_and_applies();
    void save_language_data();
    void save_language();
    void language_change_reaches_receivers_before_closing();
    void save_shortens_a_running_phase();
    void shown_values_are_saved_as_shown();

    void invalid_value_stops_before_writing_data();
    void invalid_value_stops_before_writing();
    void failed_write_stops_the_save();
    void broken_catalog_stops_before_the_signal();
    void restoring_a_minimized_dialog_keeps_edits();
    void failing_show_still_shows();

    void retranslate_keeps_values_and_selection();
    void shipped_catalogs_cover_window_texts();

private:
    // Created in init and released in cleanup, so no test sees another's config file or catalogs.
    std::unique_ptr<testing::TempEnvironment> env;
    // Folder that init makes and hands to the translator; write_catalog puts files here.
    QString catalogs;

    // Takes raw bytes, so tests can also write broken JSON. A QVERIFY failure returns only from
    // this helper.
    void write_catalog(const QString& code, const QByteArray& json)
    {
        QVERIFY(write_bytes(catalogs + u"/"_s + code + u".json"_s, json));
    }
};

void TestSettingsWindow::init()
{
    env = std::make_unique<testing::TempEnvironment>();
    QVERIFY(env->is_valid());
    // Any warning fails the test, but for the off-screen platform's notes on
    // what it cannot do for a shown window, which Qt itself causes.
    QTest::failOnWarning(QRegularExpression(u"^(?!This plugin does not support (propagateSizeHints|raise)\\(\\)$)"_s));
    // Nothing beside the build's own executables may count as an older data folder.
    detail::set_executable_path_for_testing(env->base() + u"/bin/mirvane-tray-timer"_s);
    // Source texts unless a test writes a catalog, whatever the build ships.
    catalogs = env->base() + u"/catalogs"_s;
    // mkpath also returns true when the folder already exists.
    QVERIFY(QDir().mkpath(catalogs));
    // Must come before Translator::setup, which reads its catalog from this folder.
    detail::set_catalog_dir_for_testing(catalogs);
    // The source language, so with no catalog every text is the source text; tests needing another
    // language call setup again before building a window.
    Translator::setup(u"zh"_s);
}

void TestSettingsWindow::cleanup()
{
    // Undoes each override init made, and resets the translator so the next test's setup builds a
    // new one.
    detail::set_catalog_dir_for_testing(std::nullopt);
    detail::reset_translator_for_testing();
    detail::set_executable_path_for_testing(QString());
    env.reset();
}

// ---- The dialog ----

void TestSettingsWindow::languages_in_order()
{
    // _LANGUAGES is iterated as code and name pairs; both order and pairing are checked.
    QStringList codes, names;
    for (const auto& [code, name] : _LANGUAGES) {
        codes << code;
        names << name;
    }
    QCOMPARE(codes, language_codes);
    QCOMPARE(names, language_names);
}

void TestSettingsWindow::builds_its_controls()
{
    TimerEngine engine;
    SettingsWindow window(engine);

    QCOMPARE(window.windowTitle(), u"设置"_s);
    QCOMPARE(window.minimumWidth(), 420);
    // No parent, so the dialog is its own top-level window.
    QVERIFY(!window.parent());
    QCOMPARE(window._hint->text(), hint);
    QVERIFY(window._hint->wordWrap());
    QCOMPARE(window._hint->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(window._form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);

    const QList<QSpinBox*> spins = {window._spin_focus, window._spin_short, window._spin_long,
                                    window._spin_long_every};
    // Per-row maxima: three durations up to 240 minutes, and the long break frequency up to 20.
    const QList<int> maxima = {240, 240, 240, 20};
    const QList<QLabel*> labels = {window._lbl_focus, window._lbl_short, window._lbl_long, window._lbl_long_every,
                                   window._lbl_lang};
    // Only the first four rows hold spin boxes; row 4 holds the language box.
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(spins[row]->minimum(), 1);
        QCOMPARE(spins[row]->maximum(), maxima[row]);
        QCOMPARE(spins[row]->singleStep(), 1);
        QVERIFY(spins[row]->isAccelerated());
        QCOMPARE(window._form->itemAt(row, QFormLayout::FieldRole)->widget(), spins[row]);
    }
    QCOMPARE(window._form->itemAt(4, QFormLayout::FieldRole)->widget(), window._combo_lang);
    for (int row = 0; row < 5; ++row) {
        QVERIFY(labels[row]);
        QCOMPARE(window._form->itemAt(row, QFormLayout::LabelRole)->widget(), labels[row]);
        QCOMPARE(labels[row]->text(), row_labels[row]);
    }

    QCOMPARE(entry_codes(window), language_codes);
    QCOMPARE(entry_texts(window), language_names);

    QCOMPARE(window._btn_default->text(), u"恢复默认"_s);
    QCOMPARE(window._btn_cancel->text(), u"取消"_s);
    QCOMPARE(window._btn_save->text(), u"保存"_s);
    // As the default button, save is the one Enter presses.
    QVERIFY(window._btn_save->isDefault());

    // Everything hangs off the dialog, so it goes with it.
    for (QWidget* widget : {static_cast<QWidget*>(window._hint), static_cast<QWidget*>(window._combo_lang),
                            static_cast<QWidget*>(window._btn_default), static_cast<QWidget*>(window._btn_save),
                            static_cast<QWidget*>(window._spin_focus), static_cast<QWidget*>(window._lbl_lang)})
        QCOMPARE(widget->parentWidget(), &window);

    // Restore defaults alone at the left, cancel and save together at the right.
    window.resize(600, 300);
    // Showing lets the layout give the buttons real geometry; before that, their rectangles are
    // not laid out.
    window.show();
    QVERIFY(window._btn_default->geometry().right() < window._btn_cancel->geometry().left());
    QVERIFY(window._btn_cancel->geometry().right() < window._btn_save->geometry().left());
    // At 600 pixels wide, less than 20 pixels between cancel and save but more than 100 between
    // restore and cancel means the free space sits after the restore button.
    QVERIFY(window._btn_save->geometry().left() - window._btn_cancel->geometry().right() < 20);
    QVERIFY(window._btn_cancel->geometry().left() - window._btn_default->geometry().right() > 100);
}

void TestSettingsWindow::opens_with_engine_values_data()
{
    QTest::addColumn<TimerConfig>("config");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QString>("selected");

    // TimerConfig{} shows as 25, 5, 15, 4, the default numbers used throughout.
    QTest::newRow("nothing configured") << TimerConfig{} << u"zh"_s << QList<int>{25, 5, 15, 4} << u"zh"_s;
    QTest::newRow("configured") << TimerConfig{30, 6, 20, 3} << u"de"_s << QList<int>{30, 6, 20, 3} << u"de"_s;
    // Values above a box's maximum are clamped on display: 300 and 241 become 240, and 25 becomes
    // 20.
    QTest::newRow("beyond the boxes") << TimerConfig{300, 5, 241, 25} << u"fr"_s << QList<int>{240, 5, 240, 20}
                                      << u"fr"_s;
    // A language outside the list leaves the first entry that a new box selects.
    QTest::newRow("unknown language") << TimerConfig{} << u"es"_s << QList<int>{25, 5, 15, 4} << u"zh"_s;
    // The box's code lookup is case-sensitive, so "EN" is not found and the first entry stays
    // selected.
    QTest::newRow("other letter case") << TimerConfig{} << u"EN"_s << QList<int>{25, 5, 15, 4} << u"zh"_s;
}

void TestSettingsWindow::opens_with_engine_values()
{
    QFETCH(TimerConfig, config);
    QFETCH(QString, language);
    QFETCH(QList<int>, shown);
    QFETCH(QString, selected);

    TimerEngine engine(config);
    Translator::setup(language);
    SettingsWindow window(engine);
    // Checked both after construction and after show, because show loads the values again.
    QCOMPARE(spin_values(window), shown);
    QCOMPARE(window._current_language(), selected);
    window.show();
    QCOMPARE(spin_values(window), shown);
    QCOMPARE(window._current_language(), selected);
}

void TestSettingsWindow::every_show_drops_unsaved_edits_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << u"cancel"_s;
    QTest::newRow("escape") << u"escape"_s;
    QTest::newRow("close button") << u"close"_s;
}

void TestSettingsWindow::every_show_drops_unsaved_edits()
{
    QFETCH(QString, how);
    TimerEngine engine(TimerConfig{30, 6, 20, 3});
    Translator::setup(u"ru"_s);
    SettingsWindow window(engine);
    window.show();
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);

    // The edits include restore defaults, so a reset that was never saved must be dropped as well.
    set_spins(window, {50, 10, 30, 2});
    select_language(window, u"ja"_s);
    window._on_restore_default();
    if (how == u"cancel"_s)
        window._btn_cancel->click();
    else if (how == u"escape"_s)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        window.close();
    QVERIFY(!window.isVisible());
    // Each way of closing counts as a rejection.
    QCOMPARE(window.result(), int(QDialog::Rejected));

    // What is in force now, which changed while the dialog was closed.
    engine.update_config({.focus_minutes = 45});
    // Switching while the dialog is hidden means the next show must pick up fr, not ru or the
    // unsaved ja.
    Translator::switch_language(u"fr"_s);
    window.show();
    QCOMPARE(spin_values(window), (QList<int>{45, 6, 20, 3}));
    QCOMPARE(window._current_language(), u"fr"_s);

    // Nothing from the dropped edits reached the engine, the signal or the disk.
    QCOMPARE(engine.config(), (TimerConfig{45, 6, 20, 3}));
    QCOMPARE(language_spy.count(), 0);
    QVERIFY(!QFile::exists(config_path()));
}

void TestSettingsWindow::open_request_while_visible_keeps_edits()
{
    TimerEngine engine;
    SettingsWindow window(engine);
    window.show();
    set_spins(window, {50, 10, 30, 2});
    select_language(window, u"en"_s);

    // The shell's way of opening it.
    window.show();
    // A second show on an open window does not reload, so the edits and the ja selection survive.
    window.raise();
    window.activateWindow();
    QCOMPARE(spin_values(window), (QList<int>{50, 10, 30, 2}));
    QCOMPARE(window._current_language(), u"en"_s);
}

// ---- Restore and save ----

void TestSettingsWindow::restore_defaults_touches_only_the_numbers()
{
    TimerEngine engine(TimerConfig{30, 6, 20, 3});
    Translator::setup(u"fr"_s);
    SettingsWindow window(engine);
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);

    // Works without the dialog being shown.
    window._btn_default->click();
    QCOMPARE(spin_values(window), (QList<int>{25, 5, 15, 4}));
    QCOMPARE(window._current_language(), u"fr"_s);
    // Restore changes only the boxes; the engine and the file wait for save.
    QCOMPARE(engine.config(), (TimerConfig{30, 6, 20, 3}));
    QVERIFY(!QFile::exists(config_path()));

    // Saved, the defaults go with the language still selected, not "zh".
    window._btn_save->click();
    QCOMPARE(load_config(), (AppConfig{25, 5, 15, 4, u"fr"_s}));
    // TimerConfig{} holds the same defaults, so the engine now equals an unconfigured one.
    QCOMPARE(engine.config(), TimerConfig{});
    QCOMPARE(Translator::instance()->language(), u"fr"_s);
    // No signal, because the saved language fr is the one already in use.
    QCOMPARE(language_spy.count(), 0);
}

void TestSettingsWindow::save_stores_and_applies()
{
    TimerEngine engine;
    SettingsWindow window(engine);
    window.show();
    QSignalSpy tick_spy(&engine, &TimerEngine::tick);
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);

    // Nothing changed: the file is written all the same.
    window._btn_save->click();
    QCOMPARE(load_config(), (AppConfig{25, 5, 15, 4, u"zh"_s}));
    QVERIFY(!window.isVisible());
    // Save closes through accept, so the result is Accepted.
    QCOMPARE(window.result(), int(QDialog::Accepted));

    // Shown again so the second save has a visible dialog to close.
    window.show();
    set_spins(window, {50, 10, 30, 2});
    window._btn_save->click();
    QCOMPARE(load_config(), (AppConfig{50, 10, 30, 2, u"zh"_s}));
    QCOMPARE(engine.config(), (TimerConfig{50, 10, 30, 2}));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));

    // An idle engine hears of it through nothing.
    QCOMPARE(tick_spy.count(), 0);
    // Both spies stay at zero: updating an idle engine emits no tick, and an unchanged language
    // emits no signal.
    QCOMPARE(language_spy.count(), 0);
    QCOMPARE(Translator::instance()->language(), u"zh"_s);
}

void TestSettingsWindow::save_language_data()
{
    QTest::addColumn<QString>("opened_with");
    QTest::addColumn<QString>("in_use_at_save");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("switched_to");

    // An empty selected leaves the box as opened; an empty switched_to means no switch and no
    // signal. For the switched-while-open row, the box shows en while fr is in use, so save
    // switches back to en once.
    QTest::newRow("unchanged") << u"de"_s << u"de"_s << QString() << QString();
    QTest::newRow("another language") << u"zh"_s << u"zh"_s << u"ja"_s << u"ja"_s;
    QTest::newRow("back to the language opened with") << u"en"_s << u"en"_s << u"zh"_s << u"zh"_s;
    // Compared with the language in use when saving, not when opening.
    QTest::newRow("switched while open") << u"en"_s << u"fr"_s << QString() << u"en"_s;
    QTest::newRow("switched to the selection while open") << u"en"_s << u"ru"_s << u"ru"_s << QString();
    // A language the box cannot show is replaced by the entry it shows.
    QTest::newRow("unknown language in use") << u"es"_s << u"es"_s << QString() << u"zh"_s;
}

void TestSettingsWindow::save_language()
{
    QFETCH(QString, opened_with);
    QFETCH(QString, in_use_at_save);
    QFETCH(QString, selected);
    QFETCH(QString, switched_to);

    TimerEngine engine;
    Translator::setup(opened_with);
    SettingsWindow window(engine);
    window.show();
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);
    if (!selected.isEmpty())
        select_language(window, selected);
    // Read before any switch, since the file must hold the box's code as shown at save time.
    const QString saved = window._current_language();
    // Switching while the dialog is open does not touch the box, so it still shows the language it
    // opened with.
    if (in_use_at_save != opened_with)
        Translator::switch_language(in_use_at_save);

    window._btn_save->click();
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QCOMPARE(load_config().language, saved);
    if (switched_to.isEmpty()) {
        QCOMPARE(language_spy.count(), 0);
        QCOMPARE(Translator::instance()->language(), in_use_at_save);
    } else {
        QCOMPARE(language_spy.count(), 1);
        QCOMPARE(language_spy.at(0).at(0).toString(), switched_to);
        QCOMPARE(Translator::instance()->language(), switched_to);
    }
}

void TestSettingsWindow::language_change_reaches_receivers_before_closing()
{
    // Only the texts this test reads back are translated.
    write_catalog(u"en"_s, R"({"设置": "Settings", "保存": "Save", "英文": "English"})");
    TimerEngine engine;
    SettingsWindow window(engine);
    window.show();

    // The shell's receiver, as it re-translates the open windows.
    QStringList seen;
    QObject context;
    // The context object owns the connection, so it goes away with the context at the end of the
    // test.
    QObject::connect(&engine, &TimerEngine::language_changed, &context, [&](const QString& code) {
        window.retranslate_ui();
        seen << code << Translator::instance()->language() << window.windowTitle()
             << (window.isVisible() ? u"open"_s : u"closed"_s) << QString::number(window.result());
    });
    select_language(window, u"en"_s);
    window._btn_save->click();

    // Inside the receiver, the translator is already on en, the title is already translated, the
    // dialog is still open and the result is still 0. So the switch and the signal both come
    // before the dialog is accepted.
    QCOMPARE(seen, (QStringList{u"en"_s, u"en"_s, u"Settings"_s, u"open"_s, u"0"_s}));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));
    // Texts set by the receiver remain after the dialog closes.
    QCOMPARE(window._btn_save->text(), u"Save"_s);
    QCOMPARE(window._combo_lang->currentText(), u"English"_s);
    QCOMPARE(load_config(), (AppConfig{25, 5, 15, 4, u"en"_s}));
}

void TestSettingsWindow::save_shortens_a_running_phase()
{
    TimerEngine engine;
    engine.start_focus();
    // 180 timeouts stand for three elapsed minutes of the 25-minute focus phase.
    for (int second = 0; second < 3 * 60; ++second)
        engine._on_timeout();
    SettingsWindow window(engine);
    QSignalSpy tick_spy(&engine, &TimerEngine::tick);
    QSignalSpy finished_spy(&engine, &TimerEngine::phase_finished);

    // Two minutes is less than the three already run: the total becomes 120 seconds and the
    // remaining time stops at 0 rather than going negative, with one tick but no finish yet.
    window._spin_focus->setValue(2);
    window._btn_save->click();
    QCOMPARE(tick_spy.count(), 1);
    QCOMPARE(engine.phase_run().total_seconds, 120);
    QCOMPARE(engine.phase_run().remaining_seconds, 0);
    QCOMPARE(finished_spy.count(), 0);

    // The next timeout ends the shortened phase and leaves the engine idle.
    engine._on_timeout();
    QCOMPARE(finished_spy.count(), 1);
    QCOMPARE(engine.phase(), Phase::idle);
}

void TestSettingsWindow::shown_values_are_saved_as_shown()
{
    // Built with values above the boxes' maxima, never shown.
    TimerEngine engine(TimerConfig{300, 5, 15, 25});
    SettingsWindow window(engine);
    window._btn_save->click();
    // The boxes clamped 300 to 240 and 25 to 20, and save writes those shown numbers to both the
    // file and the engine.
    QCOMPARE(load_config(), (AppConfig{240, 5, 15, 20, u"zh"_s}));
    QCOMPARE(engine.config(), (TimerConfig{240, 5, 15, 20}));
}

// ---- Failures ----

void TestSettingsWindow::invalid_value_stops_before_writing_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");

    // field indexes the spins array in helper order. Each message names the config key and the
    // rejected value.
    QTest::newRow("focus 0") << 0 << 0 << u"focus_minutes 必须是正整数，当前为 0"_s;
    QTest::newRow("short break negative") << 1 << -5 << u"short_break_minutes 必须是正整数，当前为 -5"_s;
    QTest::newRow("long break 0") << 2 << 0 << u"long_break_minutes 必须是正整数，当前为 0"_s;
    QTest::newRow("every 0") << 3 << 0 << u"long_break_every_focus 必须是正整数，当前为 0"_s;
}

void TestSettingsWindow::invalid_value_stops_before_writing()
{
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(QString, error);

    // An empty en catalog would let the language switch succeed, so a stop here shows that
    // validation comes first.
    write_catalog(u"en"_s, "{}");
    TimerEngine engine;
    engine.start_focus();
    SettingsWindow window(engine);
    window.show();
    QSignalSpy tick_spy(&engine, &TimerEngine::tick);
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);

    // The boxes never allow it; widened here, they stand for any way it could happen.
    QSpinBox* spins[] = {window._spin_focus, window._spin_short, window._spin_long, window._spin_long_every};
    // The minimum is widened so setValue keeps the out-of-range value instead of clamping it.
    spins[field]->setMinimum(-10);
    spins[field]->setValue(value);
    select_language(window, u"en"_s);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, window._values_to_timer_config());
    try {
        // Called again so the message text can be compared; QVERIFY_THROWS_EXCEPTION checks only
        // the type.
        window._values_to_timer_config();
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }

    StderrCapture captured;
    window._btn_save->click();
    const std::optional<QString> report = captured.text();
    // The capture may yield nothing, and then the stderr check is skipped.
    if (report)
        QCOMPARE(*report, u"mirvane-tray-timer: saving settings failed: "_s + error + u"\n"_s);
    // Exactly one box is expected; its title comes before the bar and its text after it.
    QCOMPARE(take_error_boxes(window), QStringList{u"设置 | 保存设置失败："_s + error});

    // Nothing took effect: no file and an unchanged engine, with no tick even though focus is
    // running, no language signal, and the dialog open and not accepted.
    QVERIFY(!QFile::exists(config_path()));
    QCOMPARE(engine.config(), TimerConfig{});
    QCOMPARE(tick_spy.count(), 0);
    QCOMPARE(language_spy.count(), 0);
    QCOMPARE(Translator::instance()->language(), u"zh"_s);
    QVERIFY(window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
}

void TestSettingsWindow::failed_write_stops_the_save()
{
    TimerEngine engine;
    engine.start_focus();
    SettingsWindow window(engine);
    window.show();
    QSignalSpy tick_spy(&engine, &TimerEngine::tick);
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);
    // A folder where the file should go: it cannot be replaced.
    const QString path = config_path();
    // A folder at the config path makes the write fail without touching the engine first.
    QVERIFY(QDir().mkpath(path));

    set_spins(window, {50, 10, 30, 2});
    select_language(window, u"en"_s);
    // Called directly, _on_save throws. Clicked, the same failure is reported and nothing escapes
    // the click.
    QVERIFY_THROWS_EXCEPTION(std::exception, window._on_save());

    StderrCapture captured;
    window._btn_save->click();
    const std::optional<QString> report = captured.text();
    if (report) {
        QVERIFY2(report->startsWith(u"mirvane-tray-timer: saving settings failed: "_s), qPrintable(*report));
        QVERIFY2(report->contains(path), qPrintable(*report));
    }
    const QStringList boxes = take_error_boxes(window);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(u"设置 | 保存设置失败："_s), qPrintable(boxes[0]));
    QVERIFY2(boxes[0].contains(path), qPrintable(boxes[0]));

    QCOMPARE(engine.config(), TimerConfig{});
    // The running focus phase still has its 25 minutes, so the failed save reached nothing.
    QCOMPARE(engine.phase_run().total_seconds, 25 * 60);
    QCOMPARE(tick_spy.count(), 0);
    QCOMPARE(language_spy.count(), 0);
    QCOMPARE(Translator::instance()->language(), u"zh"_s);
    QVERIFY(window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
    // The edits stay in the boxes, ready for another try.
    QCOMPARE(spin_values(window), (QList<int>{50, 10, 30, 2}));
    QCOMPARE(window._current_language(), u"en"_s);
}

void TestSettingsWindow::broken_catalog_stops_before_the_signal()
{
    // Truncated JSON, so loading the en catalog fails during the switch step.
    write_catalog(u"en"_s, "{\"设置\": ");
    TimerEngine engine;
    SettingsWindow window(engine);
    window.show();
    QSignalSpy language_spy(&engine, &TimerEngine::language_changed);

    set_spins(window, {50, 10, 30, 2});
    select_language(window, u"en"_s);
    StderrCapture captured;
    window._btn_save->click();
    const std::optional<QString> report = captured.text();
    if (report)
        QVERIFY2(report->startsWith(u"mirvane-tray-timer: saving settings failed: cannot load translation catalog "_s),
                 qPrintable(*report));
    const QStringList boxes = take_error_boxes(window);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(u"设置 | 保存设置失败：cannot load translation catalog "_s), qPrintable(boxes[0]));

    // The steps before the switch stay done; the translator is back on the
    // language it had, so a second save tries the switch again and fails
    // again rather than closing as if it had worked.
    QCOMPARE(load_config(), (AppConfig{50, 10, 30, 2, u"en"_s}));
    // The engine took the new numbers, since that step precedes the language switch.
    QCOMPARE(engine.config(), (TimerConfig{50, 10, 30, 2}));
    QCOMPARE(Translator::instance()->language(), u"zh"_s);
    QCOMPARE(language_spy.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));

    {
        // The second attempt's stderr is captured only to keep it out of the log.
        StderrCapture again;
        window._btn_save->click();
    }
    // The retry raises the same single error box and still leaves the dialog open.
    QCOMPARE(take_error_boxes(window).size(), 1);
    QCOMPARE(language_spy.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
}

void TestSettingsWindow::restoring_a_minimized_dialog_keeps_edits()
{
    TimerEngine engine;
    SettingsWindow window(engine);
    window.show();
    window._spin_focus->setValue(50);
    // A minimize and restore must not count as a fresh opening, so the unsaved 50 stays.
    window.showMinimized();
    window.showNormal();
    QCOMPARE(window._spin_focus->value(), 50);
    window.hide();
    // A real hide followed by a show reloads and drops the edit back to the engine's 25.
    window.show();
    QCOMPARE(window._spin_focus->value(), 25);
}

void TestSettingsWindow::failing_show_still_shows()
{
    TimerEngine engine(TimerConfig{30, 6, 20, 3});
    SettingsWindow window(engine);
    // Changed after construction, so only a reload at show time can display 45.
    engine.update_config({.focus_minutes = 45});
    // No translator yet, and the one it would make cannot read its catalog.
    detail::reset_translator_for_testing();
    // A malformed zh catalog makes the translator created during show fail to load.
    write_catalog(u"zh"_s, "[");

    StderrCapture captured;
    // The failure is reported, but show still completes.
    window.show();
    const std::optional<QString> report = captured.text();
    if (report)
        QVERIFY2(report->startsWith(u"mirvane-tray-timer: reading the settings failed: cannot load translation catalog "_s),
                 qPrintable(*report));
    QVERIFY(window.isVisible());
    // The numbers came before the language, which failed.
    QCOMPARE(spin_values(window), (QList<int>{45, 6, 20, 3}));
    // The box would need the translator that just failed.
    QCOMPARE(take_error_boxes(window), QStringList());
}

// ---- Texts ----

void TestSettingsWindow::retranslate_keeps_values_and_selection()
{
    // Partial on purpose: a text without a translation shows its source text.
    write_catalog(u"en"_s, R"json({"设置": "Settings", "修改后点击“保存”即可立即生效。": "Changes apply on Save.",
        "集中精力（分钟）": "Focus (minutes)", "短暂休息（分钟）": "Short break (minutes)",
        "长休息（分钟）": "Long break (minutes)", "语言": "Language",
        "恢复默认": "Restore defaults", "取消": "Cancel", "保存": "Save",
        "中文": "Chinese", "英文": "English", "日语": "Japanese", "俄语": "Russian", "法语": "French"})json");
    // No catalog entry exists for the frequency label or for the German name, so those keep their
    // source texts.
    TimerEngine engine(TimerConfig{30, 6, 20, 3});
    SettingsWindow window(engine);
    set_spins(window, {50, 10, 30, 2});
    select_language(window, u"ja"_s);
    // Spies start after the edits, so they count only what retranslate_ui causes.
    QSignalSpy index_spy(window._combo_lang, &QComboBox::currentIndexChanged);
    QSignalSpy text_spy(window._combo_lang, &QComboBox::currentTextChanged);

    Translator::switch_language(u"en"_s);
    window.retranslate_ui();

    QCOMPARE(window.windowTitle(), u"Settings"_s);
    QCOMPARE(window._hint->text(), u"Changes apply on Save."_s);
    QCOMPARE(window._lbl_focus->text(), u"Focus (minutes)"_s);
    QCOMPARE(window._lbl_short->text(), u"Short break (minutes)"_s);
    QCOMPARE(window._lbl_long->text(), u"Long break (minutes)"_s);
    QCOMPARE(window._lbl_long_every->text(), u"长休息频率（每完成 n 次专注）"_s);
    QCOMPARE(window._lbl_lang->text(), u"Language"_s);
    QCOMPARE(window._btn_default->text(), u"Restore defaults"_s);
    QCOMPARE(window._btn_cancel->text(), u"Cancel"_s);
    QCOMPARE(window._btn_save->text(), u"Save"_s);
    QCOMPARE(entry_codes(window), language_codes);
    QCOMPARE(entry_texts(window), (QStringList{u"Chinese"_s, u"English"_s, u"Japanese"_s, u"Russian"_s,
                                               u"French"_s, u"德语"_s}));
    QCOMPARE(window._current_language(), u"ja"_s);
    // Renaming entries must emit neither signal, or receivers would react to a language choice
    // that never changed.
    QCOMPARE(index_spy.count(), 0);
    QCOMPARE(text_spy.count(), 0);
    QCOMPARE(spin_values(window), (QList<int>{50, 10, 30, 2}));
    // Retranslating saves nothing, so the engine keeps its configured numbers.
    QCOMPARE(engine.config(), (TimerConfig{30, 6, 20, 3}));

    // A label the form did not give back is passed over.
    window._lbl_focus = nullptr;
    // Back to zh with no zh catalog, so every text returns to its source form.
    Translator::switch_language(u"zh"_s);
    window.retranslate_ui();
    // The other labels are still updated after the null one is skipped.
    QCOMPARE(window._lbl_short->text(), u"短暂休息（分钟）"_s);
    QCOMPARE(entry_texts(window), language_names);
    // The ja selection survives both retranslations.
    QCOMPARE(window._current_language(), u"ja"_s);
}

void TestSettingsWindow::shipped_catalogs_cover_window_texts()
{
    // Clearing the override makes catalog_dir return the build's own catalog folder.
    detail::set_catalog_dir_for_testing(std::nullopt);
    QStringList texts = {u"设置"_s, hint, u"恢复默认"_s, u"取消"_s, u"保存"_s,
                         u"保存设置失败：{error}"_s, u"读取设置失败：{error}"_s};
    texts << row_labels << language_names;
    // mid(1) skips zh, the source language, which needs no catalog.
    for (const QString& language : language_codes.mid(1)) {
        const QString path = detail::catalog_dir() + u"/"_s + language + u".json"_s;
        QHash<QString, QString> catalog;
        // Each key and scalar value in the file goes into the map; a missing key later reads as an
        // empty string.
        detail::read_json(read_bytes(path), [&](const QString& key, const detail::JsonScalar& value) {
            catalog.insert(key, value.text);
        });
        QStringList names;
        for (const QString& text : texts) {
            const QString translated = catalog.value(text);
            QVERIFY2(!translated.isEmpty(), qPrintable(language + u": "_s + text));
            if (text.contains(u"{error}"_s))
                QVERIFY2(translated.contains(u"{error}"_s), qPrintable(language + u": "_s + text));
            if (language_names.contains(text))
                names << translated;
        }
        // Six names a reader can tell apart.
        names.removeDuplicates();
        QCOMPARE(names.size(), 6);
    }
}

// The widgets need a full QApplication, unlike the GUI-less platform test.
QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
