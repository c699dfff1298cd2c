#pragma once

#include "mirvane_app/models.h"
#include "mirvane_app/storage_csv.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace mirvane_app {

// Header keys of the records table: the history file's own column titles.
inline const QStringList& _RECORD_HEADER_KEYS = CSV_HEADER;

// Header keys of the daily statistics table: date, focus periods, focus minutes.
inline const QStringList _STATS_HEADER_KEYS = {
    QStringLiteral("日期"),
    QStringLiteral("专注时钟数"),
    QStringLiteral("专注总分钟"),
};

// The current language's text for each key, in the same order.
QStringList _tr_headers(const QStringList& keys);

// Tells the user that the history could not be loaded, and why, in a
// critical box over `window` (none: a box of its own) that is opened without
// a modal loop, in the current language. Never fails.
void _show_load_failure(QWidget* window, const QString& error) noexcept;

// The days from `start` to `end`, both included; an absent bound excludes nothing.
struct DateRange {
    std::optional<QDate> start;
    std::optional<QDate> end;

    bool contains(const QDate& d) const;

    bool operator==(const DateRange&) const = default;
};

// The day named by a "year-month-day" text, each part an integer (leading
// zeros optional); absent for any other text or an impossible day.
std::optional<QDate> _parse_date(QStringView value);

// The calendar day of `d`.
QDate _qdate_to_date(const QDate& d);

// The recorded phases of a range of days and their daily focus totals, in
// two tabs. It reads the history only when it is built and when one of its
// two buttons is pressed; between those its tables do not change.
class HistoryWindow : public QDialog {
    Q_OBJECT

public:
    // Reads the history once: an error reading it fails the construction.
    explicit HistoryWindow(const CsvStorage& storage, QWidget* parent = nullptr);

    // Reloads the history and shows the rows of the range in the date edits.
    // Errors reading the history are let through, leaving both tables as they were.
    void refresh();
    // Puts back the range of the last seven days and today, then reloads.
    void clear_filter();
    // Sets every text again in the current language; reads no history.
    void retranslate_ui();

    // Internal steps, open to tests.
    DateRange _current_range() const;
    std::unique_ptr<QTableWidget> _build_records_table() const;
    std::unique_ptr<QTableWidget> _build_stats_table() const;
    void _render_records(const QList<SessionRecord>& records);
    void _render_stats(const QList<DailyStats>& stats);

    const CsvStorage& _storage;
    QDateEdit* _from_date = nullptr;
    QDateEdit* _to_date = nullptr;
    QPushButton* _btn_apply = nullptr;
    QPushButton* _btn_clear = nullptr;
    QLabel* _label_from = nullptr;
    QLabel* _label_to = nullptr;
    QTabWidget* _tabs = nullptr;
    QTableWidget* _records_table = nullptr;
    QTableWidget* _stats_table = nullptr;
};

}  // namespace mirvane_app
