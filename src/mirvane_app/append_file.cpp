#include "mirvane_app/append_file.h"

#include "mirvane_app/file_io.h"

#include <optional>

#ifdef Q_OS_WIN
#include <QDir>

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirvane_app::detail {

namespace {

#ifdef Q_OS_WIN

QString system_reason()
{
    return qt_error_string(int(::GetLastError()));
}

// Windows locks are mandatory: a lock over the rows would make a reader in
// another copy fail. Every copy locks this one byte instead, far past the end
// of any history file, where no one reads or writes.
OVERLAPPED lock_place()
{
    OVERLAPPED place{};
    place.OffsetHigh = 0x100;
    return place;
}

// The open file, locked for the length of one append.
class LockedFile {
public:
    explicit LockedFile(const QString& path) : _path(path)
    {
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        // Shared, so that readers and other copies can still open it.
        _handle = ::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (_handle == INVALID_HANDLE_VALUE)
            throw_file_error("cannot open", path, system_reason());
        if (::GetFileType(_handle) != FILE_TYPE_DISK)
            fail("cannot open", QStringLiteral("not a regular file"));
        OVERLAPPED place = lock_place();
        if (::LockFileEx(_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place))
            _locked = true;
        else if (const DWORD error = ::GetLastError(); error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            fail("cannot lock", system_reason());
    }
    ~LockedFile() { release(); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    FileEnd end() const
    {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(_handle, &size))
            throw_file_error("cannot read", _path, system_reason());
        FileEnd end{size.QuadPart, 0};
        if (end.size > 0) {
            const auto last = quint64(end.size - 1);
            OVERLAPPED place{};
            place.Offset = DWORD(last);
            place.OffsetHigh = DWORD(last >> 32);
            DWORD read = 0;
            if (!::ReadFile(_handle, &end.last_byte, 1, &read, &place))
                throw_file_error("cannot read", _path, system_reason());
            if (read != 1)
                throw_file_error("cannot read", _path, QStringLiteral("the file ended early"));
        }
        return end;
    }

    std::optional<QString> write_at_end(const QByteArray& bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            // Both offsets all ones: the bytes go to the file's end, whatever
            // its size by then, as with a file opened for appending.
            OVERLAPPED place{};
            place.Offset = 0xFFFFFFFF;
            place.OffsetHigh = 0xFFFFFFFF;
            const qsizetype left = bytes.size() - done;
            const DWORD chunk = left > (1 << 30) ? DWORD(1) << 30 : DWORD(left);
            DWORD written = 0;
            if (!::WriteFile(_handle, bytes.constData() + done, chunk, &written, &place))
                return system_reason();
            if (written == 0)
                return QStringLiteral("nothing was written");
            done += written;
        }
        return std::nullopt;
    }

    void cut_back(qint64 size)
    {
        LARGE_INTEGER place{};
        place.QuadPart = size;
        if (::SetFilePointerEx(_handle, place, nullptr, FILE_BEGIN))
            ::SetEndOfFile(_handle);
    }

private:
    [[noreturn]] void fail(const char* action, const QString& reason)
    {
        release();
        throw_file_error(action, _path, reason);
    }

    void release()
    {
        // Closing would free the lock only in the system's own time.
        if (_locked) {
            OVERLAPPED place = lock_place();
            ::UnlockFileEx(_handle, 0, 1, 0, &place);
            _locked = false;
        }
        ::CloseHandle(_handle);
        _handle = INVALID_HANDLE_VALUE;
    }

    QString _path;
    HANDLE _handle = INVALID_HANDLE_VALUE;
    bool _locked = false;
};

#else

QString system_reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The open file, locked for the length of one append.
class LockedFile {
public:
    explicit LockedFile(const QString& path) : _path(path)
    {
        _fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
        if (_fd < 0)
            throw_file_error("cannot open", path, system_reason());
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
    ~LockedFile() { release(); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    FileEnd end() const
    {
        struct stat info {};
        if (::fstat(_fd, &info) != 0)
            throw_file_error("cannot read", _path, system_reason());
        FileEnd end{qint64(info.st_size), 0};
        if (end.size > 0) {
            ssize_t read = 0;
            while ((read = ::pread(_fd, &end.last_byte, 1, off_t(end.size - 1))) < 0 && errno == EINTR) {
            }
            if (read < 0)
                throw_file_error("cannot read", _path, system_reason());
            if (read != 1)
                throw_file_error("cannot read", _path, QStringLiteral("the file ended early"));
        }
        return end;
    }

    std::optional<QString> write_at_end(const QByteArray& bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t written = ::write(_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return system_reason();
            if (written == 0)
                return QStringLiteral("nothing was written");
            done += written;
        }
        return std::nullopt;
    }

    void cut_back(qint64 size)
    {
        while (::ftruncate(_fd, off_t(size)) != 0 && errno == EINTR) {
        }
    }

private:
    [[noreturn]] void fail(const char* action, const QString& reason)
    {
        release();
        throw_file_error(action, _path, reason);
    }

    void release()
    {
        // Unlocked by hand: a child process started meanwhile may share the
        // open file, and with it the lock, until it starts its program.
        if (_locked)
            ::flock(_fd, LOCK_UN);
        _locked = false;
        ::close(_fd);
        _fd = -1;
    }

    QString _path;
    int _fd = -1;
    bool _locked = false;
};

#endif

}  // namespace

void append_to_file(const QString& path, const std::function<QByteArray(const FileEnd&)>& bytes_for)
{
    LockedFile file(path);
    const FileEnd end = file.end();
    const QByteArray bytes = bytes_for(end);
    if (bytes.isEmpty())
        return;
    if (const std::optional<QString> failure = file.write_at_end(bytes)) {
        // Left in place, the cut-off part would become a row of its own once
        // the next append mends its line end: a wrong end time, and minutes
        // counted in the day's totals.
        file.cut_back(end.size);
        throw_file_error("cannot write", path, *failure);
    }
}

}  // namespace mirvane_app::detail
