/*
 * Converts between finished phases, session records and history rows, and reads the row cells in
 * between. A record is written out as a CsvRow in CSV_HEADER order, with an empty cell for each
 * absent minute count. Reading runs the other way: from_csv_row gathers each titled cell,
 * read_row_fields trims them with strip_white_space and reads the minute cells with parse_int, and
 * only then is the text copied out of the views.
 */
#include "mirvane_app/models.h"

#include <QChar>

#include <limits>
#include <stdexcept>

namespace mirvane_app {

namespace {

// Every character in the set is below 0x10000, so one UTF-16 unit can be tested alone. The early
// return also rejects DEL and 0x80 to 0x84.
inline bool is_white_space(char32_t c)
{
    // Printable ASCII, what nearly every cell holds at its ends, first.
    if (c > 0x20 && c < 0x85)
        return false;
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

[[noreturn]] void throw_invalid_int(const QString& text)
{
    throw std::invalid_argument("invalid literal for int() with base 10: '" + text.toStdString() + "'");
}

const char* const DATE_TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";

// Only the column matching the phase gets the minutes. A short_break phase of 5 minutes gives no
// value, 5, and no value.
std::optional<int> minutes_for(Phase phase, Phase column, int minutes)
{
    if (phase == column)
        return minutes;
    return std::nullopt;
}

QString minutes_text(const std::optional<int>& minutes)
{
    // No value becomes an empty cell, which parse_int reads back as no value.
    return minutes ? QString::number(*minutes) : QString();
}

}  // namespace

QStringView strip_white_space(QStringView text)
{
    // Every white-space character is a single UTF-16 unit, and none is half
    // of a surrogate pair, so units can be looked at one by one.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_white_space(text[begin].unicode()))
        ++begin;
    while (end > begin && is_white_space(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString strip_white_space(const QString& text)
{
    const QStringView stripped = strip_white_space(QStringView(text));
    // When nothing was stripped, the original text is returned and no new string is built.
    return stripped.size() == text.size() ? text : stripped.toString();
}

std::optional<int> parse_int(QStringView text, IntOverflow overflow)
{
    const QStringView stripped = strip_white_space(text);
    if (stripped.isEmpty())
        return std::nullopt;

    // The common case, a few ASCII digits, needs none of the checks below.
    {
        // Nine digits at most keep the value within 999,999,999, so it cannot overflow an int. A
        // tenth digit or any other character sends the text to the full path below.
        const bool signed_ = stripped[0] == u'+' || stripped[0] == u'-';
        const qsizetype digits = stripped.size() - (signed_ ? 1 : 0);
        int value = 0;
        bool plain = digits > 0 && digits <= 9;
        for (qsizetype i = signed_ ? 1 : 0; plain && i < stripped.size(); ++i) {
            const char16_t c = stripped[i].unicode();
            plain = c >= u'0' && c <= u'9';
            value = value * 10 + (c - u'0');
        }
        if (plain)
            return stripped[0] == u'-' ? -value : value;
    }

    // Working in code points lets a decimal digit outside the Basic Multilingual Plane count as
    // one character.
    const QList<uint> code_points = stripped.toUcs4();
    qsizetype i = 0;
    bool negative = false;
    if (code_points[0] == '+' || code_points[0] == '-') {
        negative = code_points[0] == '-';
        ++i;
    }
    // A sign with no digits after it is not a number.
    if (i == code_points.size())
        throw_invalid_int(stripped.toString());

    // Accumulate negatively so the most negative int is still in range; past
    // it, only the form is checked further.
    qint64 value = 0;
    bool out_of_range = false;
    bool previous_was_digit = false;
    for (; i < code_points.size(); ++i) {
        const char32_t c = code_points[i];
        // An underscore needs a digit on each side, so "1_000" is accepted while "_1", "1_" and
        // "1__0" throw.
        if (c == '_') {
            const bool next_is_digit = i + 1 < code_points.size()
                && QChar::category(code_points[i + 1]) == QChar::Number_DecimalDigit;
            if (!previous_was_digit || !next_is_digit)
                throw_invalid_int(stripped.toString());
            previous_was_digit = false;
            continue;
        }
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            throw_invalid_int(stripped.toString());
        if (!out_of_range) {
            // For "-2147483648" the value reaches exactly the int minimum and stays in range. For
            // "2147483648" it reaches the same value, and negating it gives one past the maximum.
            // Accumulation stops once the value is past the minimum, so the 64-bit value cannot
            // overflow.
            value = value * 10 - QChar::digitValue(c);
            out_of_range = value < qint64(std::numeric_limits<int>::min());
        }
        previous_was_digit = true;
    }
    if (!negative)
        value = -value;
    out_of_range = out_of_range || value > std::numeric_limits<int>::max();
    if (out_of_range) {
        if (overflow == IntOverflow::reject)
            throw_invalid_int(stripped.toString());
        return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return int(value);
}

QString csv_cell(const CsvRow& row, const QString& title)
{
    // Scanning from the end means the last column with a repeated title wins.
    for (auto it = row.crbegin(); it != row.crend(); ++it) {
        if (it->first == title)
            return it->second;
    }
    return QString();
}

SessionRecord SessionRecord::from_phase_finished(const PhaseFinished& finished)
{
    const int minutes = finished.planned_minutes;
    return SessionRecord{
        finished.started_at.date().toString(QStringLiteral("yyyy-MM-dd")),
        minutes_for(finished.phase, Phase::focus, minutes),
        minutes_for(finished.phase, Phase::short_break, minutes),
        minutes_for(finished.phase, Phase::long_break, minutes),
        finished.started_at.toString(QLatin1String(DATE_TIME_FORMAT)),
        finished.finished_at.toString(QLatin1String(DATE_TIME_FORMAT)),
    };
}

CsvRow SessionRecord::to_csv_row() const
{
    const QString cells[] = {
        date, minutes_text(focus_minutes), minutes_text(short_break_minutes), minutes_text(long_break_minutes),
        start_time, end_time,
    };
    CsvRow row;
    // This relies on cells holding exactly as many entries as CSV_HEADER has titles.
    for (qsizetype i = 0; i < CSV_HEADER.size(); ++i)
        row.append({CSV_HEADER[i], cells[i]});
    return row;
}

SessionRecord SessionRecord::from_csv_row(const CsvRow& row)
{
    // A title missing from the row gives an empty cell, which becomes empty text or no minutes.
    QString cells[6];
    for (qsizetype k = 0; k < 6; ++k)
        cells[k] = csv_cell(row, CSV_HEADER[k]);
    const detail::RowFields fields = detail::read_row_fields([&cells](qsizetype k) { return QStringView(cells[k]); });
    // The views point into cells, so they are copied out with toString before cells goes out of
    // scope.
    return SessionRecord{fields.date.toString(),       fields.focus_minutes,        fields.short_break_minutes,
                         fields.long_break_minutes,    fields.start_time.toString(), fields.end_time.toString()};
}

}  // namespace mirvane_app
