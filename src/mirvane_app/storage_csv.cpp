#include "mirvane_app/storage_csv.h"

#include "mirvane_app/append_file.h"
#include "mirvane_app/csv_dialect.h"
#include "mirvane_app/file_io.h"
#include "mirvane_app/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcStorageCsv, "mirvane_app.storage_csv")

namespace mirvane_app {

namespace {

// Sorts newest first by `key`'s text in code-point order (the order of the
// UTF-8 bytes, which UTF-16 comparison would get wrong beyond U+FFFF); equal
// keys keep their order.
template <typename T, typename Key>
void sort_descending(QList<T>& items, Key key)
{
    std::vector<std::pair<QByteArray, T>> keyed;
    keyed.reserve(items.size());
    for (T& item : items)
        keyed.emplace_back(key(item).toUtf8(), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    items.clear();
    for (auto& entry : keyed)
        items.append(std::move(entry.second));
}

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
    if (!detail::exists_at(_path))
        return {};
    const QString text = detail::decode_utf8(detail::read_file(_path, std::nullopt), _path);
    const QList<QStringList> rows = detail::parse_csv(text);
    if (rows.isEmpty())
        return {};

    // The first row is the header, whatever it holds.
    const QStringList& titles = rows.first();
    QList<SessionRecord> records;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList& cells = rows[i];
        if (cells.isEmpty())
            continue;
        try {
            // Every title gets a cell, an empty one past the row's end, so a
            // title that occurs again beyond a short row still reads its
            // last occurrence rather than an earlier one.
            CsvRow row;
            for (qsizetype column = 0; column < titles.size(); ++column)
                row.append({titles[column], column < cells.size() ? cells[column] : QString()});
            const SessionRecord record = SessionRecord::from_csv_row(row);
            if (record.date.isEmpty() || record.start_time.isEmpty() || record.end_time.isEmpty())
                continue;
            records.append(record);
        } catch (...) {
            qCWarning(lcStorageCsv, "skipping unparsable CSV row");
        }
    }
    sort_descending(records, [](const SessionRecord& record) { return record.start_time; });
    return records;
}

QList<DailyStats> CsvStorage::aggregate_daily(const std::optional<QList<SessionRecord>>& records) const
{
    const QList<SessionRecord> taken = records ? *records : read_all();
    QList<DailyStats> days;
    QHash<QString, qsizetype> index;
    for (const SessionRecord& record : taken) {
        const int count = record.focus_minutes ? 1 : 0;
        const qint64 minutes = record.focus_minutes.value_or(0);
        const auto found = index.constFind(record.date);
        if (found == index.cend()) {
            index.insert(record.date, days.size());
            days.append(DailyStats{record.date, count, minutes});
        } else {
            DailyStats& day = days[*found];
            day.focus_count += count;
            day.focus_minutes += minutes;
        }
    }
    sort_descending(days, [](const DailyStats& day) { return day.date; });
    return days;
}

}  // namespace mirvane_app
