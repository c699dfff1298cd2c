#include "mirvane_app/csv_dialect.h"

namespace mirvane_app::detail {

namespace {

constexpr QChar QUOTE = u'"';
constexpr QChar COMMA = u',';
constexpr QChar CR = u'\r';
constexpr QChar LF = u'\n';

bool needs_quotes(const QString& cell)
{
    for (const QChar c : cell) {
        if (c == COMMA || c == QUOTE || c == CR || c == LF)
            return true;
    }
    return false;
}

}  // namespace

QString format_csv_row(const QStringList& cells)
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += COMMA;
        if (needs_quotes(cells[i])) {
            QString quoted = cells[i];
            quoted.replace(QUOTE, QStringLiteral("\"\""));
            line += QUOTE + quoted + QUOTE;
        } else {
            line += cells[i];
        }
    }
    line += QStringLiteral("\r\n");
    return line;
}

QList<QStringList> parse_csv(QStringView text)
{
    enum class State { row_start, cell_start, in_cell, in_quotes, quote_in_quotes };

    QList<QStringList> rows;
    QStringList row;
    QString cell;
    State state = State::row_start;

    const auto end_cell = [&] {
        row.append(cell);
        cell.clear();
    };

    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((c == CR || c == LF) && state != State::in_quotes) {
            // At a row's start this is a blank line: an empty row.
            if (state != State::row_start)
                end_cell();
            rows.append(row);
            row.clear();
            if (c == CR && i + 1 < text.size() && text[i + 1] == LF)
                ++i;
            state = State::row_start;
            continue;
        }
        switch (state) {
        case State::row_start:
        case State::cell_start:
            if (c == QUOTE) {
                state = State::in_quotes;
            } else if (c == COMMA) {
                end_cell();
                state = State::cell_start;
            } else {
                cell += c;
                state = State::in_cell;
            }
            break;
        case State::in_cell:
            if (c == COMMA) {
                end_cell();
                state = State::cell_start;
            } else {
                cell += c;
            }
            break;
        case State::in_quotes:
            if (c == QUOTE)
                state = State::quote_in_quotes;
            else
                cell += c;
            break;
        case State::quote_in_quotes:
            if (c == QUOTE) {
                cell += QUOTE;
                state = State::in_quotes;
            } else if (c == COMMA) {
                end_cell();
                state = State::cell_start;
            } else {
                cell += c;
                state = State::in_cell;
            }
            break;
        }
    }
    if (state != State::row_start) {
        end_cell();
        rows.append(row);
    }
    return rows;
}

}  // namespace mirvane_app::detail
