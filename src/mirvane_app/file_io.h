#pragma once

#include "mirvane_app/platform/files.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <filesystem>
#include <optional>
#include <stdexcept>

// File steps shared by the modules that read and write the program's files.
// Every failure throws an exception whose text carries the path and the
// system's reason.
namespace mirvane_app::detail {

// Throws std::runtime_error "<action> <path>: <reason>".
[[noreturn]] void throw_file_error(const char* action, const QString& path, const QString& reason);

using platform::native_path;
using platform::path_text;

// What is at `path`, links followed; none when nothing is there: a missing
// entry or folder on the way, a path running through a file, a dangling link,
// a loop of links, a bad descriptor, or a NUL in the path (which no file name
// holds, and where the system would stop reading it). Any other failure of
// the test (a folder on the way that may not be searched, say) throws.
std::optional<std::filesystem::file_status> status_at(const std::filesystem::path& path);

// Whether anything is at `path`, by status_at.
bool exists_at(const QString& path);

// The folder that holds `path`'s last component: "." for a bare name.
QString parent_dir(const QString& path);

// Creates `folder` with every missing parent; an existing folder is fine,
// anything else in its place is an error.
void make_dirs(const std::filesystem::path& folder);
void make_dirs(const QString& folder);

// The most a small file the user can put in place (config.json,
// settings.ini, a catalog) may weigh; none of them needs a fraction of it.
constexpr qint64 SMALL_FILE_LIMIT = 1024 * 1024;

// A file that is there and could be opened, but is no file the program
// reads: a named pipe, a device, a socket, or a file past its size limit.
// Its text is "<action> <path>: <reason>" like any other file error.
class FileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws FileRefused "<action> <path>: <reason>".
[[noreturn]] void throw_file_refused(const char* action, const QString& path, const QString& reason);

using platform::open_regular_file;

// The whole content of the regular file at `path`, through open_regular_file;
// a file larger than `limit` bytes (none: no limit) is refused as unreadable,
// with FileRefused.
QByteArray read_file(const QString& path, std::optional<qint64> limit = SMALL_FILE_LIMIT);

// Strict UTF-8: one invalid byte, or a sequence cut off at the end, fails
// the whole text (none). A leading byte-order mark is kept as U+FEFF, since
// none of the program's formats allows one.
std::optional<QString> strict_utf8(const QByteArray& bytes);

// strict_utf8 for the file at `path`; invalid text throws.
QString decode_utf8(const QByteArray& bytes, const QString& path);

// Replaces the whole content of the file at `path` (a link there is followed
// to the file it leads to) through a temporary file beside it, hidden and
// named after it with the program's own mark, that is written, put on the
// disk and moved over it, so a crash or a full disk leaves the old
// content or the new one. The file keeps its permissions; a new one gets
// those of any new file. A file that may not be written is not replaced.
// Once it has succeeded, the program's own temporary files for the same file
// that are too old to belong to a save still under way (a save killed
// part-way left them) are removed.
void save_whole_file(const QString& path, const QByteArray& bytes);

// Brings a new file with `bytes` into being at `path`: written to a temporary
// file beside it and renamed into place only when complete, never over
// something that exists. A symbolic link at `path` that leads nowhere is
// followed: the file comes into being where it points, as opening the path
// for writing would create it. Returns false when something already exists at
// `path` (it is left alone); throws on any other failure, leaving no
// temporary file behind. The file gets the permissions of any new file,
// 0666 less the umask. Once it is in place, old temporaries are removed as
// after save_whole_file.
bool create_whole_file(const QString& path, const QByteArray& bytes);

}  // namespace mirvane_app::detail
