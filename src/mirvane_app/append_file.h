#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// Appending to a file that other running copies of the program append to as
// well. The only place that knows how each system locks a file and writes at
// its end.
namespace mirvane_app::detail {

// What a file holds at its end, just before bytes go there.
struct FileEnd {
    qint64 size = 0;
    char last_byte = 0;  // 0 in an empty file
};

// Appends to the existing regular file at `path` what `bytes_for` gives for
// the file's end as it stands (nothing, when it gives no bytes), with one
// write. Every copy of the program holds an exclusive lock on the file from
// the look at its end to the end of the write, so no other append can come
// between them. A write that fails part-way is cut back, so the file keeps
// exactly the bytes it had. Throws "<action> <path>: <the system's reason>"
// on any failure; `bytes_for`'s own errors pass through, nothing written.
void append_to_file(const QString& path, const std::function<QByteArray(const FileEnd&)>& bytes_for);

}  // namespace mirvane_app::detail
