#include "mirvane_app/storage_csv.h"

#include "mirvane_app/append_file.h"
#include "mirvane_app/csv_dialect.h"
#include "mirvane_app/file_io.h"
#include "mirvane_app/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcStorageCsv, "mirvane_app.storage_csv")

namespace mirvane_app {

namespace {

using detail::CsvCells;
using detail::CsvReader;
using detail::RowFields;

// Orders texts by code point, as their UTF-8 bytes would: UTF-16 order
// alone puts U+E000..U+FFFF after the characters beyond U+FFFF.
int compare_code_points(QStringView a, QStringView b)
{
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < common && pa[i] == pb[i])
        ++i;
    if (i == common)
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    const auto rank = [](char16_t unit) -> int {
        if (unit >= 0xD800 && unit < 0xE000)
            return unit + 0x2000;
        return unit >= 0xE000 ? unit - 0x800 : unit;
    };
    return rank(pa[i]) - rank(pb[i]);
}

// How a sequence of keys runs, followed as the sequence is built, so that a
// big list needs no second pass to find out.
class KeyOrder {
public:
    void next(QStringView key)
    {
        if (_count++ > 0) {
            const int order = compare_code_points(_previous, key);
            _ascending = _ascending && order <= 0;
            _descending = _descending && order >= 0;
            _ties = _ties || order == 0;
        }
        _previous = key;
    }

    bool ascending() const { return _ascending; }
    bool descending() const { return _descending; }
    bool ties() const { return _ties; }

private:
    qsizetype _count = 0;
    QStringView _previous;  // its text lives in the list, which never frees it meanwhile
    bool _ascending = true;
    bool _descending = true;
    bool _ties = false;
};

// Puts `items`, whose keys run as `order` says, newest first by `key`, equal
// keys in their given order. A history the program wrote is oldest first and
// needs only turning round; anything else is sorted.
template <typename T, typename Key>
void order_newest_first(QList<T>& items, Key key, const KeyOrder& order)
{
    if (order.descending())
        return;
    if (order.ascending()) {
        std::reverse(items.begin(), items.end());
        // Turning round also turned equal keys round: put them back in order.
        for (auto run = items.begin(); order.ties() && run != items.end();) {
            auto next = run + 1;
            while (next != items.end() && compare_code_points(key(*run), key(*next)) == 0)
                ++next;
            std::reverse(run, next);
            run = next;
        }
        return;
    }
    std::stable_sort(items.begin(), items.end(),
                     [&key](const T& a, const T& b) { return compare_code_points(key(a), key(b)) > 0; });
}

template <typename T, typename Key>
void order_newest_first(QList<T>& items, Key key)
{
    KeyOrder order;
    for (const T& item : items)
        order.next(key(item));
    order_newest_first(items, key, order);
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the next
// piece completes.
qsizetype incomplete_utf8_tail(const char* bytes, qsizetype size)
{
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const uchar c = uchar(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Decodes the file at `path` as strict UTF-8 piece by piece into `reader`:
// no more of the file is held at once than one piece.
void read_csv_file(const QString& path, CsvReader& reader)
{
    QFile file(path);
    detail::open_regular_file(file);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QByteArray piece(detail::HISTORY_READ_PIECE + 3, Qt::Uninitialized);
    qsizetype carried = 0;
    for (;;) {
        const qint64 got = file.read(piece.data() + carried, detail::HISTORY_READ_PIECE);
        if (got < 0)
            detail::throw_file_error("cannot read", path, file.errorString());
        if (got == 0)
            break;
        const qsizetype size = carried + qsizetype(got);
        const qsizetype tail = incomplete_utf8_tail(piece.constData(), size);
        if (tail > 0 && file.atEnd()) {
            // Cut off by the end of the file: as with a bad byte, no row of
            // the piece reaches a reader.
            carried = tail;
            break;
        }
        const QByteArrayView whole(piece.constData(), size - tail);
        reader.feed_in_place(decoder.requiredSpace(whole.size()), [&](QChar* out) {
            QChar* end = decoder.appendToBuffer(out, whole);
            // A piece that does not decode is never scanned: none of its
            // rows, replacement characters and all, reaches a reader of a
            // file that is refused anyway.
            return decoder.hasError() ? out : end;
        });
        if (decoder.hasError())
            break;
        std::memmove(piece.data(), piece.constData() + size - tail, size_t(tail));
        carried = tail;
    }
    // A sequence cut off by the end of the file is as invalid as a bad byte.
    if (decoder.hasError() || carried > 0)
        detail::throw_file_error("cannot decode", path, QStringLiteral("not valid UTF-8"));
    reader.finish();
}

// Reads the history file row by row and hands `on_row` each row that makes a
// record, in file order. The header's titles are resolved to columns once;
// a row without date, start or end time is dropped, and a row whose minutes
// do not read as integers is dropped with a warning, given once the whole
// file has been read. A missing file has no rows.
template <typename OnRow>
void for_each_row(const QString& path, OnRow&& on_row)
{
    if (!detail::exists_at(path))
        return;
    constexpr qsizetype FIELDS = 6;
    // Of a title that occurs twice, the later column; -1 when none holds it.
    std::array<qsizetype, FIELDS> columns;
    columns.fill(-1);
    bool header_seen = false;
    std::array<QString, FIELDS> scratch;
    qsizetype unparsable = 0;

    CsvReader reader([&](const CsvCells& cells) {
        if (!header_seen) {
            header_seen = true;
            QString title_scratch;
            for (qsizetype i = 0; i < cells.size(); ++i) {
                const QStringView title = cells.cell(i, title_scratch);
                for (qsizetype k = 0; k < FIELDS; ++k) {
                    if (title == CSV_HEADER[k])
                        columns[size_t(k)] = i;
                }
            }
            return;
        }
        if (cells.isEmpty())
            return;
        const auto cell = [&](qsizetype k) -> QStringView {
            const qsizetype column = columns[size_t(k)];
            return column >= 0 && column < cells.size() ? cells.cell(column, scratch[size_t(k)]) : QStringView();
        };
        RowFields row;
        try {
            row = detail::read_row_fields(cell);
        } catch (const std::invalid_argument&) {
            ++unparsable;
            return;
        }
        if (row.date.isEmpty() || row.start_time.isEmpty() || row.end_time.isEmpty())
            return;
        on_row(row);
    });
    read_csv_file(path, reader);
    // Held back until now: a file refused for a bad byte further on reports
    // that alone, not rows of a read that counts for nothing.
    for (qsizetype i = 0; i < unparsable; ++i)
        qCWarning(lcStorageCsv, "skipping unparsable CSV row");
}

// Builds the records of the rows it is given. Rows of one day follow one
// another, so a day's date text is kept once and shared by its records.
class RecordCollector {
public:
    void add(const RowFields& row)
    {
        if (row.date != _last_date)
            _last_date = row.date.toString();
        _records.append(SessionRecord{_last_date, row.focus_minutes, row.short_break_minutes, row.long_break_minutes,
                                      row.start_time.toString(), row.end_time.toString()});
        _order.next(_records.last().start_time);
    }

    QList<SessionRecord> take_newest_first()
    {
        order_newest_first(
            _records, [](const SessionRecord& record) { return QStringView(record.start_time); }, _order);
        return std::move(_records);
    }

private:
    QList<SessionRecord> _records;
    QString _last_date;
    KeyOrder _order;
};

// Sums focus periods per date text.
class DayTotals {
public:
    void add(const QString& date, const std::optional<int>& focus_minutes)
    {
        // Records of one day mostly come together: look at the last day first.
        if (_days.isEmpty() || _days.last().date != date) {
            const auto found = _index.constFind(date);
            if (found == _index.cend()) {
                _index.insert(date, _days.size());
                _days.append(DailyStats{date, 0, 0});
            } else if (*found != _days.size() - 1) {
                // Kept last, so the next record of that day finds it at once.
                std::swap(_days[*found], _days.last());
                _index[_days[*found].date] = *found;
                _index[date] = _days.size() - 1;
            }
        }
        DailyStats& day = _days.last();
        if (focus_minutes) {
            day.focus_count += 1;
            day.focus_minutes += *focus_minutes;
        }
    }

    QList<DailyStats> take_newest_first()
    {
        order_newest_first(_days, [](const DailyStats& day) { return QStringView(day.date); });
        return std::move(_days);
    }

private:
    QList<DailyStats> _days;
    QHash<QString, qsizetype> _index;
};

QStringList cells_of(const SessionRecord& record)
{
    QStringList cells;
    const CsvRow row = record.to_csv_row();
    for (const QString& title : CSV_HEADER)
        cells.append(csv_cell(row, title));
    return cells;
}

}  // namespace

CsvStorage::CsvStorage(const std::optional<QString>& csv_path)
    : _path(csv_path ? *csv_path : default_history_path())
{
}

void CsvStorage::_migrate_legacy_if_needed() const
{
    // The store's own file is checked first: once it exists, nothing about
    // the legacy folder (even one that cannot be looked at) may stop a row.
    if (detail::exists_at(_path))
        return;
    const QString legacy = legacy_history_path();
    if (!detail::exists_at(legacy))
        return;
    detail::make_dirs(detail::parent_dir(_path));
    try {
        // Written aside and renamed into place, so a failed copy leaves no
        // partial file that would then never get its header row.
        detail::create_whole_file(_path, detail::read_file(legacy, std::nullopt));
    } catch (...) {
        qCWarning(lcStorageCsv, "failed to migrate legacy history from %s to %s", qUtf8Printable(legacy),
                  qUtf8Printable(_path));
    }
}

void CsvStorage::ensure_ready() const
{
    _migrate_legacy_if_needed();
    detail::make_dirs(detail::parent_dir(_path));
    const QByteArray header = detail::format_csv_row(CSV_HEADER).toUtf8();
    if (!detail::exists_at(_path)) {
        detail::create_whole_file(_path, header);
        return;
    }
    // An empty file would make the first appended row the header, hiding
    // every row for good; anything in the file is left as it is.
    // Looked at again under the lock: two copies must not both write it.
    if (const QFileInfo info(_path); info.isFile() && info.size() == 0)
        detail::append_to_file(_path, [&header](const detail::FileEnd& end) {
            return end.size == 0 ? header : QByteArray();
        });
}

void CsvStorage::append(const SessionRecord& record) const
{
    ensure_ready();
    const QByteArray line = detail::format_csv_row(cells_of(record)).toUtf8();
    // One write per row, so rows of two running copies never interleave; the
    // look at the file's end is locked with it, or another copy's row could
    // land in between.
    detail::append_to_file(_path, [&line](const detail::FileEnd& end) {
        // A last row cut off without its line end would swallow this one.
        const bool cut_off = end.size > 0 && end.last_byte != '\n' && end.last_byte != '\r';
        return cut_off ? "\r\n" + line : line;
    });
}

QList<SessionRecord> CsvStorage::read_all() const
{
    RecordCollector records;
    for_each_row(_path, [&](const RowFields& row) { records.add(row); });
    return records.take_newest_first();
}

QList<SessionRecord> CsvStorage::read_matching(const std::function<bool(QStringView date)>& keep) const
{
    RecordCollector records;
    for_each_row(_path, [&](const RowFields& row) {
        if (keep(row.date))
            records.add(row);
    });
    // Filtering and a stable sort may come in either order: the kept records
    // end up exactly as they stand in read_all().
    return records.take_newest_first();
}

QList<DailyStats> CsvStorage::aggregate_daily(const std::optional<QList<SessionRecord>>& records) const
{
    DayTotals days;
    if (records) {
        for (const SessionRecord& record : *records)
            days.add(record.date, record.focus_minutes);
    } else {
        // The totals need no record kept: the order of the rows changes no sum.
        QString date;
        for_each_row(_path, [&](const RowFields& row) {
            if (row.date != date)
                date = row.date.toString();
            days.add(date, row.focus_minutes);
        });
    }
    return days.take_newest_first();
}

}  // namespace mirvane_app
