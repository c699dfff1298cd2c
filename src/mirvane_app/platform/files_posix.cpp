// The file steps of POSIX systems: Linux, macOS and the other Unixes.
#include "mirvane_app/platform/files.h"

#include "mirvane_app/file_io.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvane_app::platform {

namespace fs = std::filesystem;

namespace {

QString reason_of(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString system_reason()
{
    return reason_of(errno);
}

[[noreturn]] void throw_system_error(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

// Opens `path` for reading and checks the kind of file on the opened
// descriptor, so nothing can take the file's place between check and read.
// The caller owns the descriptor.
int open_regular_descriptor(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        detail::throw_file_error("cannot open", path_text(path), system_reason());
    struct stat info {};
    QString reason;
    bool refused = false;
    if (::fstat(fd, &info) != 0) {
        reason = system_reason();
    } else if (S_ISDIR(info.st_mode)) {
        reason = reason_of(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("not a regular file");
        refused = true;
    } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Reads of a regular file never block anyway; the flag goes so that
        // no reader later takes a short read for an error.
        reason = system_reason();
    }
    if (reason.isEmpty())
        return fd;
    ::close(fd);
    if (refused)
        detail::throw_file_refused("cannot open", path_text(path), reason);
    detail::throw_file_error("cannot open", path_text(path), reason);
}

// Puts what was written to `fd` on the disk: its data, and the size that
// finds it again.
FileFailure sync_descriptor(int fd)
{
    for (;;) {
#ifdef Q_OS_DARWIN
        // macOS declares no fdatasync.
        const int synced = ::fsync(fd);
#else
        const int synced = ::fdatasync(fd);
#endif
        // A file system that cannot sync at all (some network and FUSE
        // ones) keeps no more than it always kept.
        if (synced == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP)
            return std::nullopt;
        if (errno != EINTR)
            return system_reason();
    }
}

struct stat stat_following_links(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw_system_error("cannot inspect", path, errno);
    return info;
}

class PosixAppendFile final : public AppendFile {
public:
    explicit PosixAppendFile(const QString& path) : _path(path)
    {
        _fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
        if (_fd < 0)
            detail::throw_file_error("cannot open", path, system_reason());
        struct stat info {};
        if (::fstat(_fd, &info) != 0)
            fail("cannot open", system_reason());
        if (!S_ISREG(info.st_mode))
            fail("cannot open", QStringLiteral("not a regular file"));
        int locked = 0;
        while ((locked = ::flock(_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        // A file system without locks still takes the row, as it always did.
        if (locked == 0)
            _locked = true;
        else if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOTSUP)
            fail("cannot lock", system_reason());
    }
    ~PosixAppendFile() override { close(); }
    PosixAppendFile(const PosixAppendFile&) = delete;
    PosixAppendFile& operator=(const PosixAppendFile&) = delete;

    bool locked() const override { return _locked; }

    FileFailure size(qint64& size) override
    {
        struct stat info {};
        if (::fstat(_fd, &info) != 0)
            return system_reason();
        size = qint64(info.st_size);
        return std::nullopt;
    }

    FileFailure byte_at(qint64 offset, char& byte) override
    {
        ssize_t read = 0;
        while ((read = ::pread(_fd, &byte, 1, off_t(offset))) < 0 && errno == EINTR) {
        }
        if (read < 0)
            return system_reason();
        if (read != 1)
            return QStringLiteral("the file ended early");
        return std::nullopt;
    }

    WriteResult write_at_end(const QByteArray& bytes) override
    {
        WriteResult result;
        while (result.written < bytes.size()) {
            const ssize_t written =
                ::write(_fd, bytes.constData() + result.written, size_t(bytes.size() - result.written));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                result.failure = written < 0 ? system_reason() : QStringLiteral("nothing was written");
                break;
            }
            result.written += written;
        }
        return result;
    }

    FileFailure sync() override { return sync_descriptor(_fd); }

    FileFailure cut_back(qint64 size) override
    {
        while (::ftruncate(_fd, off_t(size)) != 0) {
            if (errno != EINTR)
                return system_reason();
        }
        return std::nullopt;
    }

    FileFailure close() override
    {
        if (_fd < 0)
            return std::nullopt;
        // Unlocked by hand: a child process started meanwhile may share the
        // open file, and with it the lock, until it starts its program.
        if (_locked)
            ::flock(_fd, LOCK_UN);
        _locked = false;
        // Not retried on EINTR: the descriptor is gone either way.
        if (::close(std::exchange(_fd, -1)) != 0)
            return system_reason();
        return std::nullopt;
    }

private:
    [[noreturn]] void fail(const char* action, const QString& reason)
    {
        close();
        detail::throw_file_error(action, _path, reason);
    }

    QString _path;
    int _fd = -1;
    bool _locked = false;
};

}  // namespace

fs::path native_path(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString path_text(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

void open_regular_file(QFile& file)
{
    const QString path = file.fileName();
    const int fd = open_regular_descriptor(native_path(path));
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString reason = file.errorString();
        ::close(fd);
        detail::throw_file_error("cannot open", path, reason);
    }
}

FileFailure sync_to_disk(QFileDevice& file)
{
    return sync_descriptor(file.handle());
}

FileFailure replace_file(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return system_reason();
    return std::nullopt;
}

FileFailure move_to_new_name(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return system_reason();
#elif defined(Q_OS_DARWIN) && defined(RENAME_EXCL)
    if (::renamex_np(source.constData(), target.constData(), RENAME_EXCL) == 0)
        return std::nullopt;
    if (errno != ENOTSUP && errno != EOPNOTSUPP)
        return system_reason();
#endif
    // A file system that cannot refuse to replace in a rename: a new link
    // refuses an existing name just as well, and the temporary name goes.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return std::nullopt;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
        return system_reason();
    // Nor links (FAT, say): the check and the move can only come apart.
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0)
        return reason_of(EEXIST);
    if (::rename(source.constData(), target.constData()) != 0)
        return system_reason();
    return std::nullopt;
}

void copy_file_contents(const fs::path& src, const fs::path& dst)
{
    // The check is made on the opened file, which nothing can swap for
    // another before it is read.
    FileDescriptor in(open_regular_descriptor(src));
    struct stat src_info {};
    struct stat dst_info {};
    if (::fstat(in.get(), &src_info) != 0)
        throw_system_error("cannot inspect", src, errno);
    const bool dst_known = ::stat(dst.c_str(), &dst_info) == 0;
    // Truncating the target would wipe the source when both are one file.
    if (dst_known && src_info.st_dev == dst_info.st_dev && src_info.st_ino == dst_info.st_ino)
        throw_system_error("source and target are the same file", dst, EINVAL);
    if (dst_known && S_ISFIFO(dst_info.st_mode))
        throw_system_error("cannot copy onto a named pipe", dst, EINVAL);

    FileDescriptor out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0)
        throw_system_error("cannot create", dst, errno);

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_system_error("cannot read", src, errno);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw_system_error("cannot write", dst, errno);
            done += put;
        }
    }
    if (::close(out.release()) != 0)
        throw_system_error("cannot write", dst, errno);
}

// Times first: a read-only mode set first could forbid changing them.
void copy_file_metadata(const fs::path& src, const fs::path& dst)
{
    const struct stat info = stat_following_links(src);
#ifdef Q_OS_DARWIN
    const struct timespec times[2] = {info.st_atimespec, info.st_mtimespec};
#else
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
#endif
    if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0)
        throw_system_error("cannot set times", dst, errno);
    if (::chmod(dst.c_str(), info.st_mode & 07777) != 0)
        throw_system_error("cannot set permissions", dst, errno);
#ifdef Q_OS_DARWIN
    if (::chflags(dst.c_str(), info.st_flags) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        throw_system_error("cannot set file flags", dst, errno);
#endif
}

QString user_database_home(const std::optional<QString>& name)
{
    const QByteArray user = name ? name->toLocal8Bit() : QByteArray();
    if (name && user.contains('\0'))
        throw std::runtime_error("no such user");
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = name ? ::getpwnam_r(user.constData(), &entry, buffer.data(), buffer.size(), &found)
                               : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t(1) << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (!found || !entry.pw_dir)
            throw std::runtime_error(name ? "the user database has no user " + user.toStdString()
                                          : std::string("the user database has no home folder for this user"));
        return QFile::decodeName(entry.pw_dir);
    }
}

std::unique_ptr<AppendFile> open_for_append(const QString& path)
{
    return std::make_unique<PosixAppendFile>(path);
}

}  // namespace mirvane_app::platform
