#pragma once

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

// The system's form of the path text.
std::filesystem::path native_path(const QString& path);

// The path text of a system path, with "/" between its components.
QString path_text(const std::filesystem::path& path);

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

// Opens `file` (its name set) for reading. Opening never blocks, so a named
// pipe cannot stall the program, and anything but a regular file is refused
// with FileRefused: reading /dev/zero would never end. A folder cannot be
// opened as a file, as on systems that refuse to open one at all. Throws
// "cannot open <path>: <reason>" on failure.
void open_regular_file(QFile& file);

#ifdef Q_OS_UNIX
// open_regular_file's check for a reader that works with the descriptor
// itself, which it then owns: the kind of file is taken from the opened
// descriptor, so nothing can take the file's place between check and read.
int open_regular_descriptor(const std::filesystem::path& path);
#endif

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

// Replaces the file's whole content through a temporary file renamed over
// it, so a crash or a full disk leaves the old content or the new one. Once
// it has succeeded, the temporary files that saves of the same file killed
// part-way left beside it are removed.
void save_whole_file(const QString& path, const QByteArray& bytes);

// Brings a new file with `bytes` into being at `path`: written to a temporary
// file beside it and renamed into place only when complete, never over
// something that exists. A symbolic link at `path` that leads nowhere is
// followed: the file comes into being where it points, as opening the path
// for writing would create it. Returns false when something already exists at
// `path` (it is left alone); throws on any other failure, leaving no
// temporary file behind. The file gets the permissions of any new file,
// 0666 less the umask. Once it is in place, the temporary files that
// creations of the same file killed part-way left beside it are removed.
bool create_whole_file(const QString& path, const QByteArray& bytes);

}  // namespace mirvane_app::detail
