#include "mirvane_app/file_io.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace mirvane_app::detail {

namespace fs = std::filesystem;

namespace {

// A program's temporary file this much older than the file just written
// beside it belongs to no write still under way: a write of the program's
// takes moments, and each of its writes refreshes the time. Both times come
// from the clock of the file system that holds them, so a machine whose
// clock differs from a network disk's cannot make a live one look old;
// minutes leave room for the slowest such disk.
constexpr std::chrono::minutes LEFTOVER_AGE{15};

// Where a new file at `path` lands: symbolic links there, dangling ones
// included, are followed to the entry they finally name.
QString creation_target(const QString& path)
{
    fs::path current = native_path(path);
    // As many links as the system itself follows before it gives up.
    for (int links = 0; links < 40; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            return path_text(current);
        const fs::path next = fs::read_symlink(current, error);
        if (error)
            throw fs::filesystem_error("cannot read link", current, error);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw fs::filesystem_error("cannot follow links", native_path(path),
                               std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::string file_error_text(const char* action, const QString& path, const QString& reason)
{
    return std::string(action) + " " + path.toStdString() + ": " + reason.toStdString();
}

// The program's temporary files are written beside the file they become,
// named with a leading dot, that file's name, this mark and six random
// letters or digits: a name no person gives a file, so that a clean-up can
// tell them from anything else in the folder.
constexpr char TEMPORARY_MARK[] = ".mirvane-tmp-";
constexpr qsizetype RANDOM_CHARACTERS = 6;

// The names of the temporary files for `target` begin with this.
QString temporary_prefix(const QString& target)
{
    return QLatin1Char('.') + QFileInfo(target).fileName() + QLatin1String(TEMPORARY_MARK);
}

// Makes a new temporary file for `target` and opens `file` on it for
// writing; the system's reason when that fails. It is made as any new file
// is, so it gets what the umask or the folder's default access rules give
// a new file, where QTemporaryFile would keep it private to its owner.
platform::FileFailure open_temporary(QFile& file, const QString& target)
{
    static constexpr char CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QString prefix = parent_dir(target) + QLatin1Char('/') + temporary_prefix(target);
    // Another name is drawn only while the drawn one is taken.
    for (int attempt = 0;; ++attempt) {
        QString name = prefix;
        for (qsizetype i = 0; i < RANDOM_CHARACTERS; ++i)
            name += QLatin1Char(CHARACTERS[QRandomGenerator::global()->bounded(int(sizeof CHARACTERS) - 1)]);
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return std::nullopt;
        std::error_code error;
        if (attempt == 100 || !fs::exists(fs::symlink_status(native_path(name), error)))
            return file.errorString();
    }
}

// Whether `name` is that of a temporary file open_temporary made, its
// names beginning with `prefix`.
bool is_temporary_name(const QString& name, const QString& prefix)
{
    if (name.size() != prefix.size() + RANDOM_CHARACTERS || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') && !(c >= u'0' && c <= u'9'))
            return false;
    }
    return true;
}

// Once `target` has been written, removes the temporary files that writes of
// it killed part-way left in its folder: regular files of the temporaries'
// naming that are old by the clock of the file system that holds them. A
// young one may be another running copy's save under way, and a folder, a
// link or a file of any other name is no temporary of the program's.
// Nothing here may fail the write, which has succeeded by now.
void remove_leftover_temporaries(const QString& target) noexcept
{
    try {
        const QDateTime written = QFileInfo(target).lastModified();
        if (!written.isValid())
            return;
        const QDateTime old = written.addSecs(-std::chrono::seconds(LEFTOVER_AGE).count());
        const QString prefix = temporary_prefix(target);
        QDirIterator entries(parent_dir(target), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            if (!is_temporary_name(entries.fileName(), prefix))
                continue;
            std::error_code error;
            const QFileInfo info(entry);
            if (fs::is_regular_file(fs::symlink_status(native_path(entry), error)) && !error
                && info.lastModified() <= old)
                QFile::remove(entry);
        }
    } catch (...) {
        // The leftovers wait for the next write.
    }
}

// Writes `bytes` to the new temporary `file`, puts them on the disk and
// closes it, before it takes its final name: renamed first, a power loss
// could leave the name on an empty file.
platform::FileFailure write_durably(QFile& file, const QByteArray& bytes)
{
    platform::FileFailure failure;
    if (file.write(bytes) != bytes.size() || !file.flush())
        failure = file.errorString();
    else
        failure = platform::sync_to_disk(file);
    file.close();
    if (!failure && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    return failure;
}

}  // namespace

void throw_file_error(const char* action, const QString& path, const QString& reason)
{
    throw std::runtime_error(file_error_text(action, path, reason));
}

void throw_file_refused(const char* action, const QString& path, const QString& reason)
{
    throw FileRefused(file_error_text(action, path, reason));
}

std::optional<fs::file_status> status_at(const fs::path& path)
{
    if (path.native().find(fs::path::value_type()) != fs::path::string_type::npos)
        return std::nullopt;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found || error == std::errc::no_such_file_or_directory
        || error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels
        || error == std::errc::bad_file_descriptor)
        return std::nullopt;
    if (error)
        throw fs::filesystem_error("cannot inspect", path, error);
    return status;
}

bool exists_at(const QString& path)
{
    return status_at(native_path(path)).has_value();
}

QString parent_dir(const QString& path)
{
    return QFileInfo(path).path();
}

void make_dirs(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw fs::filesystem_error("cannot create folder", folder, error);
    // Not every library reports an entry of another kind in the way.
    const std::optional<fs::file_status> status = status_at(folder);
    if (!status || !fs::is_directory(*status))
        throw fs::filesystem_error("cannot create folder", folder, std::make_error_code(std::errc::file_exists));
}

void make_dirs(const QString& folder)
{
    make_dirs(native_path(folder));
}

QByteArray read_file(const QString& path, std::optional<qint64> limit)
{
    QFile file(path);
    open_regular_file(file);
    // One byte past the limit tells a file that is too big from one that
    // just fits, whatever its size said when it was opened.
    const QByteArray bytes = limit ? file.read(*limit + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw_file_error("cannot read", path, file.errorString());
    if (limit && bytes.size() > *limit)
        throw_file_refused("cannot read", path, QStringLiteral("larger than %1 bytes").arg(*limit));
    return bytes;
}

std::optional<QString> strict_utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless
                                                       | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString decode_utf8(const QByteArray& bytes, const QString& path)
{
    std::optional<QString> text = strict_utf8(bytes);
    if (!text)
        throw_file_error("cannot decode", path, QStringLiteral("not valid UTF-8"));
    return *std::move(text);
}

void save_whole_file(const QString& path, const QByteArray& bytes)
{
    // Refused before any temporary is made: a file the user made read-only
    // keeps its content, and a folder is no file to replace.
    const QFileInfo given(path);
    if (given.exists() && !given.isWritable())
        throw_file_error("cannot open", path, QStringLiteral("Existing file %1 is not writable").arg(path));
    if (given.isDir())
        throw_file_error("cannot open", path, QStringLiteral("Filename refers to a directory"));
    // The file a link leads to is replaced; the link stays a link.
    const QString target = creation_target(path);
    QFile file;
    if (const platform::FileFailure failure = open_temporary(file, target))
        throw_file_error("cannot open", path, *failure);
    const QString temporary = file.fileName();
    // The saved file keeps the permissions it had.
    if (const QFileInfo existing(target); existing.isFile())
        file.setPermissions(existing.permissions());
    platform::FileFailure failure = write_durably(file, bytes);
    if (!failure)
        failure = platform::replace_file(temporary, target);
    if (failure) {
        QFile::remove(temporary);
        throw_file_error("cannot write", path, *failure);
    }
    remove_leftover_temporaries(target);
}

bool create_whole_file(const QString& path, const QByteArray& bytes)
{
    // Renaming onto a dangling link would fail: the link itself is in the way.
    const QString target = creation_target(path);
    QFile file;
    if (const platform::FileFailure failure = open_temporary(file, target))
        throw_file_error("cannot create a temporary file for", path, *failure);
    const QString temporary = file.fileName();
    if (const platform::FileFailure failure = write_durably(file, bytes)) {
        QFile::remove(temporary);
        throw_file_error("cannot write", path, *failure);
    }
    if (const platform::FileFailure failure = platform::move_to_new_name(temporary, target)) {
        QFile::remove(temporary);
        if (exists_at(path))
            return false;
        throw_file_error("cannot rename into place", path, *failure);
    }
    remove_leftover_temporaries(target);
    return true;
}

}  // namespace mirvane_app::detail
