#include "mirvane_app/file_io.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirvane_app::detail {

namespace fs = std::filesystem;

namespace {

#ifdef Q_OS_UNIX
// The process's file mode creation mask. Linux tells it; elsewhere it can
// only be read by setting another, so the old one is put back at once.
mode_t creation_mask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return mode_t(mask);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
#endif

// Forces what was written to the open file `fd` onto the disk; the system's
// reason when that fails.
std::optional<QString> sync_failure(int fd)
{
#ifdef Q_OS_WIN
    if (::_commit(fd) == 0)
        return std::nullopt;
#else
    if (::fsync(fd) == 0)
        return std::nullopt;
#endif
    return QString::fromLocal8Bit(std::strerror(errno));
}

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

// Whether `name` is what QTemporaryFile makes of the template `prefix`
// followed by "XXXXXX": it puts six random ASCII letters in their place.
// Six letters that read as a word in one case ("backup", "BACKUP",
// "Backup") are taken for a name a person gave a copy and left alone: a
// leftover now and then is better kept than someone's file lost.
bool is_leftover_name(const QString& name, const QString& prefix)
{
    constexpr qsizetype RANDOM_LETTERS = 6;
    if (name.size() != prefix.size() + RANDOM_LETTERS || !name.startsWith(prefix))
        return false;
    int upper = 0;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= u'A' && c <= u'Z')
            ++upper;
        else if (c < u'a' || c > u'z')
            return false;
    }
    const bool capitalised = upper == 1 && name[prefix.size()].isUpper();
    return upper != 0 && upper != RANDOM_LETTERS && !capitalised;
}

// Once a save of `target` has succeeded, removes what earlier saves of it,
// killed part-way, left in its folder: regular files named `prefix` and six
// random letters. A folder, a link or anything else of such a name stays.
// The file is saved by now, so nothing here may fail the save.
void remove_leftover_temporaries(const QString& target, const QString& prefix)
{
    QDirIterator entries(parent_dir(target), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        if (!is_leftover_name(entries.fileName(), prefix))
            continue;
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(native_path(entry), error)) && !error)
            QFile::remove(entry);
    }
}

}  // namespace

void throw_file_error(const char* action, const QString& path, const QString& reason)
{
    throw std::runtime_error(file_error_text(action, path, reason));
}

fs::path native_path(const QString& path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString path_text(const fs::path& path)
{
#ifdef Q_OS_WIN
    // The system hands back backslashes; the program's paths use "/".
    return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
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

#ifdef Q_OS_UNIX
int open_regular_descriptor(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw_file_error("cannot open", path_text(path), QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    QString reason;
    bool refused = false;
    if (::fstat(fd, &info) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        reason = QString::fromLocal8Bit(std::strerror(EISDIR));
    } else if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("not a regular file");
        refused = true;
    } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Reads of a regular file never block anyway; the flag goes so that
        // no reader later takes a short read for an error.
        reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (reason.isEmpty())
        return fd;
    ::close(fd);
    if (refused)
        throw FileRefused(file_error_text("cannot open", path_text(path), reason));
    throw_file_error("cannot open", path_text(path), reason);
}
#endif

void open_regular_file(QFile& file)
{
    const QString path = file.fileName();
#ifdef Q_OS_UNIX
    const int fd = open_regular_descriptor(native_path(path));
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString reason = file.errorString();
        ::close(fd);
        throw_file_error("cannot open", path, reason);
    }
#else
    // Named pipes and devices have no regular-file entry to look at here.
    const QFileInfo info(path);
    if (info.isDir())
        throw_file_error("cannot open", path, QStringLiteral("is a folder"));
    if (info.exists() && !info.isFile())
        throw FileRefused(file_error_text("cannot open", path, QStringLiteral("not a regular file")));
    if (!file.open(QIODevice::ReadOnly))
        throw_file_error("cannot open", path, file.errorString());
    if (file.isSequential()) {
        file.close();
        throw FileRefused(file_error_text("cannot open", path, QStringLiteral("not a regular file")));
    }
#endif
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
        throw FileRefused(file_error_text("cannot read", path, QStringLiteral("larger than %1 bytes").arg(*limit)));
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw_file_error("cannot open", path, file.errorString());
    // Flushed by hand: commit() misses a write that fails while it flushes
    // the buffer itself, and would put a cut-off file in place.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        throw_file_error("cannot write", path, file.errorString());
    try {
        // QSaveFile writes beside the file a link at `path` leads to, under
        // that file's name and a dot.
        const QString target = creation_target(path);
        remove_leftover_temporaries(target, QFileInfo(target).fileName() + QLatin1Char('.'));
    } catch (...) {
        // A link that can no longer be followed: the leftovers wait for the next save.
    }
}

bool create_whole_file(const QString& path, const QByteArray& bytes)
{
    // Renaming onto a dangling link would fail: the link itself is in the way.
    const QString target = creation_target(path);
    QTemporaryFile file(parent_dir(target) + QStringLiteral("/.") + QFileInfo(target).fileName()
                        + QStringLiteral(".XXXXXX"));
    if (!file.open())
        throw_file_error("cannot create a temporary file for", path, file.errorString());
    // The temporary file is removed by hand: left on, auto-removal would
    // delete the file under its new name as well.
    file.setAutoRemove(false);
    const QString temporary = file.fileName();
#ifdef Q_OS_UNIX
    // QTemporaryFile keeps its file private to its owner; the new file gets
    // what open(O_CREAT) would give it. A file system without permission bits
    // may refuse, and then its own rule stands.
    (void)::fchmod(file.handle(), 0666 & ~creation_mask());
#endif
    // On disk before it takes the final name: renamed first, a power loss
    // could leave the name on an empty file.
    std::optional<QString> failure;
    if (file.write(bytes) != bytes.size() || !file.flush())
        failure = file.errorString();
    else
        failure = sync_failure(file.handle());
    if (failure) {
        file.close();
        QFile::remove(temporary);
        throw_file_error("cannot write", path, *failure);
    }
    // QTemporaryFile renames only atomically and never over an existing file.
    if (!file.rename(target)) {
        const QString reason = file.errorString();
        QFile::remove(temporary);
        if (exists_at(path))
            return false;
        throw_file_error("cannot rename into place", path, reason);
    }
    remove_leftover_temporaries(target, QLatin1Char('.') + QFileInfo(target).fileName() + QLatin1Char('.'));
    return true;
}

}  // namespace mirvane_app::detail
