/*
 * Checks where mirvane_app's paths resolve: the home folder, the per-system app root,
 * settings.ini's DataDir override, and the legacy folder beside the executable. They also check
 * the one-time migration that copies an XDG or legacy data folder into an unused root and leaves a
 * marker there. Before each slot, init builds a temporary environment, a FakePlatform reporting
 * darwin and a small script registered as the executable path. As a result, legacy() lies under
 * the test's own base and root() is the macOS folder under the test home. Helpers in the anonymous
 * namespace make links, list trees, compare stat times and drop root privileges for the permission
 * slots.
 */
#include "mirvane_app/paths.h"

#include "fake_platform.h"
#include "file_bytes.h"
#include "file_size_limit.h"
#include "named_pipe.h"
#include "temp_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirvane_app;

namespace {

// Name of the file that the migration leaves in the root; the slots expect it to hold the copied
// source folder's path as UTF-8 text.
const QString MARKER = QStringLiteral(".migrated_from_legacy");

bool make_link(const QString& target, const QString& link)
{
    // Parent folders are made first because ::symlink creates none. The target is stored as given,
    // so a relative target resolves from the link's own folder.
    QDir().mkpath(QFileInfo(link).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool exists(const QString& path)
{
    // QFileInfo::exists follows links, so a dangling link counts as absent.
    return QFileInfo::exists(path);
}

// Every entry under `folder`, relative, sorted; folders end in "/", links in "@".
QStringList tree(const QString& folder)
{
    QStringList entries;
    // Hidden and System make dot-named files, links and named pipes show up. Without
    // FollowSymlinks the iterator does not descend through a link to a folder. Sorting makes the
    // result independent of the file system's order.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString name = QDir(folder).relativeFilePath(info.filePath());
        // The link check comes first because isDir follows links; a link to a folder is shown with
        // "@", not "/".
        if (info.isSymLink())
            name += QLatin1Char('@');
        else if (info.isDir())
            name += QLatin1Char('/');
        entries.append(name);
    }
    entries.sort();
    return entries;
}

struct stat stat_of(const QString& path)
{
    // Value-initialised, so when stat fails the callers compare zeros rather than indeterminate
    // bytes; the return code is not checked.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

bool set_times(const QString& path, const timespec& atime, const timespec& mtime)
{
    // utimensat takes the access time first, then the modification time, both with nanoseconds.
    const timespec times[2] = {atime, mtime};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool operator==(const timespec& a, const timespec& b)
{
    // timespec has no equality operator of its own; both fields must match, so a copy that kept
    // only whole seconds would compare unequal.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

QString user_home(const char* name)
{
    const passwd* entry = ::getpwnam(name);
    // Empty when the user is not in the password database; data_folder uses it for the "~root"
    // row.
    return entry ? QString::fromLocal8Bit(entry->pw_dir) : QString();
}

// Whether the effective user may list `folder`.
bool readable(const QString& folder)
{
    // AT_EACCESS checks against the effective user, which is the only id that Unprivileged
    // changes.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), R_OK, AT_EACCESS) == 0;
}

// The temporary folder is private to its owner; the unprivileged user
// below must be able to reach into it.
bool open_to_all(const QString& folder)
{
    // The owner keeps full rights; group and others may read and search but not write.
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// Runs as an unprivileged user while it lives, so that permission bits
// apply when the tests themselves run as root.
class Unprivileged {
public:
    Unprivileged()
    {
        // Only root switches. Any other user is already bound by permission bits, and switched
        // stays false so the destructor does nothing.
        if (::geteuid() == 0)
            switched = ::seteuid(65534) == 0;
    }
    ~Unprivileged()
    {
        // Failing to regain root is fatal, since every later slot would run as the wrong user.
        if (switched && ::seteuid(0) != 0)
            qFatal("cannot return to the test's own user");
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool switched = false;
};

}  // namespace

class TestPaths : public QObject {
    Q_OBJECT

private slots:
    // The script must exist before its path is registered. The platform is rebuilt as darwin each
    // time, so a slot that sets another os leaves no trace in the next.
    void init()
    {
        testing::start_quiet_test(env);
        platform = std::make_unique<testing::FakePlatform>(QStringLiteral("darwin"));
        QVERIFY(write_bytes(executable(), "#!/bin/sh\n"));
        detail::set_executable_path_for_testing(executable());
    }
    void cleanup()
    {
        // The executable override is cleared before the environment that holds its file is
        // released.
        detail::set_executable_path_for_testing(QString());
        platform.reset();
        env.reset();
    }

    // ---- Home and the fixed folders ----------------------------------------

    void home_folder_data()
    {
        // Trailing slashes are dropped, while an empty or all-slash HOME becomes "/". A relative
        // HOME is not made absolute, and two leading slashes stay two.
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing slashes go") << "/h/u//" << "/h/u";
        QTest::newRow("empty is root") << "" << "/";
        QTest::newRow("slashes alone are root") << "///" << "/";
        QTest::newRow("two leading slashes stay") << "//srv/u/" << "//srv/u";
        QTest::newRow("relative stays relative") << "rel/u/" << "rel/u";
    }
    void home_folder()
    {
        QFETCH(QString, home);
        QFETCH(QString, expected);
        env->set("HOME", home);
        QCOMPARE(detail::home_dir(), expected);
        // Root needs its own expectation: appending to "/" would give "//Library/...", which the
        // two-slash rule would keep as a different path.
        QCOMPARE(_macos_app_support_dir(), expected == QLatin1String("/")
                                               ? QStringLiteral("/Library/Application Support/mirvane-tray-timer")
                                               : expected + QStringLiteral("/Library/Application Support/mirvane-tray-timer"));
    }

    void home_folder_from_user_database()
    {
        // With HOME unset, home_dir falls back to the password database entry for the real user
        // id. The expected value gets the same trailing-slash trimming and the same "/" for an
        // empty result.
        env->set("HOME", std::nullopt);
        const passwd* entry = ::getpwuid(::getuid());
        QVERIFY(entry);
        QString expected = QString::fromLocal8Bit(entry->pw_dir);
        while (expected.endsWith(QLatin1Char('/')))
            expected.chop(1);
        QCOMPARE(detail::home_dir(), expected.isEmpty() ? QStringLiteral("/") : expected);
    }

    void xdg_data_folder_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << std::optional<QString>("/x//y/") << "/x/y/mirvane-tray-timer";
        // An empty value counts as unset. Tilde, spaces and variables in the value are not
        // processed; only slash runs fold, so "/x//y/" gives "/x/y".
        QTest::newRow("empty") << std::optional<QString>("") << "{home}/.local/share/mirvane-tray-timer";
        QTest::newRow("unset") << std::optional<QString>() << "{home}/.local/share/mirvane-tray-timer";
        QTest::newRow("tilde not expanded") << std::optional<QString>("~/x") << "~/x/mirvane-tray-timer";
        QTest::newRow("not trimmed") << std::optional<QString>(" x ") << " x /mirvane-tray-timer";
        QTest::newRow("variables not expanded") << std::optional<QString>("$HOME") << "$HOME/mirvane-tray-timer";
    }
    void xdg_data_folder()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(QString, expected);
        env->set("XDG_DATA_HOME", value);
        // {home} is filled in per row because the test home is only known at run time.
        QCOMPARE(_xdg_data_dir(), QString(expected).replace(QLatin1String("{home}"), env->home()));
    }

    void root_folder_per_system_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("appdata");
        QTest::addColumn<QString>("expected");
        // Only darwin uses Application Support, and every other non-Windows name, freebsd
        // included, uses the XDG data folder. On Windows the backslashes of APPDATA become forward
        // slashes, and an empty APPDATA falls back to home.
        QTest::newRow("macOS") << "darwin" << "" << "{home}/Library/Application Support/mirvane-tray-timer";
        QTest::newRow("Linux uses the XDG folder") << "linux" << "" << "{xdg}/mirvane-tray-timer";
        QTest::newRow("other systems too") << "freebsd" << "" << "{xdg}/mirvane-tray-timer";
        QTest::newRow("Windows roaming folder") << "windows" << "C:\\Users\\u\\AppData\\Roaming"
                                                << "C:/Users/u/AppData/Roaming/mirvane-tray-timer";
        QTest::newRow("Windows without APPDATA") << "windows" << ""
                                                 << "{home}/AppData/Roaming/mirvane-tray-timer";
    }
    void root_folder_per_system()
    {
        QFETCH(QString, os);
        QFETCH(QString, appdata);
        QFETCH(QString, expected);
        platform->os = os;
        env->set("APPDATA", appdata);
        // replace edits expected in place and returns it, so both templates are filled in by this
        // one chained statement.
        expected.replace(QLatin1String("{home}"), env->home()).replace(QLatin1String("{xdg}"), env->xdg_data_home());
        QCOMPARE(app_root_dir(), expected);
        QCOMPARE(settings_ini_path(), expected + QStringLiteral("/settings.ini"));
        QCOMPARE(data_dir(), expected);
        QCOMPARE(default_config_path(), expected + QStringLiteral("/config.json"));
        QCOMPARE(default_history_path(), expected + QStringLiteral("/history.csv"));
        // Working out these paths must not create the root folder.
        QVERIFY(!exists(expected));
    }

    void legacy_paths_follow_the_executable_link()
    {
        // Legacy data sits beside the real executable. links/prog resolves to real/bin/prog, so
        // the data folder is real/bin/data and not links/data.
        const QString real = env->base() + QStringLiteral("/real/bin/prog");
        const QString link = env->base() + QStringLiteral("/links/prog");
        QVERIFY(write_bytes(real, "#!/bin/sh\n"));
        QVERIFY(make_link(QStringLiteral("../real/bin/prog"), link));
        detail::set_executable_path_for_testing(link);

        const QString data = env->base() + QStringLiteral("/real/bin/data");
        QCOMPARE(legacy_data_dir(), data);
        QCOMPARE(legacy_config_path(), data + QStringLiteral("/config.json"));
        QCOMPARE(legacy_history_path(), data + QStringLiteral("/history.csv"));
        // The legacy folder is not created either.
        QVERIFY(!exists(data));
    }

    void legacy_folder_of_the_running_executable()
    {
        detail::set_executable_path_for_testing(QString());
        // With no override, the path comes from the running test binary, and canonicalPath follows
        // any links to it.
        const QString folder = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        QCOMPARE(legacy_data_dir(), folder + QStringLiteral("/data"));
    }

    // ---- data_dir and settings.ini -------------------------------------------

    void data_folder_data()
    {
        // settings holds the file's bytes or one of the tags "<absent>", "<folder>" and "<named
        // pipe>", which data_folder turns into that situation. expected may use {root}, {home} and
        // {root_home}. warns says whether each read logs a parse failure.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");

        const QByteArray absent = "<absent>";
        QTest::newRow("no settings.ini") << absent << "{root}" << false;
        QTest::newRow("settings.ini is a folder") << QByteArray("<folder>") << "{root}" << false;
        QTest::newRow("absolute") << QByteArray("[app]\nDataDir = /srv//data/\n") << "/srv/data" << false;
        QTest::newRow("key in any case") << QByteArray("[app]\ndATAdIR = /srv\n") << "/srv" << false;
        // Trimming covers Unicode spaces: the ideographic space before the value and the no-break
        // space after it both go.
        QTest::newRow("trimmed") << QStringLiteral("[app]\nDataDir = \u3000/srv\u00a0\n").toUtf8() << "/srv" << false;
        QTest::newRow("home marker") << QByteArray("[app]\nDataDir = ~/d\n") << "{home}/d" << false;
        QTest::newRow("home marker alone") << QByteArray("[app]\nDataDir = ~\n") << "{home}" << false;
        QTest::newRow("HOME variable") << QByteArray("[app]\nDataDir = $HOME/d\n") << "{home}/d" << false;
        QTest::newRow("HOME variable in braces") << QByteArray("[app]\nDataDir = ${HOME}/d\n") << "{home}/d" << false;
        // "~root" expands to root's home from the password database.
        QTest::newRow("user's home marker") << QByteArray("[app]\nDataDir = ~root/d\n") << "{root_home}/d" << false;
        QTest::newRow("tilde later is text") << QByteArray("[app]\nDataDir = /a/~/b\n") << "/a/~/b" << false;
        // The tilde is expanded after variables: MIRVANE_T_TILDE holds "~/via", which then becomes
        // the home folder, giving {home}/via/d. A tilde anywhere but the start stays as text.
        QTest::newRow("variable holding a home marker") << QByteArray("[app]\nDataDir = $MIRVANE_T_TILDE/d\n")
                                                        << "{home}/via/d" << false;
        QTest::newRow("unset variable stays, relative") << QByteArray("[app]\nDataDir = $MIRVANE_T_UNSET/d\n")
                                                        << "$MIRVANE_T_UNSET/d" << false;
        // Emptiness is judged on the raw value. "$MIRVANE_T_EMPTY" is not empty text, expands to
        // "" and normalises to ".", unlike the empty-value row below, which falls back to the
        // root.
        QTest::newRow("empty variable is here") << QByteArray("[app]\nDataDir = $MIRVANE_T_EMPTY\n") << "." << false;
        QTest::newRow("relative") << QByteArray("[app]\nDataDir = rel//d/\n") << "rel/d" << false;
        // Values have no inline comments: "#" and ";" after the path stay part of it.
        QTest::newRow("comment marks are part of it") << QByteArray("[app]\nDataDir = /d # x;y\n") << "/d # x;y"
                                                      << false;
        QTest::newRow("continuation line") << QByteArray("[app]\nDataDir =\n    /cont\n") << "/cont" << false;
        // DEFAULT values are inherited only when an [app] section exists. Section names are case
        // sensitive ("[App]" is ignored), but key names are not.
        QTest::newRow("DEFAULT lends to app") << QByteArray("[DEFAULT]\nDataDir = /def\n[app]\n") << "/def" << false;
        QTest::newRow("DEFAULT without app") << QByteArray("[DEFAULT]\nDataDir = /def\n") << "{root}" << false;
        QTest::newRow("section App") << QByteArray("[App]\nDataDir = /d\n") << "{root}" << false;
        QTest::newRow("empty value") << QByteArray("[app]\nDataDir =\n") << "{root}" << false;
        QTest::newRow("blank value") << QByteArray("[app]\nDataDir =   \n") << "{root}" << false;
        QTest::newRow("no key") << QByteArray("[app]\nOther = /d\n") << "{root}" << false;
        // "%%" stands for one percent sign and "%(name)s" for another key of the same section; a
        // lone "%" is a parse error.
        QTest::newRow("double percent") << QByteArray("[app]\nDataDir = /a%%b\n") << "/a%b" << false;
        QTest::newRow("reference") << QByteArray("[app]\nbase = /b\nDataDir = %(base)s/d\n") << "/b/d" << false;

        // From here on each read logs one warning and falls back to the root. The causes are a
        // syntax error, an unknown user, a duplicate section or key, a leading byte-order mark,
        // bad UTF-8, a key outside any section, a blown-up value, a pipe or an oversized file.
        QTest::newRow("lone percent") << QByteArray("[app]\nDataDir = /a%b\n") << "{root}" << true;
        QTest::newRow("unknown user") << QByteArray("[app]\nDataDir = ~mirvane-no-such-user/d\n") << "{root}" << true;
        QTest::newRow("second app section") << QByteArray("[app]\nDataDir = /a\n[app]\n") << "{root}" << true;
        QTest::newRow("key twice") << QByteArray("[app]\nDataDir = /a\nDATADIR = /b\n") << "{root}" << true;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[app]\nDataDir = /a\n") << "{root}" << true;
        QTest::newRow("invalid UTF-8") << QByteArray("[app]\nDataDir = /\xFF\n") << "{root}" << true;
        QTest::newRow("key before section") << QByteArray("DataDir = /a\n") << "{root}" << true;
        // Each value names the next ten times: a few hundred bytes whose
        // expansion would hold a hundred million copies of the last value.
        QByteArray fan_out = "[app]\nDataDir = %(k1)s\n";
        // i runs from 1 to 8, so eight levels of tenfold references lie between DataDir and k9,
        // which holds the only literal path.
        for (int i = 1; i < 9; ++i)
            fan_out += "k" + QByteArray::number(i) + " = " + ("%(k" + QByteArray::number(i + 1) + ")s").repeated(10)
                       + "\n";
        QTest::newRow("references past the longest value") << fan_out + "k9 = /folder\n" << "{root}" << true;
        // There, but no settings file to read.
        QTest::newRow("named pipe") << QByteArray("<named pipe>") << "{root}" << true;
        // 2 MiB of newlines after a valid key push the file over the size limit, so even the valid
        // value is not used.
        QTest::newRow("larger than 1 MiB") << QByteArray("[app]\nDataDir = /a\n") + QByteArray(2 * 1024 * 1024, '\n')
                                           << "{root}" << true;
    }
    void data_folder()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        // Variables that the rows refer to; the unset one is cleared explicitly.
        env->set("MIRVANE_T_TILDE", QStringLiteral("~/via"));
        env->set("MIRVANE_T_EMPTY", QString());
        env->set("MIRVANE_T_UNSET", std::nullopt);

        const QString ini = root() + QStringLiteral("/settings.ini");
        if (settings == "<folder>")
            QVERIFY(QDir().mkpath(ini));
        else if (settings == "<named pipe>")
            QVERIFY(QDir().mkpath(root()) && testing::make_named_pipe(ini));
        else if (settings != "<absent>")
            QVERIFY(write_bytes(ini, settings));
        // One warning from each of the two calls below.
        for (int i = 0; warns && i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, "failed to parse settings.ini for DataDir");

        // {root_home} turns into root's home, or into nothing when there is no such user.
        expected.replace(QLatin1String("{root_home}"), user_home("root"))
            .replace(QLatin1String("{root}"), root())
            .replace(QLatin1String("{home}"), env->home());
        // Against a deadline, so that a read stuck on the pipe fails instead of hanging.
        const std::optional<QStringList> got =
            testing::finished_in_time(ini, [] { return QStringList{data_dir(), default_config_path()}; });
        QVERIFY2(got, "the read waited for a writer on the named pipe");
        QCOMPARE(got->at(0), expected);
        // The config path is built on the data folder; for "." it is plain "config.json", not
        // "./config.json".
        QCOMPARE(got->at(1), expected == QLatin1String(".") ? QStringLiteral("config.json")
                                                            : expected + QStringLiteral("/config.json"));
        // Reading must leave settings.ini exactly as it was, and the pipe must still be a pipe.
        if (settings == "<named pipe>")
            QVERIFY(testing::is_named_pipe(ini));
        else if (settings != "<absent>" && settings != "<folder>")
            QCOMPARE(read_bytes(ini), settings);
        // A relative data folder is resolved against the working folder, and nothing may be
        // created there while the paths are worked out.
        if (QDir::isRelativePath(expected))
            QVERIFY(!exists(env->work() + QLatin1Char('/') + expected + QStringLiteral("/config.json")));
    }

    // Each check that gets past the marker and the root's own files examines
    // the sources again; a root that is a file makes every copy fail, so the
    // warnings count the checks.
    void checks_per_path_function()
    {
        // A file stands where the root folder should be. The marker is absent and the root holds
        // no user files, so every check tries the copy from xdg and fails.
        QVERIFY(write_bytes(root(), "not a folder"));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/config.json"), "{}"));
        const QByteArray warning = QStringLiteral("failed to migrate data from %1 to %2").arg(xdg(), root()).toUtf8();

        // An ignored message that never arrives fails the slot, so each ignoreMessage requires one
        // check. app_root_dir and settings_ini_path each make one check.
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
        QCOMPARE(app_root_dir(), root());
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
        settings_ini_path();
        // data_dir makes two checks, so two warnings are expected for it.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
        QCOMPARE(data_dir(), root());
        // default_history_path is given the same two warnings as data_dir; the three calls after
        // it come with none.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
        default_history_path();
        _macos_app_support_dir();
        _xdg_data_dir();
        legacy_config_path();
        // After all the failed attempts, the file at the root is unchanged.
        QCOMPARE(read_bytes(root()), QByteArray("not a folder"));
    }

    // ---- The migration -----------------------------------------------------

    void nothing_to_migrate()
    {
        // A source holding only dot-named entries, or nothing at all, is not data. The root is
        // therefore named but never created, even on the second call.
        QVERIFY(write_bytes(xdg() + QStringLiteral("/.DS_Store"), "x"));
        QVERIFY(QDir().mkpath(legacy()));
        QCOMPARE(app_root_dir(), root());
        QCOMPARE(app_root_dir(), root());
        QVERIFY(!exists(root()));
    }

    void copies_the_xdg_folder()
    {
        // The root may hold dot-named entries and still count as unused.
        QVERIFY(write_bytes(root() + QStringLiteral("/.DS_Store"), "root's own"));
        QVERIFY(write_bytes(root() + QStringLiteral("/.localized"), ""));

        QVERIFY(write_bytes(xdg() + QStringLiteral("/notes.txt"), "notes"));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/.DS_Store"), "xdg's"));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/.hidden"), "h"));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/sub/.DS_Store"), "nested"));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/sub/deep/f"), "f"));
        QVERIFY(write_bytes(env->base() + QStringLiteral("/outside/file"), "linked file"));
        QVERIFY(write_bytes(env->base() + QStringLiteral("/outside/dir/inner"), "inner"));
        // One link is absolute and one is relative. The copy follows both and puts real content in
        // the root: tree shows "link-dir/" and "link-file" with no "@".
        QVERIFY(make_link(env->base() + QStringLiteral("/outside/file"), xdg() + QStringLiteral("/link-file")));
        QVERIFY(make_link(QStringLiteral("../../outside/dir"), xdg() + QStringLiteral("/link-dir")));

        QCOMPARE(app_root_dir(), root());

        QCOMPARE(tree(root()), (QStringList{".DS_Store", ".hidden", ".localized", MARKER, "link-dir/", "link-dir/inner",
                                            "link-file", "notes.txt", "sub/", "sub/.DS_Store", "sub/deep/",
                                            "sub/deep/f"}));
        // The root's own top-level .DS_Store survives, while the xdg copy's nested sub/.DS_Store
        // is copied.
        QCOMPARE(read_bytes(root() + QStringLiteral("/.DS_Store")), QByteArray("root's own"));
        QCOMPARE(read_bytes(root() + QStringLiteral("/link-file")), QByteArray("linked file"));
        QCOMPARE(read_bytes(root() + QStringLiteral("/link-dir/inner")), QByteArray("inner"));
        // The marker records which source was copied.
        QCOMPARE(read_bytes(root() + QLatin1Char('/') + MARKER), xdg().toUtf8());

        // Done once: later checks stop at the marker.
        QVERIFY(write_bytes(xdg() + QStringLiteral("/later.txt"), "later"));
        QCOMPARE(data_dir(), root());
        QVERIFY(!exists(root() + QStringLiteral("/later.txt")));
    }

    void marker_holds_a_relative_xdg_path()
    {
        // A relative XDG_DATA_HOME is read from the working folder. The marker stores the
        // normalised relative text, so "./rel-xdg/" becomes "rel-xdg/mirvane-tray-timer".
        env->set("XDG_DATA_HOME", QStringLiteral("./rel-xdg/"));
        QVERIFY(write_bytes(env->work() + QStringLiteral("/rel-xdg/mirvane-tray-timer/config.json"), "{}"));
        QCOMPARE(app_root_dir(), root());
        QCOMPARE(read_bytes(root() + QLatin1Char('/') + MARKER), QByteArray("rel-xdg/mirvane-tray-timer"));
        QCOMPARE(read_bytes(root() + QStringLiteral("/config.json")), QByteArray("{}"));
    }

    void root_in_use_is_left_alone_data()
    {
        // Any one of these makes the root count as in use, so neither source is copied: a non-dot
        // entry (even an empty folder), settings.ini, or the marker as a file or a folder.
        QTest::addColumn<QString>("entry");
        QTest::newRow("empty folder") << "empty/";
        QTest::newRow("unrelated file") << "unrelated.txt";
        QTest::newRow("settings.ini") << "settings.ini";
        QTest::newRow("marker file") << MARKER;
        QTest::newRow("marker folder") << MARKER + QLatin1Char('/');
    }
    void root_in_use_is_left_alone()
    {
        QFETCH(QString, entry);
        const QString path = root() + QLatin1Char('/') + entry;
        QVERIFY(entry.endsWith(QLatin1Char('/')) ? QDir().mkpath(path) : write_bytes(path, ""));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/config.json"), "{}"));
        QVERIFY(write_bytes(legacy() + QStringLiteral("/config.json"), "{}"));
        const QStringList before = tree(root());

        QCOMPARE(app_root_dir(), root());
        QCOMPARE(tree(root()), before);
    }

    void legacy_folder_as_source_data()
    {
        // The suffix in layout gives the kind: "/" a folder, "@" a link to a real file, "!" a
        // dangling link. A legacy folder counts as a source only when config.json, settings.ini or
        // history.csv exists as a file, directly or through a link, with exactly that case.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("copied");
        QTest::newRow("config.json file") << "config.json" << true;
        QTest::newRow("settings.ini file") << "settings.ini" << true;
        QTest::newRow("history.csv linked to a file") << "history.csv@" << true;
        QTest::newRow("config.json folder") << "config.json/" << false;
        QTest::newRow("other files only") << "notes.txt" << false;
        QTest::newRow("name in other case") << "Config.json" << false;
        QTest::newRow("dangling link") << "history.csv!" << false;
    }
    void legacy_folder_as_source()
    {
        QFETCH(QString, layout);
        QFETCH(bool, copied);
        QVERIFY(write_bytes(legacy() + QStringLiteral("/other.txt"), "other"));
        QString name = layout;
        const QChar kind = name.back();
        if (kind == QLatin1Char('/') || kind == QLatin1Char('@') || kind == QLatin1Char('!'))
            name.chop(1);
        const QString path = legacy() + QLatin1Char('/') + name;
        if (kind == QLatin1Char('/')) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1Char('@')) {
            QVERIFY(write_bytes(env->base() + QStringLiteral("/target"), "linked"));
            QVERIFY(make_link(env->base() + QStringLiteral("/target"), path));
        } else if (kind == QLatin1Char('!')) {
            QVERIFY(make_link(env->base() + QStringLiteral("/nowhere"), path));
        } else {
            QVERIFY(write_bytes(path, "data"));
        }

        QCOMPARE(app_root_dir(), root());
        // other.txt shows that the whole folder was copied, not just the file that qualified it.
        QCOMPARE(exists(root() + QStringLiteral("/other.txt")), copied);
        if (copied)
            QCOMPARE(read_bytes(root() + QLatin1Char('/') + MARKER), legacy().toUtf8());
        else
            QVERIFY(!exists(root()));
    }

    void xdg_folder_wins_over_legacy()
    {
        // When both sources qualify, only the XDG folder is copied, so the legacy history.csv does
        // not appear.
        QVERIFY(write_bytes(xdg() + QStringLiteral("/config.json"), "xdg"));
        QVERIFY(write_bytes(legacy() + QStringLiteral("/config.json"), "legacy"));
        QVERIFY(write_bytes(legacy() + QStringLiteral("/history.csv"), "legacy"));
        QCOMPARE(default_config_path(), root() + QStringLiteral("/config.json"));
        QCOMPARE(tree(root()), (QStringList{MARKER, "config.json"}));
        QCOMPARE(read_bytes(root() + QStringLiteral("/config.json")), QByteArray("xdg"));
        QCOMPARE(read_bytes(root() + QLatin1Char('/') + MARKER), xdg().toUtf8());
    }

    void failed_copy_goes_on_with_the_next_source()
    {
        QVERIFY(write_bytes(xdg() + QStringLiteral("/config.json"), "xdg"));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/sub/good"), "good"));
        // The dangling sub/broken makes the xdg copy fail part way. That gives one warning, after
        // which the legacy folder is copied over what is already there.
        QVERIFY(make_link(env->base() + QStringLiteral("/nowhere"), xdg() + QStringLiteral("/sub/broken")));
        QVERIFY(write_bytes(legacy() + QStringLiteral("/config.json"), "legacy"));
        QVERIFY(write_bytes(legacy() + QStringLiteral("/legacy-only.txt"), "l"));

        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("failed to migrate data from %1 to %2").arg(xdg(), root())));
        QCOMPARE(app_root_dir(), root());

        // The partial copy stays, and the legacy copy goes over it.
        QCOMPARE(read_bytes(root() + QStringLiteral("/sub/good")), QByteArray("good"));
        QCOMPARE(read_bytes(root() + QStringLiteral("/config.json")), QByteArray("legacy"));
        QVERIFY(exists(root() + QStringLiteral("/legacy-only.txt")));
        // The marker names the source whose copy succeeded.
        QCOMPARE(read_bytes(root() + QLatin1Char('/') + MARKER), legacy().toUtf8());
    }

    void marker_that_cannot_be_written()
    {
        // A dangling link counts as no marker, and writing through it fails.
        QVERIFY(make_link(env->base() + QStringLiteral("/missing/marker"), root() + QLatin1Char('/') + MARKER));
        QVERIFY(write_bytes(xdg() + QStringLiteral("/config.json"), "{}"));

        // The copy itself succeeds; only the marker write warns.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("failed to write migration marker in %1").arg(root())));
        QCOMPARE(app_root_dir(), root());
        QCOMPARE(read_bytes(root() + QStringLiteral("/config.json")), QByteArray("{}"));

        // The copied files now keep the root in use: no second copy, no warning.
        QVERIFY(write_bytes(xdg() + QStringLiteral("/later.txt"), ""));
        QCOMPARE(app_root_dir(), root());
        QVERIFY(!exists(root() + QStringLiteral("/later.txt")));
    }

    void marker_write_failing_part_way()
    {
        QVERIFY(write_bytes(xdg() + QStringLiteral("/config.json"), "{}"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("failed to write migration marker in %1").arg(root())));
        {
            // Room for the copied file, not for the marker's path text, which
            // reaches the disk only when the marker is closed.
            testing::FileSizeLimit limit(8);
            // If the limit could not be set, the marker would be written and the expected warning
            // would never come.
            QVERIFY(limit.is_active());
            // Eight bytes leave room for "{}" but not for the marker's text, which is the full xdg
            // path.
            QCOMPARE(app_root_dir(), root());
        }
        // The copied file stays even though the marker failed.
        QCOMPARE(read_bytes(root() + QStringLiteral("/config.json")), QByteArray("{}"));
    }

    void root_in_the_xdg_folder_on_linux()
    {
        // On linux the root is the xdg folder itself. A legacy folder is migrated straight into
        // it, and the marker lands beside history.csv.
        platform->os = QStringLiteral("linux");
        QVERIFY(write_bytes(legacy() + QStringLiteral("/history.csv"), "rows"));
        QCOMPARE(default_history_path(), xdg() + QStringLiteral("/history.csv"));
        QCOMPARE(read_bytes(xdg() + QStringLiteral("/history.csv")), QByteArray("rows"));
        QCOMPARE(read_bytes(xdg() + QLatin1Char('/') + MARKER), legacy().toUtf8());
    }

    void unlistable_legacy_folder_is_warned_on_every_check()
    {
        QVERIFY(write_bytes(legacy() + QStringLiteral("/config.json"), "{}"));
        // The base is opened so the unprivileged user can reach the legacy folder, which itself
        // gets no permission bits at all.
        QVERIFY(open_to_all(env->base()));
        QVERIFY(QFile::setPermissions(legacy(), QFile::Permissions()));
        // Runs on every way out, QSKIP and failed checks included, so the temporary folder can
        // still be removed.
        const auto restore = qScopeGuard([&] { open_to_all(legacy()); });
        {
            Unprivileged unprivileged;
            // Where the effective user can still read the folder, this situation cannot be set up.
            if (readable(legacy()))
                QSKIP("permission bits are not enforced for this user");
            const QByteArray warning = QStringLiteral("failed to list directory %1").arg(legacy()).toUtf8();
            // Each of the two calls must warn.
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
            QCOMPARE(app_root_dir(), root());
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
            QCOMPARE(app_root_dir(), root());
        }
        // An unlistable source is not a source, so no root is made.
        QVERIFY(!exists(root()));
    }

    void unlistable_root_fails_every_path()
    {
        QVERIFY(QDir().mkpath(root()));
        QVERIFY(open_to_all(env->base()));
        // Searchable, so the marker test answers "absent", but not listable.
        QVERIFY(QFile::setPermissions(root(), QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        const auto restore = qScopeGuard([&] { open_to_all(root()); });
        {
            Unprivileged unprivileged;
            if (readable(root()))
                QSKIP("permission bits are not enforced for this user");
            // An unlistable root is not taken for empty. The listing error escapes as
            // filesystem_error from every path built on the root. legacy_config_path, which does
            // not look at the root, still resolves.
            QVERIFY_THROWS_EXCEPTION(std::filesystem::filesystem_error, app_root_dir());
            QVERIFY_THROWS_EXCEPTION(std::filesystem::filesystem_error, data_dir());
            QVERIFY_THROWS_EXCEPTION(std::filesystem::filesystem_error, default_config_path());
            QCOMPARE(legacy_config_path(), legacy() + QStringLiteral("/config.json"));
        }
    }

    // ---- The three helpers -------------------------------------------------

    void user_files_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("has_user_files");
        // Only non-dot entries count, whatever their kind: an empty folder or a dangling link is
        // enough. A missing path or a plain file has no user files.
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("empty folder") << "empty" << false;
        QTest::newRow("dot-named entries only") << "dots" << false;
        QTest::newRow("an empty sub-folder") << "subfolder" << true;
        QTest::newRow("a dangling link") << "dangling" << true;
        QTest::newRow("a file beside dot entries") << "file-and-dots" << true;
    }
    void user_files()
    {
        QFETCH(QString, layout);
        QFETCH(bool, has_user_files);
        const QString p = env->base() + QStringLiteral("/p");
        if (layout == QLatin1String("file"))
            QVERIFY(write_bytes(p, "x"));
        else if (layout != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(p));
        if (layout == QLatin1String("dots") || layout == QLatin1String("file-and-dots")) {
            QVERIFY(write_bytes(p + QStringLiteral("/.DS_Store"), ""));
            QVERIFY(QDir().mkpath(p + QStringLiteral("/.git")));
        }
        if (layout == QLatin1String("file-and-dots"))
            QVERIFY(write_bytes(p + QStringLiteral("/history.csv"), ""));
        if (layout == QLatin1String("subfolder"))
            QVERIFY(QDir().mkpath(p + QStringLiteral("/sub")));
        if (layout == QLatin1String("dangling"))
            QVERIFY(make_link(QStringLiteral("nowhere"), p + QStringLiteral("/link")));

        QCOMPARE(detail::_dir_has_user_files(p), has_user_files);
    }

    void data_folder_signature()
    {
        const QString p = env->base() + QStringLiteral("/p");
        // Neither a missing path nor a plain file counts as a data folder.
        QVERIFY(!detail::_looks_like_mirvane_data_dir(p));
        QVERIFY(write_bytes(p, ""));
        QVERIFY(!detail::_looks_like_mirvane_data_dir(p));
        QVERIFY(QFile::remove(p));
        // A loop of links is no file, and no error either.
        QVERIFY(make_link(QStringLiteral("config.json"), p + QStringLiteral("/config.json")));
        QVERIFY(!detail::_looks_like_mirvane_data_dir(p));
        QVERIFY(write_bytes(p + QStringLiteral("/history.csv"), ""));
        // A history.csv file alone is enough.
        QVERIFY(detail::_looks_like_mirvane_data_dir(p));
    }

    // ---- The copy ------------------------------------------------------------

    void copy_keeps_contents_modes_and_times()
    {
        const QString src = env->base() + QStringLiteral("/src");
        const QString dst = env->base() + QStringLiteral("/dst");
        // Both times have nonzero nanoseconds, so a copy that kept only whole seconds would be
        // caught.
        const timespec atime{1000000000, 123456789};
        const timespec mtime{1100000000, 987654321};

        QVERIFY(write_bytes(src + QStringLiteral("/a"), "new a"));
        QVERIFY(write_bytes(src + QStringLiteral("/sub/b"), "b"));
        QVERIFY(write_bytes(src + QStringLiteral("/sub/.DS_Store"), "nested"));
        QVERIFY(write_bytes(src + QStringLiteral("/.DS_Store"), "top"));
        // The bits give 0640 for a (rw owner, r group), 0400 for sub/b and 0750 for sub. A
        // read-only source file must still copy.
        QVERIFY(QFile::setPermissions(src + QStringLiteral("/a"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(QFile::setPermissions(src + QStringLiteral("/sub/b"), QFile::ReadOwner));
        QVERIFY(QFile::setPermissions(src + QStringLiteral("/sub"), QFile::ReadOwner | QFile::WriteOwner
                                                                        | QFile::ExeOwner | QFile::ReadGroup
                                                                        | QFile::ExeGroup));
        // Times are set after every write into sub, because adding entries would change the
        // folder's modification time.
        QVERIFY(set_times(src + QStringLiteral("/a"), atime, mtime));
        QVERIFY(set_times(src + QStringLiteral("/sub"), atime, mtime));

        // The copy merges into what is there, replacing files of the same name.
        QVERIFY(write_bytes(dst + QStringLiteral("/keep.txt"), "kept"));
        // The old a is longer than the new one, so a leftover tail would show if the replacement
        // did not truncate.
        QVERIFY(write_bytes(dst + QStringLiteral("/a"), "old a, longer than the new one"));

        // The copy merges: keep.txt must stay and a must be replaced.
        detail::_safe_copy_tree(src, dst);

        // Metadata first: listing or reading the copies would touch their access times.
        for (const QString& name : {QStringLiteral("/a"), QStringLiteral("/sub"), QStringLiteral("/sub/b")}) {
            const struct stat from = stat_of(src + name);
            const struct stat to = stat_of(dst + name);
            QCOMPARE(to.st_mode, from.st_mode);
            QVERIFY(to.st_mtim == from.st_mtim);
            QVERIFY(to.st_atim == from.st_atim);
        }
        QVERIFY(stat_of(dst + QStringLiteral("/a")).st_mtim == mtime);
        QVERIFY(stat_of(dst + QStringLiteral("/sub")).st_mtim == mtime);
        // & 07777 keeps the permission bits and drops the file-type bits of st_mode.
        QCOMPARE(stat_of(dst + QStringLiteral("/sub")).st_mode & 07777, mode_t(0750));
        QCOMPARE(stat_of(dst + QStringLiteral("/a")).st_mode & 07777, mode_t(0640));

        QCOMPARE(tree(dst), (QStringList{"a", "keep.txt", "sub/", "sub/.DS_Store", "sub/b"}));
        QCOMPARE(read_bytes(dst + QStringLiteral("/a")), QByteArray("new a"));
        QCOMPARE(read_bytes(dst + QStringLiteral("/keep.txt")), QByteArray("kept"));
        QCOMPARE(read_bytes(dst + QStringLiteral("/sub/b")), QByteArray("b"));
    }

    void failing_entry_spares_its_siblings_data()
    {
        QTest::addColumn<QString>("kind");
        // Each entry is something that cannot be copied as a regular file: a dangling link, a link
        // to a character device, or a named pipe.
        QTest::newRow("dangling link") << "nowhere";
        QTest::newRow("link to a device") << "/dev/zero";
        QTest::newRow("named pipe") << "<fifo>";
    }
    void failing_entry_spares_its_siblings()
    {
        QFETCH(QString, kind);
        const QString src = env->base() + QStringLiteral("/src");
        const QString dst = env->base() + QStringLiteral("/dst");
        QVERIFY(write_bytes(src + QStringLiteral("/sub/a-good"), "a"));
        const QString failing = src + QStringLiteral("/sub/failing");
        if (kind == QLatin1String("<fifo>"))
            QVERIFY(testing::make_named_pipe(failing));
        else
            QVERIFY(make_link(kind, failing));
        // exists follows the link, so this asks whether the device itself is there.
        if (kind.startsWith(QLatin1Char('/')) && !exists(kind))
            QSKIP("this system has no such device");
        QVERIFY(write_bytes(src + QStringLiteral("/sub/z-good"), "z"));
        {
            // Should the device be read after all, the test fails without
            // filling the disk.
            testing::FileSizeLimit limit(1 << 20);
            QVERIFY(limit.is_active());
            // Inside a subfolder the copy goes on past the failure and throws at the end, so
            // z-good, listed after the failing entry, is copied too.
            QVERIFY_THROWS_EXCEPTION(std::exception, detail::_safe_copy_tree(src, dst));
        }
        // Refused before anything was made in its place.
        QCOMPARE(tree(dst), (QStringList{"sub/", "sub/a-good", "sub/z-good"}));
    }

    void failing_entry_at_the_top_ends_the_copy()
    {
        const QString src = env->base() + QStringLiteral("/src");
        const QString dst = env->base() + QStringLiteral("/dst");
        for (const char* name : {"a", "b", "c", "d", "e"})
            QVERIFY(write_bytes(src + QLatin1Char('/') + QLatin1String(name), name));
        // The copy goes in the file system's order; a named pipe in the target
        // makes the middle entry of that order fail.
        QStringList order;
        for (const std::filesystem::directory_entry& entry :
             std::filesystem::directory_iterator(QFile::encodeName(src).toStdString()))
            order.append(QFile::decodeName(QByteArray::fromStdString(entry.path().filename().native())));
        QVERIFY(QDir().mkpath(dst));
        QVERIFY(testing::make_named_pipe(dst + QLatin1Char('/') + order[2]));

        // At the top level the first failure ends the copy. order[0] and order[1] are copied,
        // order[2] stays a pipe, and the last two never appear.
        QVERIFY_THROWS_EXCEPTION(std::exception, detail::_safe_copy_tree(src, dst));
        QStringList expected = order.first(3);
        expected.sort();
        QCOMPARE(tree(dst), expected);
        // Reading the content shows that order[1] was really copied, not just named.
        QCOMPARE(read_bytes(dst + QLatin1Char('/') + order[1]), order[1].toUtf8());
    }

    void file_onto_a_folder_goes_inside()
    {
        const QString src = env->base() + QStringLiteral("/src");
        const QString dst = env->base() + QStringLiteral("/dst");
        QVERIFY(write_bytes(src + QStringLiteral("/a"), "a"));
        QVERIFY(QDir().mkpath(dst + QStringLiteral("/a")));
        // A file whose name is taken by a folder in the target is placed inside that folder,
        // giving a/a.
        detail::_safe_copy_tree(src, dst);
        QCOMPARE(tree(dst), (QStringList{"a/", "a/a"}));
    }

    void copy_into_a_file_fails()
    {
        const QString src = env->base() + QStringLiteral("/src");
        const QString dst = env->base() + QStringLiteral("/dst");
        QVERIFY(write_bytes(src + QStringLiteral("/a"), "a"));
        QVERIFY(write_bytes(dst, "file"));
        // A target that is a file is refused with filesystem_error and left as it was.
        QVERIFY_THROWS_EXCEPTION(std::filesystem::filesystem_error, detail::_safe_copy_tree(src, dst));
        QCOMPARE(read_bytes(dst), QByteArray("file"));
    }

private:
    // These mirror init and the darwin layout: the executable's folder holds legacy data in
    // bin/data, and root is the Application Support folder under the test home.
    QString executable() const { return env->base() + QStringLiteral("/bin/mirvane-tray-timer"); }
    QString legacy() const { return env->base() + QStringLiteral("/bin/data"); }
    QString root() const { return env->home() + QStringLiteral("/Library/Application Support/mirvane-tray-timer"); }
    QString xdg() const { return env->xdg_data_home() + QStringLiteral("/mirvane-tray-timer"); }

    std::unique_ptr<testing::TempEnvironment> env;
    // Exists only between init and cleanup. root_folder_per_system and
    // root_in_the_xdg_folder_on_linux change its os field.
    std::unique_ptr<testing::FakePlatform> platform;
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
