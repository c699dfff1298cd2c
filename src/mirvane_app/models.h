#pragma once

#include "mirvane_app/timer_engine.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace mirvane_app {

// The history file's column titles, in file order.
inline const QStringList CSV_HEADER = {
    QStringLiteral("日期"),     QStringLiteral("集中精力"), QStringLiteral("短暂休息"),
    QStringLiteral("长休息"),   QStringLiteral("开始时间"), QStringLiteral("结束时间"),
};

// One CSV row: column title to cell text, in column order. A title that
// occurs twice is read by its last occurrence, as a header-keyed reader would.
using CsvRow = QList<QPair<QString, QString>>;

// The cell under `title`, or the empty text when the row has no such title.
QString csv_cell(const CsvRow& row, const QString& title);

// What parse_int does with a well-formed number that does not fit an int.
enum class IntOverflow { reject, saturate };

// Reads a minute cell: trimmed; empty gives no value; otherwise an optional
// sign and Unicode decimal digits with single underscores between digits.
// Anything else throws std::invalid_argument, and so does a value outside
// int unless `overflow` asks for the nearest int instead.
std::optional<int> parse_int(QStringView text, IntOverflow overflow = IntOverflow::reject);
inline std::optional<int> parse_int(const QString& text, IntOverflow overflow = IntOverflow::reject)
{
    return parse_int(QStringView(text), overflow);
}

// Strips the white space that parse_int and the row reader ignore at both ends.
QString strip_white_space(const QString& text);
QStringView strip_white_space(QStringView text);

struct SessionRecord {
    QString date;
    std::optional<int> focus_minutes;
    std::optional<int> short_break_minutes;
    std::optional<int> long_break_minutes;
    QString start_time;
    QString end_time;

    static SessionRecord from_phase_finished(const PhaseFinished& finished);
    CsvRow to_csv_row() const;
    // Throws std::invalid_argument when a minute cell is not an integer.
    static SessionRecord from_csv_row(const CsvRow& row);

    bool operator==(const SessionRecord&) const = default;
};

namespace detail {

// A history row's fields as read, before any text is copied out of the row.
struct RowFields {
    QStringView date;
    std::optional<int> focus_minutes;
    std::optional<int> short_break_minutes;
    std::optional<int> long_break_minutes;
    QStringView start_time;
    QStringView end_time;
};

// The fields of one row, `cell(k)` giving the text under the k-th title of
// CSV_HEADER (empty where the row has none): texts trimmed, minutes read by
// parse_int, which throws std::invalid_argument for a cell that is no integer.
template <typename Cell>
RowFields read_row_fields(Cell&& cell)
{
    RowFields row;
    row.date = strip_white_space(cell(0));
    row.focus_minutes = parse_int(cell(1));
    row.short_break_minutes = parse_int(cell(2));
    row.long_break_minutes = parse_int(cell(3));
    row.start_time = strip_white_space(cell(4));
    row.end_time = strip_white_space(cell(5));
    return row;
}

}  // namespace detail

}  // namespace mirvane_app

// Moved in memory as plain bytes, so a list of a million records grows
// without copying each one.
Q_DECLARE_TYPEINFO(mirvane_app::SessionRecord, Q_RELOCATABLE_TYPE);
