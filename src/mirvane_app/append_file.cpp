#include "mirvane_app/append_file.h"

#include "mirvane_app/file_io.h"

#include <optional>
#include <utility>

namespace mirvane_app::detail {

namespace {

AppendOpener g_opener_for_testing;

std::unique_ptr<platform::AppendFile> open_for_append(const QString& path)
{
    return g_opener_for_testing ? g_opener_for_testing(path) : platform::open_for_append(path);
}

// The file's end as it stands: its size and last byte.
FileEnd end_of(platform::AppendFile& file, const QString& path)
{
    FileEnd end;
    platform::FileFailure failure = file.size(end.size);
    if (!failure && end.size > 0)
        failure = file.byte_at(end.size - 1, end.last_byte);
    if (failure)
        throw_file_error("cannot read", path, *failure);
    return end;
}

// How much of the row a failed append may have left in the file, of
// `size` bytes of which `written` went in.
QString row_part(qint64 written, qint64 size)
{
    return written == size ? QStringLiteral("the row") : QStringLiteral("part of the row");
}

// Takes back the `written` bytes this append put after `end`, then throws
// the write's `failure`. Left in place, a cut-off row would become a row of
// its own once the next append mends its line end: a wrong end time, and
// minutes counted in the day's totals.
[[noreturn]] void take_back(platform::AppendFile& file, const QString& path, const FileEnd& end, qint64 written,
                            qint64 size, const QString& failure)
{
    if (written == 0)
        throw_file_error("cannot write", path, failure);
    // Without the lock another copy may have appended its own row after
    // ours; cutting back to the old size would take that row too.
    qint64 now = 0;
    if (!file.locked() || file.size(now).has_value() || now != end.size + written)
        throw_file_error("cannot write", path,
                         failure + QStringLiteral("; ") + row_part(written, size)
                             + QStringLiteral(" may remain in the file"));
    if (const platform::FileFailure refused = file.cut_back(end.size))
        throw_file_error("cannot write", path,
                         failure + QStringLiteral("; ") + row_part(written, size)
                             + QStringLiteral(" was left in the file, as it could not be cut back: ") + *refused);
    throw_file_error("cannot write", path, failure);
}

}  // namespace

void append_to_file(const QString& path, const std::function<QByteArray(const FileEnd&)>& bytes_for)
{
    const std::unique_ptr<platform::AppendFile> file = open_for_append(path);
    const FileEnd end = end_of(*file, path);
    const QByteArray bytes = bytes_for(end);
    if (bytes.isEmpty())
        return;
    const platform::WriteResult write = file->write_at_end(bytes);
    if (write.failure)
        take_back(*file, path, end, write.written, bytes.size(), *write.failure);
    // Still under the lock, so a row the disk refuses can be taken back.
    if (const platform::FileFailure failure = file->sync())
        take_back(*file, path, end, write.written, bytes.size(), *failure);
    if (const platform::FileFailure failure = file->close())
        throw_file_error("cannot write", path, *failure + QStringLiteral("; the row may remain in the file"));
}

void set_append_opener_for_testing(AppendOpener opener)
{
    g_opener_for_testing = std::move(opener);
}

}  // namespace mirvane_app::detail
