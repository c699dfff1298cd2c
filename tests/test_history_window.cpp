/*
 * Exercises HistoryWindow over a CsvStorage whose history file each test writes itself. It covers
 * the date parser and DateRange, how the two tables are built and filled, and how the window
 * filters, reloads, retranslates and reports read failures. init points the translator at a fresh,
 * empty catalog folder so windows show their source texts, and cleanup undoes that before dropping
 * the storage and the temporary environment. Tests reach the window's underscored widgets and
 * helpers directly, drive it through its buttons, and collect error boxes with take_error_boxes.
 * Tests that depend on today's date skip themselves if the day changes while they run.
 */
#include "mirvane_app/history_window.h"
#include "mirvane_app/i18n.h"

#include "error_boxes.h"
#include "file_bytes.h"
#include "temp_environment.h"

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray HEADER = "日期,集中精力,短暂休息,长休息,开始时间,结束时间\r\n";

// One history row: date text, focus, short break and long break cells, start time.
QByteArray row(const QString& date, const QString& focus, const QString& short_break, const QString& long_break,
               const QString& start)
{
    // The end cell is the first 11 characters of start followed by 23:59:59, so for a start such
    // as 2024-05-07 09:00 the end is 2024-05-07 23:59:59. Cells are joined without quoting, so no
    // argument may hold a comma, quote or line end.
    return (QStringList{date, focus, short_break, long_break, start, start.left(11) + u"23:59:59"_s}.join(u',')
            + u"\r\n"_s)
        .toUtf8();
}

// A row with only the focus cell filled; both break cells are left empty.
QByteArray focus_row(const QString& date, const QString& start, int minutes = 25)
{
    return row(date, QString::number(minutes), {}, {}, start);
}

// A row dated `day`, starting at noon of that day.
QByteArray focus_row(const QDate& day, int minutes = 25)
{
    const QString date = day.toString(u"yyyy-MM-dd"_s);
    // For 7 May 2024 this gives the date 2024-05-07 and the start 2024-05-07 12:00:00.
    return focus_row(date, date + u" 12:00:00"_s, minutes);
}

// Each row of the table as its cells joined by "|".
QStringList rows_of(const QTableWidget* table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            cells << (item ? item->text() : u"<none>"_s);
        }
        rows << cells.join(u'|');
    }
    return rows;
}

// The start times of the records table, in row order.
QStringList start_times(const HistoryWindow& window)
{
    QStringList times;
    // Column 4 holds the start time, following the cell order that row() writes.
    for (int r = 0; r < window._records_table->rowCount(); ++r)
        times << window._records_table->item(r, 4)->text();
    return times;
}

QStringList header_labels(const QTableWidget* table)
{
    QStringList labels;
    for (int c = 0; c < table->columnCount(); ++c)
        labels << table->horizontalHeaderItem(c)->text();
    return labels;
}

// Every text the window shows, in the order retranslate_ui sets them.
QStringList window_texts(const HistoryWindow& window)
{
    // The order must match window_source_texts and the English list in retranslate_keeps_data,
    // since these are compared as whole lists.
    return QStringList{window.windowTitle(),           window._from_date->specialValueText(),
                       window._to_date->specialValueText(), window._label_from->text(),
                       window._label_to->text(),       window._btn_apply->text(),
                       window._btn_clear->text()}
        + header_labels(window._records_table) + header_labels(window._stats_table)
        + QStringList{window._tabs->tabText(0), window._tabs->tabText(1)};
}

// Source texts of the window, and of the report of a failed button.
const QStringList window_source_texts = {
    u"历史记录"_s, u"开始日期"_s, u"结束日期"_s,   u"从"_s,         u"到"_s,         u"筛选/刷新"_s,
    u"清除筛选"_s, u"日期"_s,     u"集中精力"_s,   u"短暂休息"_s,   u"长休息"_s,     u"开始时间"_s,
    u"结束时间"_s, u"日期"_s,     u"专注时钟数"_s, u"专注总分钟"_s, u"记录明细"_s,  u"每日统计"_s,
};

// Kept as an int so it compares directly with QTableWidgetItem::textAlignment().
const auto right_aligned = int(Qt::AlignRight | Qt::AlignVCenter);

}  // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Dates and ranges
    void parse_date_data();
    void parse_date();
    void range_contains_data();
    void range_contains();

    // Tables
    void table_settings();
    void tables_refuse_edits_and_sorting();
    void records_cells_and_alignment();
    void rendering_replaces_every_row();
    void stats_cells();

    // Window
    void new_window();
    void initial_range_spans_eight_days();
    void filter_data();
    void filter();
    void reloads_only_on_buttons();
    void clear_filter_restores_initial_range();
    void retranslate_keeps_data();
    void shipped_catalogs_cover_window_texts();
    void read_error_keeps_tables();
    void read_error_fails_construction();

private:
    // Writes the history file: the header row, then `rows`.
    void write_history(const QList<QByteArray>& rows);
    // A window over the test's history file, once the test made sure the day did not change.
    std::unique_ptr<HistoryWindow> open_window();

    std::unique_ptr<testing::TempEnvironment> env;
    // Built in init over file and passed by reference to every window, so it must outlive each
    // window a test opens. cleanup therefore resets it only after the tests are done with their
    // windows and before env goes.
    std::unique_ptr<CsvStorage> storage;
    QString file;
};

void TestHistoryWindow::init()
{
    testing::start_quiet_test(env);
    // The source texts, whatever catalogs the build ships.
    QVERIFY(QDir().mkpath(env->base() + u"/catalogs"_s));
    // An empty catalog folder makes every lookup fall back to its source text, whatever catalogs
    // the build ships.
    detail::set_catalog_dir_for_testing(env->base() + u"/catalogs"_s);
    Translator::setup(u"zh"_s);
    file = env->work() + u"/history.csv"_s;
    // The storage is created before any history file exists; new_window relies on the file being
    // absent.
    storage = std::make_unique<CsvStorage>(file);
}

void TestHistoryWindow::cleanup()
{
    // Both translator settings are reset so the next test starts from init's state, not from a
    // language a test switched to.
    detail::set_catalog_dir_for_testing(std::nullopt);
    detail::reset_translator_for_testing();
    storage.reset();
    env.reset();
}

void TestHistoryWindow::write_history(const QList<QByteArray>& rows)
{
    // Every file starts with the header row, so write_history({}) leaves a file with a header and
    // no records.
    QByteArray bytes = HEADER;
    for (const QByteArray& line : rows)
        bytes += line;
    QVERIFY(write_bytes(file, bytes));
}

std::unique_ptr<HistoryWindow> TestHistoryWindow::open_window()
{
    // The window reads the history while it is built, which is why read_error_fails_construction
    // expects the constructor to throw.
    return std::make_unique<HistoryWindow>(*storage);
}

// ---- Dates and ranges ----

void TestHistoryWindow::parse_date_data()
{
    QTest::addColumn<QString>("text");
    // The valid cases show that each part may have surrounding white space, a plus sign, leading
    // zeros, a single underscore between digits, or non-ASCII decimal digits.
    QTest::addColumn<QDate>("expected");  // an invalid QDate: no date

    QTest::newRow("padded") << u"2024-05-07"_s << QDate(2024, 5, 7);
    QTest::newRow("unpadded") << u"2024-5-7"_s << QDate(2024, 5, 7);
    QTest::newRow("white space around parts") << u" 2024 -\t05 - 7\n"_s << QDate(2024, 5, 7);
    QTest::newRow("plus signs and zeros") << u"+2024-+005-0007"_s << QDate(2024, 5, 7);
    QTest::newRow("underscore between digits") << u"2_024-05-07"_s << QDate(2024, 5, 7);
    QTest::newRow("full-width digits") << u"２０２４-０５-０７"_s << QDate(2024, 5, 7);
    QTest::newRow("Arabic-Indic digits") << u"٢٠٢٤-٥-٧"_s << QDate(2024, 5, 7);
    QTest::newRow("leap day") << u"2024-02-29"_s << QDate(2024, 2, 29);
    // Years run from 1 to 9999, and year 0 and year 10000 below are refused.
    QTest::newRow("first day") << u"1-1-1"_s << QDate(1, 1, 1);
    QTest::newRow("last day") << u"9999-12-31"_s << QDate(9999, 12, 31);

    // Only the hyphen separates parts, and there must be exactly three non-blank parts.
    QTest::newRow("slashes") << u"2024/05/07"_s << QDate();
    QTest::newRow("no separators") << u"20240507"_s << QDate();
    QTest::newRow("empty") << QString() << QDate();
    QTest::newRow("fourth part") << u"2024-05-07-1"_s << QDate();
    QTest::newRow("empty part") << u"2024--05-07"_s << QDate();
    QTest::newRow("empty day") << u"2024-05-"_s << QDate();
    QTest::newRow("blank day") << u"2024-05- "_s << QDate();
    QTest::newRow("leading minus") << u"-2024-05-07"_s << QDate();
    // An underscore is accepted only alone and between two digits; compare the single underscore
    // case above.
    QTest::newRow("double underscore") << u"2__024-05-07"_s << QDate();
    QTest::newRow("trailing underscore") << u"2024_-05-07"_s << QDate();
    QTest::newRow("sign alone") << u"2024-+-07"_s << QDate();
    QTest::newRow("trailing letter") << u"2024-05-07x"_s << QDate();
    // The whole text must be the date, so anything after the day, even a time, makes the parse
    // fail.
    QTest::newRow("time after day") << u"2024-05-07 12:00"_s << QDate();
    QTest::newRow("30 February") << u"2024-02-30"_s << QDate();
    QTest::newRow("29 February of a common year") << u"2023-02-29"_s << QDate();
    // The Gregorian rule applies: 1900 is divisible by 100 but not by 400, so it has no 29
    // February.
    QTest::newRow("1900 is no leap year") << u"1900-02-29"_s << QDate();
    QTest::newRow("month 13") << u"2024-13-01"_s << QDate();
    QTest::newRow("month 0") << u"2024-00-10"_s << QDate();
    QTest::newRow("day 0") << u"2024-05-00"_s << QDate();
    QTest::newRow("year 0") << u"0-01-01"_s << QDate();
    QTest::newRow("year 10000") << u"10000-01-01"_s << QDate();
    // A year too large even for an int must fail rather than wrap into a valid year.
    QTest::newRow("year past int") << u"99999999999-01-01"_s << QDate();
}

void TestHistoryWindow::parse_date()
{
    QFETCH(QString, text);
    QFETCH(QDate, expected);
    const std::optional<QDate> parsed = _parse_date(text);
    if (expected.isValid()) {
        QVERIFY(parsed);
        QCOMPARE(*parsed, expected);
    } else {
        // On an unexpected success the message shows the date that was parsed.
        QVERIFY2(!parsed, qPrintable(parsed ? parsed->toString(Qt::ISODate) : QString()));
    }
}

void TestHistoryWindow::range_contains_data()
{
    QTest::addColumn<QDate>("start");  // invalid: absent bound
    QTest::addColumn<QDate>("end");
    // Character i stands for 3+i May: x means the range holds that day, a dot means it does not.
    // For example, 5 to 7 May gives ..xxx.. because both bounds count.
    QTest::addColumn<QString>("contained");  // which of the 3rd, 4th, ... 9th of May the range holds

    QTest::newRow("both bounds included") << QDate(2024, 5, 5) << QDate(2024, 5, 7) << u"..xxx.."_s;
    QTest::newRow("one day") << QDate(2024, 5, 6) << QDate(2024, 5, 6) << u"...x..."_s;
    // A start after its end is not swapped; the range simply holds nothing.
    QTest::newRow("start after end") << QDate(2024, 5, 7) << QDate(2024, 5, 5) << u"......."_s;
    QTest::newRow("no start") << QDate() << QDate(2024, 5, 5) << u"xxx...."_s;
    QTest::newRow("no end") << QDate(2024, 5, 8) << QDate() << u".....xx"_s;
    QTest::newRow("no bounds") << QDate() << QDate() << u"xxxxxxx"_s;
}

void TestHistoryWindow::range_contains()
{
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QString, contained);
    // An invalid QDate becomes nullopt, meaning that side of the range is open.
    const auto bound = [](const QDate& d) { return d.isValid() ? std::optional<QDate>(d) : std::nullopt; };
    const DateRange range{bound(start), bound(end)};
    QString seen;
    for (int day = 3; day <= 9; ++day)
        seen += range.contains(QDate(2024, 5, day)) ? u'x' : u'.';
    QCOMPARE(seen, contained);
}

// ---- Tables ----

void TestHistoryWindow::table_settings()
{
    const auto window = open_window();
    for (QTableWidget* table : {window->_records_table, window->_stats_table}) {
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!table->isSortingEnabled());
        QVERIFY(table->horizontalHeader()->stretchLastSection());
    }
    // The records table's headers equal CSV_HEADER, in the same order as the file's columns.
    QCOMPARE(header_labels(window->_records_table), CSV_HEADER);
    QCOMPARE(header_labels(window->_stats_table), (QStringList{u"日期"_s, u"专注时钟数"_s, u"专注总分钟"_s}));

    // Built afresh, each table has no parent and no rows.
    const std::unique_ptr<QTableWidget> records = window->_build_records_table();
    const std::unique_ptr<QTableWidget> stats = window->_build_stats_table();
    QCOMPARE(records->parent(), nullptr);
    QCOMPARE(records->rowCount(), 0);
    QCOMPARE(header_labels(records.get()), CSV_HEADER);
    QCOMPARE(stats->parent(), nullptr);
    QCOMPARE(stats->rowCount(), 0);
    QCOMPARE(stats->columnCount(), 3);
}

void TestHistoryWindow::tables_refuse_edits_and_sorting()
{
    // The rows are written newest first. The from date set below lies before both, and the to date
    // stays at today, so both rows are shown.
    write_history({focus_row(u"2024-05-07"_s, u"2024-05-07 09:00:00"_s, 25),
                   focus_row(u"2024-05-06"_s, u"2024-05-06 09:00:00"_s, 50)});
    const auto window = open_window();
    window->_from_date->setDate(QDate(2024, 5, 1));
    window->_btn_apply->click();
    window->show();
    // The window must be exposed before the synthetic mouse events can reach the table's viewport.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QTableWidget* table = window->_records_table;
    const QStringList before = rows_of(table);
    QCOMPARE(before.size(), 2);

    const QPoint cell = table->visualItemRect(table->item(1, 1)).center();
    // A double-click, F2 and a typed key must each fail to open an editor (no QLineEdit child
    // appears) and must leave every cell unchanged.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::keyClick(table, Qt::Key_F2);
    QTest::keyClick(table, Qt::Key_7);
    QVERIFY(table->findChildren<QLineEdit*>().isEmpty());
    QCOMPARE(rows_of(table), before);

    // A click selects the whole row, and only that row.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 2)).center());
    // Six selected items means one whole row of the six columns.
    QCOMPARE(table->selectedItems().size(), 6);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QCOMPARE(table->selectedItems().size(), 6);
    for (const QTableWidgetItem* item : table->selectedItems())
        QCOMPARE(item->row(), 1);

    // Clicking a header leaves the rows in the store's order.
    QHeaderView* header = table->horizontalHeader();
    // Each header is clicked twice to try both sort directions. The rows must stay in the order
    // the store gave them.
    for (int column : {1, 4}) {
        // The point lies 5 pixels into the section and half-way down the header, so it is inside
        // the header of that column.
        const QPoint section(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section);
        QCOMPARE(rows_of(table), before);
    }
}

void TestHistoryWindow::records_cells_and_alignment()
{
    const auto window = open_window();
    window->_render_records({
        SessionRecord{u"2024-05-07"_s, 0, std::nullopt, std::nullopt, u"2024-05-07 09:00:00"_s,
                      u"2024-05-07 09:00:00"_s},
        SessionRecord{u"2024-5-7"_s, std::nullopt, 5, 15, u"2024-05-07 08:00:00"_s, u"2024-05-07 08:05:00"_s},
    });
    // An absent value shows an empty cell, while 0 shows "0". The date text is shown exactly as
    // given: 2024-5-7 is not padded.
    QCOMPARE(rows_of(window->_records_table),
             (QStringList{u"2024-05-07|0|||2024-05-07 09:00:00|2024-05-07 09:00:00"_s,
                          u"2024-5-7||5|15|2024-05-07 08:00:00|2024-05-07 08:05:00"_s}));

    // A default item gives the baseline flags, so rendered cells must add no flags such as
    // editable or checkable.
    const QTableWidgetItem fresh;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 6; ++c) {
            const QTableWidgetItem* item = window->_records_table->item(r, c);
            const QVariant alignment = item->data(Qt::TextAlignmentRole);
            // The three minute columns are right-aligned even when the cell is empty. The other
            // columns carry no alignment data at all.
            if (c >= 1 && c <= 3)
                QCOMPARE(item->textAlignment(), right_aligned);
            else
                QVERIFY2(!alignment.isValid(), qPrintable(u"column %1"_s.arg(c)));
            QCOMPARE(item->flags(), fresh.flags());
            QVERIFY(!item->data(Qt::CheckStateRole).isValid());
            QVERIFY(!item->data(Qt::ToolTipRole).isValid());
        }
    }
}

void TestHistoryWindow::rendering_replaces_every_row()
{
    const auto window = open_window();
    QTableWidget* table = window->_records_table;
    const auto record = [](const QString& start, std::optional<int> focus) {
        // The date is the first 10 characters of start, for example 2024-05-09 from 2024-05-09
        // 10:00:00.
        return SessionRecord{start.left(10), focus, std::nullopt, std::nullopt, start, start};
    };
    window->_render_records({record(u"2024-05-09 10:00:00"_s, 25), record(u"2024-05-08 10:00:00"_s, 30),
                             record(u"2024-05-07 10:00:00"_s, 35)});
    const QTableWidgetItem* old_first = table->item(0, 1);
    window->_render_records({record(u"2024-05-01 10:00:00"_s, std::nullopt)});
    QCOMPARE(rows_of(table), QStringList{u"2024-05-01||||2024-05-01 10:00:00|2024-05-01 10:00:00"_s});
    // Rendering creates new items rather than changing the text of the old ones. The alignment on
    // the new item shows it was set up again.
    QVERIFY(table->item(0, 1) != old_first);
    QCOMPARE(table->item(0, 1)->textAlignment(), right_aligned);

    // No rows left, but the columns are sized again to their header labels.
    window->_render_records({});
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(header_labels(table), CSV_HEADER);
    // The last column is excluded because it stretches to fill the table; every other column is
    // sized to its header's size hint.
    for (int c = 0; c < table->columnCount() - 1; ++c)
        QCOMPARE(table->columnWidth(c), table->horizontalHeader()->sectionSizeHint(c));
}

void TestHistoryWindow::stats_cells()
{
    const auto window = open_window();
    // The stats table shows each date text as given, with the session count and minutes. None of
    // its cells carries alignment data.
    window->_render_stats({DailyStats{u"2024-05-08"_s, 0, 0}, DailyStats{u"2024-5-7"_s, 3, 75}});
    QCOMPARE(rows_of(window->_stats_table), (QStringList{u"2024-05-08|0|0"_s, u"2024-5-7|3|75"_s}));
    for (int c = 0; c < 3; ++c)
        QVERIFY(!window->_stats_table->item(1, c)->data(Qt::TextAlignmentRole).isValid());
    // Rendering an empty list clears the rows that the previous render left.
    window->_render_stats({});
    QCOMPARE(window->_stats_table->rowCount(), 0);
}

// ---- Window ----

void TestHistoryWindow::new_window()
{
    const QDate today = QDate::currentDate();
    const auto window = open_window();
    // The window takes today when it is built; if midnight passed in between, the date checks
    // below would not hold.
    if (window->_to_date->date() != today)
        QSKIP("the day changed while the window was built");

    QVERIFY(window->isWindow());
    QCOMPARE(window->minimumWidth(), 860);
    QCOMPARE(window->minimumHeight(), 520);
    QCOMPARE(window_texts(*window), window_source_texts);
    for (const QDateEdit* edit : {window->_from_date, window->_to_date}) {
        QVERIFY(edit->calendarPopup());
        QCOMPARE(edit->displayFormat(), u"yyyy-MM-dd"_s);
        // The date edits keep QDateEdit's default date range, so any date the store holds can be
        // chosen.
        QCOMPARE(edit->minimumDate(), QDateEdit().minimumDate());
        QCOMPARE(edit->maximumDate(), QDateEdit().maximumDate());
    }
    // From is 7 days before to and both bounds count, so the first range covers eight days.
    QCOMPARE(window->_from_date->date(), today.addDays(-7));
    // The to date shows as a plain date, not as special value text.
    QCOMPARE(window->_to_date->text(), today.toString(u"yyyy-MM-dd"_s));
    QCOMPARE(window->_current_range(), (DateRange{today.addDays(-7), today}));

    QCOMPARE(window->_tabs->count(), 2);
    QCOMPARE(window->_tabs->currentIndex(), 0);
    QVERIFY(window->_tabs->widget(0)->isAncestorOf(window->_records_table));
    QVERIFY(window->_tabs->widget(1)->isAncestorOf(window->_stats_table));

    // Without a history file both tables are empty, and nothing is reported.
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(window->_records_table->rowCount(), 0);
    QCOMPARE(window->_stats_table->rowCount(), 0);
    QVERIFY(take_error_boxes(*window).isEmpty());
}

void TestHistoryWindow::initial_range_spans_eight_days()
{
    const QDate today = QDate::currentDate();
    // Rows fall 8 and 7 days before today, on today and on tomorrow. Only the rows 7 days back and
    // today fall inside the inclusive range.
    write_history({focus_row(today.addDays(-8), 1), focus_row(today.addDays(-7), 2), focus_row(today, 3),
                   focus_row(today.addDays(1), 4)});
    const auto window = open_window();
    if (window->_to_date->date() != today)
        QSKIP("the day changed while the window was built");
    const QString first = today.addDays(-7).toString(u"yyyy-MM-dd"_s);
    const QString last = today.toString(u"yyyy-MM-dd"_s);
    // Records are listed newest first. Each day gets one statistics row, here with one session
    // each of 3 and 2 minutes.
    QCOMPARE(start_times(*window), (QStringList{last + u" 12:00:00"_s, first + u" 12:00:00"_s}));
    QCOMPARE(rows_of(window->_stats_table), (QStringList{last + u"|1|3"_s, first + u"|1|2"_s}));
}

void TestHistoryWindow::filter_data()
{
    // An invalid from means the edit's minimum date, which is QDateEdit's default of 14 September
    // 1752.
    QTest::addColumn<QDate>("from");  // invalid: the earliest date of the edit
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("records");  // start times, top to bottom
    QTest::addColumn<QStringList>("stats");

    // The rows of filter(): a text's own form decides its statistics row,
    // while the filter reads it as a calendar day.
    QTest::newRow("May") << QDate(2024, 5, 1) << QDate(2024, 5, 31)
                         << QStringList{u"2024-05-08 08:00"_s, u"2024-05-07 18:00"_s, u"2024-05-07 09:00"_s,
                                        u"2024-05-07 07:00"_s, u"2024-05-06 10:00"_s}
                         << QStringList{u"2024-5-7|1|0"_s, u"2024-05-08|0|0"_s, u"2024-05-07|2|55"_s,
                                        u"2024-05-06|1|50"_s};
    QTest::newRow("one day, two texts")
        << QDate(2024, 5, 7) << QDate(2024, 5, 7)
        << QStringList{u"2024-05-07 18:00"_s, u"2024-05-07 09:00"_s, u"2024-05-07 07:00"_s}
        << QStringList{u"2024-5-7|1|0"_s, u"2024-05-07|2|55"_s};
    // A range whose start is after its end shows nothing in either table, and reports no error.
    QTest::newRow("first day after last") << QDate(2024, 5, 8) << QDate(2024, 5, 6) << QStringList{}
                                          << QStringList{};
    QTest::newRow("no rows in range") << QDate(2024, 6, 1) << QDate(2024, 6, 30) << QStringList{} << QStringList{};
    // At the earliest date the edit shows its special value text, and the
    // filter uses that date like any other.
    QTest::newRow("from the earliest date")
        << QDate() << QDate(2024, 5, 6) << QStringList{u"2024-05-06 10:00"_s, u"1752-09-14 10:00"_s}
        << QStringList{u"2024-05-06|1|50"_s, u"1752-09-14|1|10"_s};
}

void TestHistoryWindow::filter()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, records);
    QFETCH(QStringList, stats);

    // The rows are deliberately out of order. They include a break-only row, a 0-minute focus row,
    // two date texts that do not parse, and two dates either side of the edit's minimum date.
    write_history({
        focus_row(u"2024-05-07"_s, u"2024-05-07 09:00"_s, 25),
        row(u"2024-05-08"_s, {}, u"5"_s, {}, u"2024-05-08 08:00"_s),
        focus_row(u"2024-5-7"_s, u"2024-05-07 18:00"_s, 0),
        focus_row(u"2024/05/07"_s, u"2024-05-07 12:00"_s),
        focus_row(u"2024-02-30"_s, u"2024-05-07 13:00"_s),
        focus_row(u"2024-05-06"_s, u"2024-05-06 10:00"_s, 50),
        focus_row(u"1752-09-14"_s, u"1752-09-14 10:00"_s, 10),
        focus_row(u"1752-09-13"_s, u"1752-09-13 10:00"_s, 10),
        row(u"2024-05-07"_s, u"30"_s, {}, {}, u"2024-05-07 07:00"_s),
    });
    const auto window = open_window();
    // Setting the minimum date makes the edit show its special value text, which the next check
    // confirms.
    window->_from_date->setDate(from.isValid() ? from : window->_from_date->minimumDate());
    window->_to_date->setDate(to);
    if (!from.isValid())
        QCOMPARE(window->_from_date->text(), u"开始日期"_s);
    window->_btn_apply->click();

    QCOMPARE(start_times(*window), records);
    QCOMPARE(rows_of(window->_stats_table), stats);
    QVERIFY(take_error_boxes(*window).isEmpty());
}

void TestHistoryWindow::reloads_only_on_buttons()
{
    write_history({focus_row(u"2024-05-07"_s, u"2024-05-07 09:00"_s)});
    const auto window = open_window();
    window->_from_date->setDate(QDate(2024, 5, 1));
    window->_to_date->setDate(QDate(2024, 5, 31));
    window->_btn_apply->click();
    QCOMPARE(start_times(*window), QStringList{u"2024-05-07 09:00"_s});

    // A new row, a new range, the window shown, closed and shown again: the tables stay.
    write_history({focus_row(u"2024-05-07"_s, u"2024-05-07 09:00"_s),
                   focus_row(u"2024-05-08"_s, u"2024-05-08 09:00"_s)});
    window->_to_date->setDate(QDate(2024, 5, 7));
    // Setting a new date, showing, closing, showing again and retranslating must none of them
    // reload the tables.
    window->show();
    window->close();
    window->show();
    window->retranslate_ui();
    QCOMPARE(start_times(*window), QStringList{u"2024-05-07 09:00"_s});
    QCOMPARE(rows_of(window->_stats_table), QStringList{u"2024-05-07|1|25"_s});

    window->_to_date->setDate(QDate(2024, 5, 31));
    // Only a button press rereads the file, which now holds the 8 May row too.
    window->_btn_apply->click();
    QCOMPARE(start_times(*window), (QStringList{u"2024-05-08 09:00"_s, u"2024-05-07 09:00"_s}));
    QCOMPARE(rows_of(window->_stats_table), (QStringList{u"2024-05-08|1|25"_s, u"2024-05-07|1|25"_s}));
}

void TestHistoryWindow::clear_filter_restores_initial_range()
{
    const QDate today = QDate::currentDate();
    // One row is dated today and one is dated 7 May 2024. The May filter shows only the second,
    // and clearing the filter shows only the first.
    write_history({focus_row(today), focus_row(QDate(2024, 5, 7))});
    const auto window = open_window();
    window->_from_date->setDate(QDate(2024, 5, 1));
    window->_to_date->setDate(QDate(2024, 5, 31));
    window->_btn_apply->click();
    QCOMPARE(window->_records_table->rowCount(), 1);
    QCOMPARE(window->_records_table->item(0, 0)->text(), u"2024-05-07"_s);

    // Clearing resets both dates to the first range, from a week ago to today, and reloads the
    // tables.
    window->_btn_clear->click();
    if (QDate::currentDate() != today)
        QSKIP("the day changed during the test");
    QCOMPARE(window->_current_range(), (DateRange{today.addDays(-7), today}));
    QCOMPARE(window->_records_table->rowCount(), 1);
    QCOMPARE(window->_records_table->item(0, 0)->text(), today.toString(u"yyyy-MM-dd"_s));
}

void TestHistoryWindow::retranslate_keeps_data()
{
    // Real catalogs are used here so that switching to English gives translated texts.
    detail::set_catalog_dir_for_testing(std::nullopt);
    Translator::setup(u"zh"_s);
    write_history({focus_row(u"2024-05-07"_s, u"2024-05-07 09:00"_s)});
    const auto window = open_window();
    window->_from_date->setDate(QDate(2024, 5, 1));
    window->_btn_apply->click();
    // Three things change after the load: the current tab, the to date and the file's contents.
    // Retranslating must keep all three as they are and must not reload the tables.
    window->_tabs->setCurrentIndex(1);
    window->_to_date->setDate(QDate(2024, 5, 6));
    write_history({});
    const QStringList records = rows_of(window->_records_table);
    const QStringList stats = rows_of(window->_stats_table);

    Translator::switch_language(u"en"_s);
    window->retranslate_ui();
    QCOMPARE(window_texts(*window),
             (QStringList{u"History"_s, u"Start date"_s, u"End date"_s, u"From"_s, u"To"_s, u"Filter/Refresh"_s,
                          u"Clear filter"_s, u"Date"_s, u"Focus"_s, u"Short break"_s, u"Long break"_s,
                          u"Start time"_s, u"End time"_s, u"Date"_s, u"Focus sessions"_s,
                          u"Total focus minutes"_s, u"Record details"_s, u"Daily statistics"_s}));
    QCOMPARE(rows_of(window->_records_table), records);
    QCOMPARE(rows_of(window->_stats_table), stats);
    // The range reflects the edits as they now stand, even though the new to date was never
    // applied.
    QCOMPARE(window->_current_range(), (DateRange{QDate(2024, 5, 1), QDate(2024, 5, 6)}));
    QCOMPARE(window->_tabs->currentIndex(), 1);

    // Back to a language without a catalog: the source texts again.
    Translator::switch_language(u"zh"_s);
    window->retranslate_ui();
    QCOMPARE(window_texts(*window), window_source_texts);
}

void TestHistoryWindow::shipped_catalogs_cover_window_texts()
{
    detail::set_catalog_dir_for_testing(std::nullopt);
    for (const QString& language : {u"en"_s, u"ja"_s, u"ru"_s, u"fr"_s, u"de"_s}) {
        Translator::setup(language);
        // The report title for a failed load is checked along with the window's own texts.
        for (const QString& text : window_source_texts + QStringList{u"无法加载历史记录"_s}) {
            const QString translated = _(text);
            // A translation must exist and must differ from its source text.
            QVERIFY2(!translated.isEmpty() && translated != text, qPrintable(language + u": "_s + text));
        }
    }
}

void TestHistoryWindow::read_error_keeps_tables()
{
    write_history({focus_row(u"2024-05-07"_s, u"2024-05-07 09:00"_s)});
    const auto window = open_window();
    window->_from_date->setDate(QDate(2024, 5, 1));
    window->_to_date->setDate(QDate(2024, 5, 31));
    window->_btn_apply->click();
    const QStringList records = rows_of(window->_records_table);
    const QStringList stats = rows_of(window->_stats_table);
    QCOMPARE(records.size(), 1);

    // The end-time cell holds a byte that is not valid UTF-8, so reading the history fails.
    write_history({"2024-05-08,25,,,2024-05-08 09:00,\xff\r\n"});
    // refresh itself throws and shows no box. It is the buttons that turn a failure into a report.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, window->refresh());
    QVERIFY(take_error_boxes(*window).isEmpty());

    // The off-screen platform notes, for each of the three boxes below, that
    // it cannot size a window.
    for (int box = 0; box < 3; ++box)
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");

    // Pressed, either button reports the error once and leaves the tables as
    // they were; the dates "清除筛选" had set stay set.
    window->_btn_apply->click();
    QStringList boxes = take_error_boxes(*window);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(u"历史记录 | 无法加载历史记录\n\n"_s), qPrintable(boxes[0]));
    QVERIFY2(boxes[0].contains(file), qPrintable(boxes[0]));

    // Clear still resets the dates to the first range, a week apart, even though the reload fails.
    // The tables keep the rows they had.
    window->_btn_clear->click();
    QCOMPARE(take_error_boxes(*window).size(), 1);
    QVERIFY(window->_to_date->date() != QDate(2024, 5, 31));
    QCOMPARE(window->_from_date->date().addDays(7), window->_to_date->date());
    QCOMPARE(rows_of(window->_records_table), records);
    QCOMPARE(rows_of(window->_stats_table), stats);

    // The report is in the current language.
    detail::set_catalog_dir_for_testing(std::nullopt);
    // After the language switch the report uses the English title and message.
    Translator::switch_language(u"en"_s);
    window->_btn_apply->click();
    boxes = take_error_boxes(*window);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(u"History | Could not load the history\n\n"_s), qPrintable(boxes[0]));
}

void TestHistoryWindow::read_error_fails_construction()
{
    // A history file whose only record is a byte that is not valid UTF-8 makes the first load
    // fail.
    write_history({"\xff\r\n"});
    // The constructor lets the error escape instead of showing a box, which is why the call
    // without a window must find no boxes.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, HistoryWindow window(*storage));
    QVERIFY(take_error_boxes().isEmpty());
}

// The widgets need a full QApplication, not the GUI-less main used by the other tests.
QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
