#pragma once

#include "mirvane_app/platform/files.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Appending to a file that other running copies of the program append to as
// well, so that a row counts as written only once the system holds it for
// good, and a failed one takes back no more than its own bytes.
namespace mirvane_app::detail {

using platform::FileEnd;

// Appends to the existing regular file at `path` what `bytes_for` gives for
// the file's end as it stands (nothing, when it gives no bytes), with one
// write, and puts it on the disk. Every copy of the program holds an
// exclusive lock on the file from the look at its end until the bytes are
// on the disk, so no other append can come between them. Throws
// "<action> <path>: <the system's reason>" on any failure; `bytes_for`'s own
// errors pass through, nothing written.
//
// When the write or the step to the disk fails, the bytes this append wrote
// are cut back, but only where that is certain to take nothing else: the
// lock is held and the file is exactly as long as before plus those bytes.
// Otherwise, or when the cut itself is refused, the error says what of the
// row may be left in the file. A failed close reports the row as not
// written: some file systems only tell there that they could not store it.
void append_to_file(const QString& path, const std::function<QByteArray(const FileEnd&)>& bytes_for);

// Opens the files append_to_file appends to; none restores the system's
// own. Tests put in files that fail at a chosen step.
using AppendOpener = std::function<std::unique_ptr<platform::AppendFile>(const QString& path)>;
void set_append_opener_for_testing(AppendOpener opener);

}  // namespace mirvane_app::detail
