#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <optional>

// The file steps that each system does its own way: how a path is spelled,
// how a file is opened without blocking, made durable, moved over another,
// locked for an append, and where the user database keeps a home folder.
// One source per system builds it (files_posix.cpp, files_windows.cpp); the
// file code above it reads the same everywhere.
//
// Failures throw "<action> <path>: <the system's reason>" like every other
// file error of the program, unless a step says it returns its failure.
namespace mirvane_app::platform {

// The system's reason when a step failed; none when it succeeded.
using FileFailure = std::optional<QString>;

// The system's form of the path text.
std::filesystem::path native_path(const QString& path);

// The path text of a system path, with "/" between its components.
QString path_text(const std::filesystem::path& path);

// Opens `file` (its name set) for reading, never blocking, so a named pipe
// cannot stall the program; anything but a regular file is refused with
// detail::FileRefused, and a folder cannot be opened at all.
void open_regular_file(QFile& file);

// Forces what was written to the open `file` onto the disk. A file system
// that cannot do that at all is taken at its word.
FileFailure sync_to_disk(QFileDevice& file);

// Moves the closed file `from` over `to` in one step: `to` then holds either
// its old content or the new one, never neither.
FileFailure replace_file(const QString& from, const QString& to);

// Moves the closed file `from` to `to` only where nothing is at `to`; the
// check and the move are one step wherever the file system allows it.
FileFailure move_to_new_name(const QString& from, const QString& to);

// Copies a regular file's content over `dst`, then its times and
// permission bits. Anything but a regular file is refused, so a named pipe
// or a device cannot stall the copy or fill the disk.
void copy_file_contents(const std::filesystem::path& src, const std::filesystem::path& dst);
void copy_file_metadata(const std::filesystem::path& src, const std::filesystem::path& dst);

// The user database's home folder for the user `name`, or for the running
// user when none is given.
QString user_database_home(const std::optional<QString>& name);

// What a file holds at its end, just before bytes go there.
struct FileEnd {
    qint64 size = 0;
    char last_byte = 0;  // 0 in an empty file
};

// What one write put into the file: how many bytes, and the reason it
// stopped short.
struct WriteResult {
    qint64 written = 0;
    FileFailure failure;
};

// An existing regular file opened for one append, locked against every
// other copy of the program where the file system has locks.
class AppendFile {
public:
    virtual ~AppendFile() = default;

    // Whether this copy holds the lock: no other append can come between
    // its look at the file's end and its write.
    virtual bool locked() const = 0;

    // The file's size as it stands, in `size`.
    virtual FileFailure size(qint64& size) = 0;

    // The byte at `offset`, in `byte`.
    virtual FileFailure byte_at(qint64 offset, char& byte) = 0;

    // Writes `bytes` at the file's end, whatever its size by then.
    virtual WriteResult write_at_end(const QByteArray& bytes) = 0;

    // Makes what was written durable.
    virtual FileFailure sync() = 0;

    // Cuts the file back to `size` bytes.
    virtual FileFailure cut_back(qint64 size) = 0;

    // Releases the lock and closes the file; the failure of the close,
    // which is where some file systems report a write they could not store.
    virtual FileFailure close() = 0;
};

// Opens the existing regular file at `path` for appending and takes its
// lock, waiting for it; a file system without locks gives the file
// unlocked. Throws "cannot open" or "cannot lock" on failure.
std::unique_ptr<AppendFile> open_for_append(const QString& path);

}  // namespace mirvane_app::platform
