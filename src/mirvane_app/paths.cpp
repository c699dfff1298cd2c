#include "mirvane_app/paths.h"

#include "mirvane_app/file_io.h"
#include "mirvane_app/ini_reader.h"
#include "mirvane_app/models.h"
#include "mirvane_app/path_text.h"
#include "mirvane_app/platform/files.h"
#include "mirvane_app/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace mirvane_app {

namespace {

Q_LOGGING_CATEGORY(lc_paths, "mirvane_app.paths")

const QString MIGRATION_MARKER = QStringLiteral(".migrated_from_legacy");
const QString SKIPPED_AT_TOP = QStringLiteral(".DS_Store");
const QStringList DATA_FILE_NAMES = {
    QStringLiteral("settings.ini"),
    QStringLiteral("config.json"),
    QStringLiteral("history.csv"),
};

QString g_executable_for_testing;

// ---- File-system helpers -------------------------------------------------

bool is_dot_named(const fs::path& entry)
{
    const fs::path name = entry.filename();
    return !name.empty() && name.native().front() == '.';
}

bool is_folder(const fs::path& path)
{
    const std::optional<fs::file_status> status = detail::status_at(path);
    return status && fs::is_directory(*status);
}

bool is_regular(const fs::path& path)
{
    const std::optional<fs::file_status> status = detail::status_at(path);
    return status && fs::is_regular_file(*status);
}

// The whole listing, in the file system's order, before anything is done
// with it.
std::vector<fs::path> list_folder(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    return entries;
}

// Absolute, with every symbolic link that exists followed.
fs::path resolved(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        throw fs::filesystem_error("cannot make absolute", path, error);
    fs::path real = fs::weakly_canonical(absolute, error);
    if (error)
        throw fs::filesystem_error("cannot resolve", path, error);
    return real;
}

// ---- Copying -------------------------------------------------------------

// A folder copy that failed for some of its entries; it names all of them.
class CopyTreeError : public std::runtime_error {
public:
    explicit CopyTreeError(QStringList failures)
        : std::runtime_error(failures.join(QStringLiteral("; ")).toStdString()), _failures(std::move(failures))
    {
    }
    const QStringList& failures() const { return _failures; }

private:
    QStringList _failures;
};

// A file goes into a target that is an existing folder under its own name.
void copy_one_file(const fs::path& src, fs::path dst)
{
    std::error_code ignored;
    if (fs::is_directory(dst, ignored))
        dst /= src.filename();
    platform::copy_file_contents(src, dst);
    platform::copy_file_metadata(src, dst);
}

// Merges `src` into `dst`. One failing entry does not stop the others; the
// folder then fails with all of them, after taking the source's metadata.
void copy_tree(const fs::path& src, const fs::path& dst)
{
    const std::vector<fs::path> entries = list_folder(src);
    detail::make_dirs(dst);
    QStringList failures;
    for (const fs::path& entry : entries) {
        const fs::path target = dst / entry.filename();
        try {
            if (is_folder(entry))
                copy_tree(entry, target);
            else
                copy_one_file(entry, target);
        } catch (const CopyTreeError& error) {
            failures += error.failures();
        } catch (const std::exception& error) {
            failures += QString::fromLocal8Bit(error.what());
        }
    }
    try {
        platform::copy_file_metadata(src, dst);
    } catch (const std::exception& error) {
        failures += QString::fromLocal8Bit(error.what());
    }
    if (!failures.isEmpty())
        throw CopyTreeError(failures);
}

// ---- Home folders and the executable ---------------------------------------

// The home folder's text rule: trailing "/" removed, nothing left meaning "/".
QString home_text(QString home)
{
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return home.isEmpty() ? QStringLiteral("/") : normal_path(home);
}

// A leading "~" or "~user" component of a normal-form path becomes that
// home folder; a "~" anywhere else is an ordinary character.
QString expand_home(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? path : path.left(slash);
    const QString home = first == QLatin1String("~") ? detail::home_dir()
                                                     : home_text(platform::user_database_home(first.mid(1)));
    return slash < 0 ? home : join_path(home, path.mid(slash + 1));
}

QString executable_path()
{
    if (!g_executable_for_testing.isEmpty())
        return g_executable_for_testing;
    return QCoreApplication::applicationFilePath();
}

// macOS keeps the layout the program was made for; elsewhere each system's
// own per-user place for application data.
QString system_app_root_dir()
{
    if (platform::is_macos())
        return _macos_app_support_dir();
    if (platform::is_windows()) {
        const QString roaming = qEnvironmentVariable("APPDATA");
        // Windows writes its folders with backslashes; the path dialect joins with "/".
        const QString base = roaming.isEmpty() ? join_path(detail::home_dir(), QStringLiteral("AppData/Roaming"))
                                               : QString(roaming).replace(QLatin1Char('\\'), QLatin1Char('/'));
        return join_path(base, app_name());
    }
    return _xdg_data_dir();
}

// The DataDir of "settings.ini" at `ini`, expanded; empty when it names none.
QString data_dir_from_settings(const QString& ini)
{
    QByteArray bytes;
    try {
        bytes = detail::read_file(ini);
    } catch (const detail::FileRefused&) {
        // A pipe, a device or a file of megabytes is there but holds no
        // settings to read: as bad as text that cannot be read as such.
        throw;
    } catch (...) {
        // A file that cannot be opened or read is no error: it simply names no folder.
        return QString();
    }
    const IniFile settings = IniFile::parse(bytes);
    const QString raw = strip_white_space(settings.get(QStringLiteral("app"), QStringLiteral("DataDir")).value_or(QString()));
    if (raw.isEmpty())
        return QString();
    return expand_home(normal_path(expand_variables(raw)));
}

}  // namespace

// ---- Path functions --------------------------------------------------------

QString app_name()
{
    return QStringLiteral("mirvane-tray-timer");
}

QString _macos_app_support_dir()
{
    return join_path(detail::home_dir(), QStringLiteral("Library/Application Support/") + app_name());
}

QString _xdg_data_dir()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return join_path(xdg, app_name());
    return join_path(detail::home_dir(), QStringLiteral(".local/share/") + app_name());
}

QString app_root_dir()
{
    const QString root = system_app_root_dir();
    detail::_try_one_time_migrate_legacy_dirs(root);
    return root;
}

QString settings_ini_path()
{
    return join_path(app_root_dir(), QStringLiteral("settings.ini"));
}

QString data_dir()
{
    // Through settings_ini_path, so a "settings.ini" that the migration has
    // just copied in already counts.
    const QString ini = settings_ini_path();
    if (detail::exists_at(ini)) {
        try {
            const QString folder = data_dir_from_settings(ini);
            if (!folder.isEmpty())
                return folder;
        } catch (...) {
            qCWarning(lc_paths, "failed to parse settings.ini for DataDir");
        }
    }
    return app_root_dir();
}

QString default_config_path()
{
    return join_path(data_dir(), QStringLiteral("config.json"));
}

QString default_history_path()
{
    return join_path(data_dir(), QStringLiteral("history.csv"));
}

QString legacy_data_dir()
{
    const fs::path executable = resolved(detail::native_path(executable_path()));
    return join_path(detail::path_text(executable.parent_path()), QStringLiteral("data"));
}

QString legacy_config_path()
{
    return join_path(legacy_data_dir(), QStringLiteral("config.json"));
}

QString legacy_history_path()
{
    return join_path(legacy_data_dir(), QStringLiteral("history.csv"));
}

// ---- The one-time migration ------------------------------------------------

namespace detail {

QString home_dir()
{
    if (qEnvironmentVariableIsSet("HOME"))
        return home_text(qEnvironmentVariable("HOME"));
    return home_text(platform::user_database_home(std::nullopt));
}

void _try_one_time_migrate_legacy_dirs(const QString& dst)
{
    const QString marker = join_path(dst, MIGRATION_MARKER);
    if (detail::exists_at(marker))
        return;
    // Anything the user or the program put in the root makes it the live
    // folder: copying over it could replace newer data with older.
    if (_dir_has_user_files(dst))
        return;

    QStringList sources;
    const QString xdg = _xdg_data_dir();
    if (normal_path(xdg) != normal_path(dst))
        sources.append(xdg);
    QString legacy = legacy_data_dir();
    if (QDir::isRelativePath(legacy))
        legacy = normal_path(detail::path_text(resolved(detail::native_path(legacy))));
    if (_looks_like_mirvane_data_dir(legacy))
        sources.append(legacy);

    std::optional<QString> migrated_from;
    for (const QString& src : sources) {
        if (!_dir_has_user_files(src))
            continue;
        try {
            _safe_copy_tree(src, dst);
            migrated_from = src;
            break;
        } catch (...) {
            // What the copy wrote stays; a later source is copied over it.
            qCWarning(lc_paths, "failed to migrate data from %s to %s", qUtf8Printable(src), qUtf8Printable(dst));
        }
    }
    if (!migrated_from)
        return;

    try {
        detail::make_dirs(dst);
        QFile file(marker);
        const QByteArray content = migrated_from->toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            throw std::runtime_error(file.errorString().toStdString());
        // Closing writes what is still buffered, and may fail as a write does.
        file.close();
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error(file.errorString().toStdString());
    } catch (...) {
        qCWarning(lc_paths, "failed to write migration marker in %s", qUtf8Printable(dst));
    }
}

bool _dir_has_user_files(const QString& p)
{
    const fs::path folder = detail::native_path(p);
    if (!is_folder(folder))
        return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!is_dot_named(entry.path()))
            return true;
    }
    return false;
}

bool _looks_like_mirvane_data_dir(const QString& p)
{
    const fs::path folder = detail::native_path(p);
    if (!is_folder(folder))
        return false;
    QStringList file_names;
    try {
        for (const fs::path& entry : list_folder(folder)) {
            if (is_regular(entry))
                file_names.append(detail::path_text(entry.filename()));
        }
    } catch (...) {
        qCWarning(lc_paths, "failed to list directory %s", qUtf8Printable(p));
        return false;
    }
    for (const QString& name : DATA_FILE_NAMES) {
        if (file_names.contains(name))
            return true;
    }
    return false;
}

void _safe_copy_tree(const QString& src, const QString& dst)
{
    const fs::path from = detail::native_path(src);
    const fs::path to = detail::native_path(dst);
    detail::make_dirs(to);
    for (const fs::path& entry : list_folder(from)) {
        if (entry.filename() == detail::native_path(SKIPPED_AT_TOP))
            continue;
        const fs::path target = to / entry.filename();
        if (is_folder(entry))
            copy_tree(entry, target);
        else
            copy_one_file(entry, target);
    }
}

void set_executable_path_for_testing(const QString& path)
{
    g_executable_for_testing = path;
}

}  // namespace detail

}  // namespace mirvane_app
