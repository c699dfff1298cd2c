#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The history file's CSV dialect. Writing: cells joined by commas, a cell
// quoted only when it holds a comma, a double quote, CR or LF (inner quotes
// doubled), every row ended by CR LF on every system. Reading is lenient
// about what hand editing and older writers leave behind.
namespace mirvane_app::detail {

// One row, CR LF included.
QString format_csv_row(const QStringList& cells);

// Every row of `text`, in file order. CR LF, LF and CR alone all end a row,
// and a last row may lack its line end. A blank line gives an empty row.
// A double quote opens a quoted cell only as a cell's first character;
// inside one, commas and line ends are kept as they stand and a doubled
// quote reads as one; text after the closing quote joins the cell; a quoted
// cell still open at the end of the text ends there.
QList<QStringList> parse_csv(QStringView text);

}  // namespace mirvane_app::detail
