// The file steps of Windows.
#include "mirvane_app/platform/files.h"

#include "mirvane_app/file_io.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <system_error>

#include <cerrno>
#include <cstring>

#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace mirvane_app::platform {

namespace fs = std::filesystem;

namespace {

QString system_reason()
{
    return qt_error_string(int(::GetLastError()));
}

// A file system that cannot flush at all keeps no more than it always kept.
bool cannot_flush(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

// The path as the wide-character calls take it. An absolute one gets the
// prefix that lifts the old limit of 260 characters, as Qt's own file
// calls give it.
std::wstring native_text(const QString& path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    if (native.startsWith(QLatin1String("\\\\")))
        native = QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    else
        native.prepend(QStringLiteral("\\\\?\\"));
    return native.toStdWString();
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

class WindowsAppendFile final : public AppendFile {
public:
    explicit WindowsAppendFile(const QString& path) : _path(path)
    {
        // Shared, so that readers and other copies can still open it.
        _handle = ::CreateFileW(native_text(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (_handle == INVALID_HANDLE_VALUE)
            detail::throw_file_error("cannot open", path, system_reason());
        if (::GetFileType(_handle) != FILE_TYPE_DISK)
            fail("cannot open", QStringLiteral("not a regular file"));
        OVERLAPPED place = lock_place();
        if (::LockFileEx(_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place))
            _locked = true;
        else if (const DWORD error = ::GetLastError(); error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            fail("cannot lock", system_reason());
    }
    ~WindowsAppendFile() override { close(); }
    WindowsAppendFile(const WindowsAppendFile&) = delete;
    WindowsAppendFile& operator=(const WindowsAppendFile&) = delete;

    bool locked() const override { return _locked; }

    FileFailure size(qint64& size) override
    {
        LARGE_INTEGER now{};
        if (!::GetFileSizeEx(_handle, &now))
            return system_reason();
        size = qint64(now.QuadPart);
        return std::nullopt;
    }

    FileFailure byte_at(qint64 offset, char& byte) override
    {
        OVERLAPPED place{};
        place.Offset = DWORD(quint64(offset));
        place.OffsetHigh = DWORD(quint64(offset) >> 32);
        DWORD read = 0;
        if (!::ReadFile(_handle, &byte, 1, &read, &place))
            return system_reason();
        if (read != 1)
            return QStringLiteral("the file ended early");
        return std::nullopt;
    }

    WriteResult write_at_end(const QByteArray& bytes) override
    {
        WriteResult result;
        while (result.written < bytes.size()) {
            // Both offsets all ones: the bytes go to the file's end, whatever
            // its size by then, as with a file opened for appending.
            OVERLAPPED place{};
            place.Offset = 0xFFFFFFFF;
            place.OffsetHigh = 0xFFFFFFFF;
            const qint64 left = bytes.size() - result.written;
            const DWORD chunk = left > (1 << 30) ? DWORD(1) << 30 : DWORD(left);
            DWORD written = 0;
            if (!::WriteFile(_handle, bytes.constData() + result.written, chunk, &written, &place)) {
                result.failure = system_reason();
                break;
            }
            if (written == 0) {
                result.failure = QStringLiteral("nothing was written");
                break;
            }
            result.written += written;
        }
        return result;
    }

    FileFailure sync() override
    {
        if (::FlushFileBuffers(_handle) || cannot_flush(::GetLastError()))
            return std::nullopt;
        return system_reason();
    }

    FileFailure cut_back(qint64 size) override
    {
        LARGE_INTEGER place{};
        place.QuadPart = size;
        if (::SetFilePointerEx(_handle, place, nullptr, FILE_BEGIN) && ::SetEndOfFile(_handle))
            return std::nullopt;
        return system_reason();
    }

    FileFailure close() override
    {
        if (_handle == INVALID_HANDLE_VALUE)
            return std::nullopt;
        // Closing would free the lock only in the system's own time.
        if (_locked) {
            OVERLAPPED place = lock_place();
            ::UnlockFileEx(_handle, 0, 1, 0, &place);
            _locked = false;
        }
        const BOOL closed = ::CloseHandle(_handle);
        _handle = INVALID_HANDLE_VALUE;
        if (closed)
            return std::nullopt;
        return system_reason();
    }

private:
    [[noreturn]] void fail(const char* action, const QString& reason)
    {
        close();
        detail::throw_file_error(action, _path, reason);
    }

    QString _path;
    HANDLE _handle = INVALID_HANDLE_VALUE;
    bool _locked = false;
};

}  // namespace

fs::path native_path(const QString& path)
{
    return fs::path(path.toStdWString());
}

QString path_text(const fs::path& path)
{
    // The system hands back backslashes; the program's paths use "/".
    return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
}

void open_regular_file(QFile& file)
{
    const QString path = file.fileName();
    // Named pipes and devices have no regular-file entry to look at here.
    const QFileInfo info(path);
    if (info.isDir())
        detail::throw_file_error("cannot open", path, QStringLiteral("is a folder"));
    if (info.exists() && !info.isFile())
        detail::throw_file_refused("cannot open", path, QStringLiteral("not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        detail::throw_file_error("cannot open", path, file.errorString());
    if (file.isSequential()) {
        file.close();
        detail::throw_file_refused("cannot open", path, QStringLiteral("not a regular file"));
    }
}

FileFailure sync_to_disk(QFileDevice& file)
{
    if (::_commit(file.handle()) == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

FileFailure replace_file(const QString& from, const QString& to)
{
    if (::MoveFileExW(native_text(from).c_str(), native_text(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::nullopt;
    return system_reason();
}

FileFailure move_to_new_name(const QString& from, const QString& to)
{
    if (::MoveFileExW(native_text(from).c_str(), native_text(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return std::nullopt;
    return system_reason();
}

void copy_file_contents(const fs::path& src, const fs::path& dst)
{
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
}

void copy_file_metadata(const fs::path& src, const fs::path& dst)
{
    fs::last_write_time(dst, fs::last_write_time(src));
    fs::permissions(dst, fs::status(src).permissions());
}

QString user_database_home(const std::optional<QString>& name)
{
    if (!name && !qEnvironmentVariableIsEmpty("USERPROFILE"))
        return qEnvironmentVariable("USERPROFILE").replace(QLatin1Char('\\'), QLatin1Char('/'));
    throw std::runtime_error("the home folder cannot be determined");
}

std::unique_ptr<AppendFile> open_for_append(const QString& path)
{
    return std::make_unique<WindowsAppendFile>(path);
}

}  // namespace mirvane_app::platform
