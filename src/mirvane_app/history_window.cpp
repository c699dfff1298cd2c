/*
 * Shows a dialog of the recorded sessions in a range of days, with a second tab of daily focus
 * totals. refresh() takes the range from the two date edits as a DateRange and reads only the
 * history rows whose date text _parse_date accepts and the range contains. It then fills the
 * records table and the statistics table aggregated from those same rows. The constructor calls
 * refresh() unguarded, so a read error fails construction, while both buttons run their steps
 * through guarded() and report failures with _show_load_failure. retranslate_ui() resets every
 * visible text without touching the tables' contents.
 */
#include "mirvane_app/history_window.h"

#include "mirvane_app/i18n.h"
#include "mirvane_app/slot_guard.h"

#include <QAbstractItemView>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <array>
#include <stdexcept>

namespace mirvane_app {

using namespace Qt::Literals::StringLiterals;

namespace {

// The minute columns of the records table, shown right-aligned.
bool is_minute_column(int column)
{
    return column >= 1 && column <= 3;
}

// The table is read-only, selects one whole row at a time and is never sorted, so rows keep the
// order they were given in; the caller owns it through the returned pointer.
std::unique_ptr<QTableWidget> build_table(int columns, const QStringList& header_keys)
{
    auto table = std::make_unique<QTableWidget>();
    table->setColumnCount(columns);
    table->setHorizontalHeaderLabels(_tr_headers(header_keys));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSortingEnabled(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The special value text is what the edit displays in place of its minimum date.
QDateEdit* new_date_edit(const QString& special_value_text, const QDate& date)
{
    auto* edit = new QDateEdit;
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(u"yyyy-MM-dd"_s);
    edit->setSpecialValueText(special_value_text);
    edit->setDate(date);
    return edit;
}

// The page of a tab: a plain widget whose layout holds the table alone.
QWidget* new_page(QTableWidget* table)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(table);
    return page;
}

}  // namespace

// Any exception from translating or opening the box is swallowed, which keeps the noexcept
// promise; an empty error adds no detail paragraph.
void _show_load_failure(QWidget* window, const QString& error) noexcept
{
    try {
        QString text = _(u"无法加载历史记录"_s);
        if (!error.isEmpty())
            text += u"\n\n"_s + error;
        show_failure_box(window, _(u"历史记录"_s), text);
    } catch (...) {
        // The report on stderr has been made; the box is only a courtesy.
    }
}

QStringList _tr_headers(const QStringList& keys)
{
    QStringList labels;
    labels.reserve(keys.size());
    for (const QString& key : keys)
        labels.append(_(key));
    return labels;
}

// Both bounds are inclusive: with start 2024-05-01, the day 2024-05-01 passes since it is not less
// than the start.
bool DateRange::contains(const QDate& d) const
{
    if (start && d < *start)
        return false;
    if (end && d > *end)
        return false;
    return true;
}

// Fast path trace for "2024-05-07": the three digit runs give {2024, 5, 7}. A four-digit year
// needs no upper check, but "0000" is refused by year < 1. Any non-digit ends its run with plain
// false, and the text falls through to the general split below.
std::optional<QDate> _parse_date(QStringView value)
{
    // The form the program writes, "2024-05-07" in ASCII digits, is read
    // directly: a big history asks this of every row.
    if (value.size() == 10 && value[4] == u'-' && value[7] == u'-') {
        int numbers[3] = {};
        bool plain = true;
        for (const auto [begin, length, index] : {std::array{0, 4, 0}, std::array{5, 2, 1}, std::array{8, 2, 2}}) {
            for (qsizetype k = begin; k < begin + length && plain; ++k) {
                const char16_t c = value[k].unicode();
                plain = c >= u'0' && c <= u'9';
                numbers[index] = numbers[index] * 10 + (c - u'0');
            }
        }
        if (plain) {
            const auto [year, month, day] = numbers;
            if (year < 1 || !QDate::isValid(year, month, day))
                return std::nullopt;
            return QDate(year, month, day);
        }
    }

    // The general path takes forms like "2024-5-7" or "02024-05-07". The year is kept within
    // 1..9999, so a saturated huge part is refused too.
    const QList<QStringView> parts = value.split(u'-');
    if (parts.size() != 3)
        return std::nullopt;
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        try {
            // Saturated, so a huge part is an impossible day rather than an error.
            const std::optional<int> number = parse_int(parts[i], IntOverflow::saturate);
            if (!number)
                return std::nullopt;
            numbers[i] = *number;
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
    }
    const auto [year, month, day] = numbers;
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

QDate _qdate_to_date(const QDate& d)
{
    return QDate(d.year(), d.month(), d.day());
}

// The default range is the last seven days and today: with today 2024-05-10, from is 2024-05-03
// and to is 2024-05-10.
HistoryWindow::HistoryWindow(const CsvStorage& storage, QWidget* parent) : QDialog(parent), _storage(storage)
{
    setWindowTitle(_(u"历史记录"_s));
    setMinimumWidth(860);
    setMinimumHeight(520);

    const QDate today = QDate::currentDate();
    _from_date = new_date_edit(_(u"开始日期"_s), today.addDays(-7));
    _to_date = new_date_edit(_(u"结束日期"_s), today);

    _btn_apply = new QPushButton(_(u"筛选/刷新"_s));
    _btn_clear = new QPushButton(_(u"清除筛选"_s));
    _label_from = new QLabel(_(u"从"_s));
    _label_to = new QLabel(_(u"到"_s));

    auto* top = new QHBoxLayout;
    top->addWidget(_label_from);
    top->addWidget(_from_date);
    top->addWidget(_label_to);
    top->addWidget(_to_date);
    top->addSpacing(12);
    top->addWidget(_btn_apply);
    top->addWidget(_btn_clear);
    top->addStretch(1);

    _tabs = new QTabWidget;
    // The released tables are kept as raw pointers; the pages they are laid out in, and the tab
    // widget, hold them from here on.
    _records_table = _build_records_table().release();
    _stats_table = _build_stats_table().release();
    _tabs->addTab(new_page(_records_table), _(u"记录明细"_s));
    _tabs->addTab(new_page(_stats_table), _(u"每日统计"_s));

    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(_tabs);

    // A button's errors end at its handler, on standard error and in a box;
    // the steps done before the failing one stay done, so the dates
    // "清除筛选" set stay set when its reload fails.
    connect(_btn_apply, &QPushButton::clicked, this, [this] {
        // guarded() gives back the error text only when the step threw, so a successful reload
        // shows no box.
        if (const auto error = guarded("reloading the history", [this] { refresh(); }))
            _show_load_failure(this, *error);
    });
    connect(_btn_clear, &QPushButton::clicked, this, [this] {
        if (const auto error = guarded("clearing the history filter", [this] { clear_filter(); }))
            _show_load_failure(this, *error);
    });

    refresh();
}

void HistoryWindow::refresh()
{
    // The range is taken once, so both tables are built from the same bounds.
    const DateRange range = _current_range();
    // Only the rows of the range are kept while the file is read: a history
    // of many years never has to be held whole for a week of it.
    const QList<SessionRecord> filtered_records = _storage.read_matching([&range](QStringView date) {
        const std::optional<QDate> day = _parse_date(date);
        return day && range.contains(*day);
    });
    _render_records(filtered_records);
    // Statistics come from the filtered rows only, so the daily totals cover just the days shown
    // in the records tab.
    _render_stats(_storage.aggregate_daily(filtered_records));
}

void HistoryWindow::clear_filter()
{
    const QDate today = QDate::currentDate();
    _from_date->setDate(today.addDays(-7));
    _to_date->setDate(today);
    refresh();
}

void HistoryWindow::retranslate_ui()
{
    setWindowTitle(_(u"历史记录"_s));
    _from_date->setSpecialValueText(_(u"开始日期"_s));
    _to_date->setSpecialValueText(_(u"结束日期"_s));
    _label_from->setText(_(u"从"_s));
    _label_to->setText(_(u"到"_s));
    _btn_apply->setText(_(u"筛选/刷新"_s));
    _btn_clear->setText(_(u"清除筛选"_s));
    // Headers are rebuilt from the source keys, since the labels already shown are translated text
    // and cannot be translated again.
    _records_table->setHorizontalHeaderLabels(_tr_headers(_RECORD_HEADER_KEYS));
    _stats_table->setHorizontalHeaderLabels(_tr_headers(_STATS_HEADER_KEYS));
    _tabs->setTabText(0, _(u"记录明细"_s));
    _tabs->setTabText(1, _(u"每日统计"_s));
}

DateRange HistoryWindow::_current_range() const
{
    // A date the edit reports as invalid becomes an absent bound, which excludes nothing.
    const auto bound = [](const QDateEdit* edit) -> std::optional<QDate> {
        const QDate date = edit->date();
        return date.isValid() ? std::optional<QDate>(_qdate_to_date(date)) : std::nullopt;
    };
    return DateRange{bound(_from_date), bound(_to_date)};
}

std::unique_ptr<QTableWidget> HistoryWindow::_build_records_table() const
{
    // One column per history file column, so CSV_HEADER[j] names the cell placed in column j when
    // rendering.
    return build_table(int(CSV_HEADER.size()), _RECORD_HEADER_KEYS);
}

std::unique_ptr<QTableWidget> HistoryWindow::_build_stats_table() const
{
    return build_table(3, _STATS_HEADER_KEYS);
}

void HistoryWindow::_render_records(const QList<SessionRecord>& records)
{
    // Setting the row count replaces the previous rows, and every cell is written again. Each
    // cell's text is looked up in the record's CSV row by its column title.
    _records_table->setRowCount(int(records.size()));
    for (int i = 0; i < records.size(); ++i) {
        const CsvRow row = records[i].to_csv_row();
        for (int j = 0; j < CSV_HEADER.size(); ++j) {
            // The table takes ownership of each item passed to setItem.
            auto* item = new QTableWidgetItem(csv_cell(row, CSV_HEADER[j]));
            if (is_minute_column(j))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            _records_table->setItem(i, j, item);
        }
    }
    _records_table->resizeColumnsToContents();
}

void HistoryWindow::_render_stats(const QList<DailyStats>& stats)
{
    // The three columns follow _STATS_HEADER_KEYS: date, focus count, focus minutes.
    _stats_table->setRowCount(int(stats.size()));
    for (int i = 0; i < stats.size(); ++i) {
        const DailyStats& day = stats[i];
        _stats_table->setItem(i, 0, new QTableWidgetItem(day.date));
        _stats_table->setItem(i, 1, new QTableWidgetItem(QString::number(day.focus_count)));
        _stats_table->setItem(i, 2, new QTableWidgetItem(QString::number(day.focus_minutes)));
    }
    _stats_table->resizeColumnsToContents();
}

}  // namespace mirvane_app
