#pragma once

#include "mirvane_app/models.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace mirvane_app {

// Focus periods of one day.
struct DailyStats {
    QString date;
    int focus_count;
    qint64 focus_minutes;

    bool operator==(const DailyStats&) const = default;
};

// The history of finished phases in one CSV file. Holds nothing but the
// path: every operation goes to the file afresh, and no file stays open.
class CsvStorage {
public:
    // Without a path, the default history location, computed once here.
    explicit CsvStorage(const std::optional<QString>& csv_path = std::nullopt);

    QString path() const { return _path; }

    // Makes the file present: the legacy copy, or a new file with the header row.
    void ensure_ready() const;
    void append(const SessionRecord& record) const;
    // Newest start first; a missing file gives an empty list and creates nothing.
    QList<SessionRecord> read_all() const;
    // The records of read_all() whose date text `keep` accepts, in the same
    // order. The others are dropped as they are read, so a big history costs
    // only the memory of what is kept.
    QList<SessionRecord> read_matching(const std::function<bool(QStringView date)>& keep) const;
    // Newest day first; without records, those of read_all().
    QList<DailyStats> aggregate_daily(const std::optional<QList<SessionRecord>>& records = std::nullopt) const;

    void _migrate_legacy_if_needed() const;

private:
    QString _path;
};

namespace detail {
// How much of the history file is read and decoded at a time.
constexpr qint64 HISTORY_READ_PIECE = 256 * 1024;
}  // namespace detail

}  // namespace mirvane_app
