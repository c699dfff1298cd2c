#include "mirvane_app/csv_dialect.h"

#include <QtAlgorithms>

#include <algorithm>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mirvane_app::detail {

namespace {

constexpr char16_t QUOTE = u'"';
constexpr char16_t COMMA = u',';
constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

// Where the bare cell starting at `i` ends: the first comma, CR or LF, or
// `size`. Dates and times make up most of a history, so this is where the
// reader spends its time: eight characters at a time where the processor can.
qsizetype end_of_bare_cell(const char16_t* text, qsizetype i, qsizetype size)
{
#ifdef __SSE2__
    const __m128i comma = _mm_set1_epi16(COMMA);
    const __m128i cr = _mm_set1_epi16(CR);
    const __m128i lf = _mm_set1_epi16(LF);
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, comma), _mm_cmpeq_epi16(units, cr)),
                                          _mm_cmpeq_epi16(units, lf));
        if (const int mask = _mm_movemask_epi8(hits))
            return i + qCountTrailingZeroBits(uint(mask)) / 2;
    }
#endif
    for (; i < size; ++i) {
        const char16_t c = text[i];
        if (c == COMMA || c == CR || c == LF)
            break;
    }
    return i;
}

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
            line += QChar(COMMA);
        if (needs_quotes(cells[i])) {
            QString quoted = cells[i];
            quoted.replace(QChar(QUOTE), QStringLiteral("\"\""));
            line += QChar(QUOTE) + quoted + QChar(QUOTE);
        } else {
            line += cells[i];
        }
    }
    line += QStringLiteral("\r\n");
    return line;
}

QStringView CsvCells::cell(qsizetype i, QString& scratch) const
{
    const Span& span = _spans[size_t(i)];
    const QStringView raw(_text + span.begin, span.end - span.begin);
    if (!span.quoted)
        return raw;
    // Past the opening quote: a doubled quote is one quote, a lone one closes
    // the quotes, and whatever follows the close is taken as it stands.
    scratch.clear();
    bool in_quotes = true;
    for (qsizetype k = 1; k < raw.size(); ++k) {
        const QChar c = raw[k];
        if (in_quotes && c == QUOTE) {
            if (k + 1 < raw.size() && raw[k + 1] == QUOTE) {
                scratch += c;
                ++k;
            } else {
                in_quotes = false;
            }
            continue;
        }
        scratch += c;
    }
    return scratch;
}

QString CsvCells::cell_text(qsizetype i) const
{
    QString scratch;
    const QStringView value = cell(i, scratch);
    return value.data() == scratch.constData() ? scratch : value.toString();
}

CsvReader::CsvReader(RowHandler on_row) : _on_row(std::move(on_row)) {}

qsizetype CsvReader::_prepare(qsizetype room)
{
    // What lies before the current row has been handed out. Dropping it
    // keeps the buffer at one row and one piece; inside one long row nothing
    // moves at all, and the buffer only grows.
    if (_row_begin > 0) {
        _text.remove(0, _row_begin);
        for (CsvCells::Span& span : _row._spans) {
            span.begin -= _row_begin;
            span.end -= _row_begin;
        }
        _pos -= _row_begin;
        _cell_begin -= _row_begin;
        _row_begin = 0;
    }
    const qsizetype old_size = _text.size();
    if (old_size + room > _text.capacity())
        _text.reserve(std::max(old_size + room, 2 * _text.capacity()));
    _text.resize(old_size + room);
    return old_size;
}

void CsvReader::_end_row(qsizetype end)
{
    _row._text = _text.constData();
    _on_row(_row);
    _row._spans.clear();
    _row_begin = end + 1;
    _cell_begin = end + 1;
    _state = State::row_start;
}

void CsvReader::_scan()
{
    const char16_t* text = reinterpret_cast<const char16_t*>(_text.constData());
    const qsizetype size = _text.size();
    qsizetype i = _pos;
    while (i < size) {
        char16_t c = text[i];
        if (_skip_lf) {
            _skip_lf = false;
            if (c == LF) {
                _row_begin = _cell_begin = ++i;
                continue;
            }
        }
        switch (_state) {
        case State::in_quotes:
            // Commas and line ends are part of a quoted cell.
            while (i < size && text[i] != QUOTE)
                ++i;
            if (i < size) {
                _state = State::quote_in_quotes;
                ++i;
            }
            continue;
        case State::in_cell:
            i = end_of_bare_cell(text, i, size);
            if (i == size)
                continue;
            c = text[i];
            break;
        case State::row_start:
        case State::cell_start:
            _cell_begin = i;
            _cell_quoted = c == QUOTE;
            if (c == QUOTE) {
                _state = State::in_quotes;
                ++i;
                continue;
            }
            break;
        case State::quote_in_quotes:
            break;
        }

        // A cell's first character, or the one after a closing quote, or a
        // delimiter that ends a bare cell.
        if (c == COMMA) {
            _end_cell(i);
            _state = State::cell_start;
        } else if (c == CR || c == LF) {
            // At a row's start this is a blank line: a row without cells.
            if (_state != State::row_start)
                _end_cell(i);
            _skip_lf = c == CR;
            _end_row(i);
        } else if (_state == State::quote_in_quotes && c == QUOTE) {
            _state = State::in_quotes;  // a doubled quote
        } else {
            _state = State::in_cell;
        }
        ++i;
    }
    _pos = i;
}

void CsvReader::feed(QStringView text)
{
    feed_in_place(text.size(), [&](QChar* out) { return std::copy(text.begin(), text.end(), out); });
}

void CsvReader::finish()
{
    if (_state == State::cell_start) {
        // The text ended right after a comma: one more, empty, cell.
        _cell_begin = _text.size();
        _cell_quoted = false;
    }
    if (_state != State::row_start) {
        _end_cell(_text.size());
        _end_row(_text.size());
    }
    _skip_lf = false;
}

QList<QStringList> parse_csv(QStringView text)
{
    QList<QStringList> rows;
    CsvReader reader([&rows](const CsvCells& cells) {
        QStringList row;
        row.reserve(cells.size());
        for (qsizetype i = 0; i < cells.size(); ++i)
            row.append(cells.cell_text(i));
        rows.append(row);
    });
    reader.feed(text);
    reader.finish();
    return rows;
}

}  // namespace mirvane_app::detail
