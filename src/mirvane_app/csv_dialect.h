#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <vector>

// The history file's CSV dialect. Writing: cells joined by commas, a cell
// quoted only when it holds a comma, a double quote, CR or LF (inner quotes
// doubled), every row ended by CR LF on every system. Reading is lenient
// about what hand editing and older writers leave behind.
namespace mirvane_app::detail {

// One row, CR LF included.
QString format_csv_row(const QStringList& cells);

// The cells of one row as the reader found them: each cell is a slice of the
// text read, so nothing is copied until a cell's value is asked for. Valid
// only while the row handler runs.
class CsvCells {
public:
    qsizetype size() const { return qsizetype(_spans.size()); }
    bool isEmpty() const { return _spans.empty(); }

    // The value of cell `i`. A bare cell is its own slice; a quoted one is
    // unquoted into `scratch`, which the result then views.
    QStringView cell(qsizetype i, QString& scratch) const;
    QString cell_text(qsizetype i) const;

private:
    friend class CsvReader;
    struct Span {
        qsizetype begin;
        qsizetype end;
        bool quoted;
    };
    const QChar* _text = nullptr;
    std::vector<Span> _spans;
};

// Splits CSV text into rows as it arrives, in pieces of any size: a row or a
// quoted cell may span any number of pieces, and the text is scanned once.
// CR LF, LF and CR alone all end a row, and a last row may lack its line end.
// A blank line gives a row without cells. A double quote opens a quoted cell
// only as a cell's first character; inside one, commas and line ends are
// kept as they stand and a doubled quote reads as one; text after the
// closing quote joins the cell; a quoted cell still open at the end of the
// text ends there.
class CsvReader {
public:
    using RowHandler = std::function<void(const CsvCells&)>;

    explicit CsvReader(RowHandler on_row);

    // Hands every row completed by `text` to the handler.
    void feed(QStringView text);
    // As feed, for a piece written straight into the reader's own buffer:
    // `write` gets room for `room` units and returns the end of what it wrote.
    template <typename Write>
    void feed_in_place(qsizetype room, Write&& write)
    {
        const qsizetype old_size = _prepare(room);
        QChar* start = _text.data() + old_size;
        QChar* end = write(start);
        _text.truncate(old_size + (end - start));
        _scan();
    }
    // Ends the last row when the text did not end with a line end.
    void finish();

private:
    enum class State { row_start, cell_start, in_cell, in_quotes, quote_in_quotes };

    qsizetype _prepare(qsizetype room);
    void _scan();
    Q_ALWAYS_INLINE void _end_cell(qsizetype end) { _row._spans.push_back({_cell_begin, end, _cell_quoted}); }
    void _end_row(qsizetype end);

    RowHandler _on_row;
    QString _text;              // the text from the current row's start on
    qsizetype _pos = 0;         // where scanning goes on
    qsizetype _row_begin = 0;
    qsizetype _cell_begin = 0;
    bool _cell_quoted = false;
    State _state = State::row_start;
    bool _skip_lf = false;      // a CR just ended a row: an LF right after it belongs to it
    CsvCells _row;
};

// Every row of `text`, in file order, each cell's value copied out.
QList<QStringList> parse_csv(QStringView text);

}  // namespace mirvane_app::detail
