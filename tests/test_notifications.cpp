/*
 * Tests Notifier, which shows a title and message in a way chosen by the system name a
 * FakePlatform reports. On macOS it runs a single command-line tool and then, depending on flags,
 * calls the fallback balloon and shows a frameless Qt toast. On Windows it asks the platform for a
 * toast and uses the balloon when that fails, and any other system gets the fallback alone. The
 * fake tools are shell scripts in a temporary bin folder, which is the whole of PATH; each script
 * saves its arguments under records/, so a test can see which tool ran and with what. init points
 * HOME, XDG_DATA_HOME, the working folder and PATH into the temporary tree and clears the
 * MIRVANE_* flags; cleanup puts them back and deletes every top-level widget.
 */
#include "fake_platform.h"
#include "mirvane_app/applescript.h"
#include "mirvane_app/notifications.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>

#include <signal.h>
#include <sys/types.h>

using mirvane_app::Notifier;
using mirvane_app::testing::FakePlatform;

namespace {

// Texts that every quoting fault shows up in: a non-ASCII title, a double
// quote and a line feed in the message.
const QString TITLE = QStringLiteral("专注结束");
const QString MESSAGE = QStringLiteral("Say \"hi\"\nthen 休息");
// The command osascript should get for TITLE and MESSAGE: each text becomes an AppleScript string
// literal, with the double quotes and the line feed backslash-escaped and the Chinese characters
// left as they are.
const QString SCRIPT =
    QStringLiteral("display notification \"Say \\\"hi\\\"\\nthen 休息\" with title \"专注结束\"");
// terminal-notifier gets the raw texts as separate arguments with no escaping, plus the default
// sound.
const QStringList NOTIFIER_ARGS = {QStringLiteral("-title"),   TITLE, QStringLiteral("-message"), MESSAGE,
                                   QStringLiteral("-sound"), QStringLiteral("default")};

// A null QString unsets the variable while an empty one sets it to empty text, which lets data
// rows tell "unset" and "empty" apart.
void set_env(const char* name, const QString& value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

// The toasts on screen: frameless tool windows that delete themselves.
QList<QWidget*> toasts()
{
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->testAttribute(Qt::WA_DeleteOnClose) && widget->findChild<QLabel*>())
            found.append(widget);
    }
    return found;
}

// Takes the first QTimer child; toast_window shows that this is the active single-shot timer that
// closes the toast.
QTimer* close_timer(QWidget* toast)
{
    return toast->findChild<QTimer*>();
}

}  // namespace

class TestNotifications : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _tmp;
    std::unique_ptr<FakePlatform> _platform;
    QString _old_cwd;
    QByteArray _old_path;
    QStringList _balloons;  // "title|message" per fallback call
    // How many toasts were on screen when the fallback ran; it stays -1 until then, which lets a
    // test check that the balloon came before the toast.
    int _toasts_at_balloon = -1;

    QString tmp(const QString& relative) const { return _tmp->filePath(relative); }
    QString bin() const { return tmp(QStringLiteral("bin")); }
    QString local_bin() const { return tmp(QStringLiteral("home/.local/bin")); }

    // A Notifier with app id "MirvaneApp" whose fallback records each call instead of showing a
    // tray balloon.
    Notifier recording_notifier()
    {
        return Notifier(QStringLiteral("MirvaneApp"), [this](const QString& title, const QString& message) {
            _toasts_at_balloon = int(toasts().size());
            _balloons.append(title + QLatin1Char('|') + message);
        });
    }

    // A shell script that records its arguments (NUL-separated) under
    // `record`, then runs `body`.
    void write_tool(const QString& folder, const QString& name, const QString& record,
                    const QString& body = QStringLiteral("exit 0"))
    {
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // printf reuses its format for each argument, so every argument is followed by a NUL byte.
        // The record is written before body runs, so a tool that then fails, hangs or is killed
        // still leaves its record.
        const QString text = QStringLiteral("#!/bin/sh\nprintf '%s\\000' \"$@\" > '%1'\n%2\n")
                                 .arg(tmp(QStringLiteral("records/") + record), body);
        file.write(text.toUtf8());
        file.close();
        // The file is executable by everyone, as the tool search requires; write_plain_file sets
        // the same bits without execute, making a file the search must skip.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    void write_plain_file(const QString& folder, const QString& name)
    {
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    // The arguments a fake tool was run with, or nothing when it never ran.
    std::optional<QStringList> recorded(const QString& record) const
    {
        QFile file(tmp(QStringLiteral("records/") + record));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Splitting on NUL leaves an empty piece after the final terminator, which removeLast
        // drops.
        QStringList args = QString::fromUtf8(file.readAll()).split(QChar(u'\0'));
        args.removeLast();
        return args;
    }

    QStringList records() const { return QDir(tmp(QStringLiteral("records"))).entryList(QDir::Files); }

private slots:
    void init()
    {
        // The off-screen platform says so whenever a stay-on-top window is
        // shown; every other warning is a failure unless a test expects it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support raise\\(\\)$)")));
        _tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(_tmp->isValid());
        for (const char* folder : {"home", "xdg", "work", "bin", "records"})
            QVERIFY(QDir().mkpath(tmp(QLatin1String(folder))));
        set_env("HOME", tmp(QStringLiteral("home")));
        set_env("XDG_DATA_HOME", tmp(QStringLiteral("xdg")));
        _old_cwd = QDir::currentPath();
        // Moving into an empty work folder lets macos_empty_path_searches_nothing place tools
        // there that PATH does not name.
        QVERIFY(QDir::setCurrent(tmp(QStringLiteral("work"))));
        _old_path = qgetenv("PATH");
        // PATH holds only the temporary bin folder, so no real terminal-notifier or osascript on
        // the machine can run.
        set_env("PATH", bin());
        for (const char* flag : {"MIRVANE_TRAY_POPUP", "MIRVANE_QT_TOAST", "MIRVANE_QT_TOAST_DURATION_MS"})
            qunsetenv(flag);
        // Each test starts as macOS; tests that need another system, or a failing platform, change
        // the fake's fields.
        _platform = std::make_unique<FakePlatform>(QStringLiteral("darwin"));
        _balloons.clear();
        _toasts_at_balloon = -1;
    }

    void cleanup()
    {
        // Deleting every top-level widget removes toasts whose close timers are still running, so
        // none of them carries into the next test.
        qDeleteAll(QApplication::topLevelWidgets());
        _platform.reset();
        qputenv("PATH", _old_path);
        QDir::setCurrent(_old_cwd);
        _tmp.reset();
    }

    void applescript_literal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        // Only double quote, backslash, line feed, return and tab are escaped. Every other
        // character, other control characters included, passes through inside the quotes, and
        // empty text gives a bare pair of quotes.
        QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
        QTest::newRow("plain ASCII and slash") << QStringLiteral("a/b c~") << QStringLiteral("\"a/b c~\"");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \\\"hi\\\"\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("\"a\\\\b\"");
        QTest::newRow("line feed, return, tab")
            << QStringLiteral("a\nb\rc\td") << QStringLiteral("\"a\\nb\\rc\\td\"");
        QTest::newRow("Chinese stays as it is") << QStringLiteral("专注结束") << QStringLiteral("\"专注结束\"");
        QTest::newRow("beyond the BMP stays as it is") << QStringLiteral("🍅") << QStringLiteral("\"🍅\"");
        QTest::newRow("controls without an escape pass through")
            << QStringLiteral("a") + QChar(0x01) + QChar(0x7f) + QStringLiteral("b")
            << QStringLiteral("\"a") + QChar(0x01) + QChar(0x7f) + QStringLiteral("b\"");
    }

    void applescript_literal()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(mirvane_app::applescript_string_literal(text), literal);
    }

    // Which tool runs: the first executable terminal-notifier on PATH, else an
    // executable regular file ~/.local/bin/terminal-notifier, else osascript.
    // Only that one runs, and it gets the texts as they are (osascript as one
    // UTF-8 script).
    void macos_tool_choice_data()
    {
        QTest::addColumn<QString>("on_path");  // "tool", "plain", "folder" or ""
        QTest::addColumn<QString>("local");    // "tool", "plain", "folder", "link" or ""
        QTest::addColumn<QString>("ran");
        QTest::newRow("on PATH wins") << "tool"
                                      << "tool"
                                      << "path-notifier";
        QTest::newRow("PATH entry not executable") << "plain"
                                                   << "tool"
                                                   << "local-notifier";
        QTest::newRow("PATH entry is a folder") << "folder"
                                                << "tool"
                                                << "local-notifier";
        QTest::newRow("only ~/.local/bin") << ""
                                           << "tool"
                                           << "local-notifier";
        QTest::newRow("~/.local/bin through a link") << ""
                                                     << "link"
                                                     << "local-notifier";
        QTest::newRow("~/.local/bin not executable") << ""
                                                     << "plain"
                                                     << "osascript";
        QTest::newRow("~/.local/bin is a folder") << ""
                                                  << "folder"
                                                  << "osascript";
        QTest::newRow("no terminal-notifier") << ""
                                              << ""
                                              << "osascript";
        QTest::newRow("nothing executable anywhere") << "plain"
                                                     << "plain"
                                                     << "osascript";
    }

    // The folder and link rows show the test is for an executable regular file after links are
    // followed: a folder named terminal-notifier is passed over, and a link to a tool elsewhere
    // counts.
    void macos_tool_choice()
    {
        QFETCH(QString, on_path);
        QFETCH(QString, local);
        QFETCH(QString, ran);
        const QString name = QStringLiteral("terminal-notifier");
        // osascript is always present, so a row whose terminal-notifier is skipped must show that
        // osascript ran.
        write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"));
        if (on_path == QLatin1String("tool"))
            write_tool(bin(), name, QStringLiteral("path-notifier"));
        else if (on_path == QLatin1String("plain"))
            write_plain_file(bin(), name);
        else if (on_path == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(bin() + QLatin1Char('/') + name));
        if (local == QLatin1String("tool")) {
            write_tool(local_bin(), name, QStringLiteral("local-notifier"));
        } else if (local == QLatin1String("link")) {
            write_tool(tmp(QStringLiteral("elsewhere")), QStringLiteral("tn"), QStringLiteral("local-notifier"));
            QVERIFY(QDir().mkpath(local_bin()));
            QVERIFY(QFile::link(tmp(QStringLiteral("elsewhere/tn")), local_bin() + QLatin1Char('/') + name));
        } else if (local == QLatin1String("plain")) {
            write_plain_file(local_bin(), name);
        } else if (local == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(local_bin() + QLatin1Char('/') + name));
        }

        Notifier notifier = recording_notifier();
        QVERIFY(notifier._notify_macos(TITLE, MESSAGE));

        // Exactly one record means no other tool ran, and a successful _notify_macos never calls
        // the fallback.
        QCOMPARE(records(), QStringList{ran});
        const QStringList expected = ran == QLatin1String("osascript") ? QStringList{QStringLiteral("-e"), SCRIPT}
                                                                       : NOTIFIER_ARGS;
        QCOMPARE(recorded(ran).value(), expected);
        QVERIFY(_balloons.isEmpty());
    }

    void macos_searches_path_folders_in_order()
    {
        const QString first = tmp(QStringLiteral("first"));
        const QString second = tmp(QStringLiteral("second"));
        // The non-executable file in the first folder is passed over, and the search stops at the
        // second folder, so the copy in bin never runs.
        write_plain_file(first, QStringLiteral("terminal-notifier"));
        write_tool(second, QStringLiteral("terminal-notifier"), QStringLiteral("second"));
        write_tool(bin(), QStringLiteral("terminal-notifier"), QStringLiteral("third"));
        set_env("PATH", first + QDir::listSeparator() + second + QDir::listSeparator() + bin());

        QVERIFY(recording_notifier()._notify_macos(TITLE, MESSAGE));
        QCOMPARE(records(), QStringList{QStringLiteral("second")});
    }

    // An empty PATH names no folder at all, not even the working folder.
    void macos_empty_path_searches_nothing()
    {
        write_tool(QDir::currentPath(), QStringLiteral("terminal-notifier"), QStringLiteral("cwd-notifier"));
        write_tool(QDir::currentPath(), QStringLiteral("osascript"), QStringLiteral("cwd-osascript"));
        set_env("PATH", QStringLiteral(""));

        // With no tool found, _notify_macos returns false and logs this warning.
        QTest::ignoreMessage(QtWarningMsg, "macOS notification failed");
        QVERIFY(!recording_notifier()._notify_macos(TITLE, MESSAGE));

        // The ~/.local/bin lookup comes from HOME rather than PATH, so it still finds a tool while
        // PATH is empty.
        write_tool(local_bin(), QStringLiteral("terminal-notifier"), QStringLiteral("local-notifier"));
        QVERIFY(recording_notifier()._notify_macos(TITLE, MESSAGE));
        QCOMPARE(records(), QStringList{QStringLiteral("local-notifier")});
    }

    // A successful native command is followed by the balloon and then the toast.
    void macos_success_shows_balloon_then_toast()
    {
        write_tool(bin(), QStringLiteral("terminal-notifier"), QStringLiteral("notifier"));
        Notifier notifier = recording_notifier();
        notifier.notify(TITLE, MESSAGE);

        QCOMPARE(_balloons, QStringList{TITLE + QLatin1Char('|') + MESSAGE});
        // Zero toasts at the moment of the balloon proves the balloon came first.
        QCOMPARE(_toasts_at_balloon, 0);
        const QList<QWidget*> shown = toasts();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->findChild<QLabel*>()->text(), TITLE + QLatin1Char('\n') + MESSAGE);
        // On macOS the platform fake is never called.
        QVERIFY(_platform->calls.isEmpty());
    }

    // Any failure of the one tool tried gives one warning and the fallback
    // alone, whatever the flags say; the other tool is never tried.
    void macos_failure_data()
    {
        QTest::addColumn<QString>("notifier_body");  // null: no terminal-notifier
        QTest::addColumn<QString>("osascript_body");  // null: no osascript
        QTest::newRow("terminal-notifier exits 1") << QStringLiteral("exit 1") << QStringLiteral("exit 0");
        QTest::newRow("terminal-notifier killed by a signal")
            << QStringLiteral("kill -9 $$") << QStringLiteral("exit 0");
        QTest::newRow("osascript exits 1") << QString() << QStringLiteral("exit 1");
        QTest::newRow("no osascript either") << QString() << QString();
    }

    void macos_failure()
    {
        QFETCH(QString, notifier_body);
        QFETCH(QString, osascript_body);
        if (!notifier_body.isNull())
            write_tool(bin(), QStringLiteral("terminal-notifier"), QStringLiteral("notifier"), notifier_body);
        if (!osascript_body.isNull())
            write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"), osascript_body);
        // Both flags are off, yet the fallback still runs after the failure, and no toast appears.
        set_env("MIRVANE_TRAY_POPUP", QStringLiteral("no"));
        set_env("MIRVANE_QT_TOAST", QStringLiteral("0"));

        QTest::ignoreMessage(QtWarningMsg, "macOS notification failed");
        recording_notifier().notify(TITLE, MESSAGE);

        // When terminal-notifier exists, its record is the only one, so osascript is not tried
        // after it fails.
        if (!notifier_body.isNull())
            QCOMPARE(records(), QStringList{QStringLiteral("notifier")});
        QCOMPARE(_balloons, QStringList{TITLE + QLatin1Char('|') + MESSAGE});
        QVERIFY(toasts().isEmpty());
    }

    // A hanging command holds the caller for the time limit only; it is then
    // killed and reaped, and the notification falls back.
    void macos_command_time_limit()
    {
        // The fake osascript execs a real sleep, so the process that must be killed keeps the pid
        // the script wrote before the exec.
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"), {QStringLiteral("/usr/bin"),
                                                                                        QStringLiteral("/bin")});
        QVERIFY(!sleep.isEmpty());
        const QString pid_file = tmp(QStringLiteral("osascript.pid"));
        write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"),
                   QStringLiteral("echo $$ > '%1'\nexec '%2' 30").arg(pid_file, sleep));

        QTest::ignoreMessage(QtWarningMsg, "macOS notification failed");
        QElapsedTimer clock;
        clock.start();
        recording_notifier().notify(TITLE, MESSAGE);
        const qint64 elapsed = clock.elapsed();

        // notify must return no sooner than 2450 ms and before 4000 ms, far short of the 30-second
        // sleep.
        QVERIFY2(elapsed >= 2450 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        QFile file(pid_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        // Gone entirely: a child killed but not reaped would still answer.
        QCOMPARE(::kill(pid, 0), -1);
        QCOMPARE(errno, ESRCH);
        QCOMPARE(_balloons.size(), 1);
        // After the timeout the balloon shows once, and with the flags unset still no toast
        // appears.
        QVERIFY(toasts().isEmpty());
    }

    // The two flags know only the off words "0", "false" and "no", trimmed and
    // in any case.
    void macos_flags_data()
    {
        QTest::addColumn<QString>("tray_popup");
        QTest::addColumn<QString>("qt_toast");
        QTest::addColumn<bool>("balloon");
        QTest::addColumn<bool>("toast");
        QTest::newRow("unset") << QString() << QString() << true << true;
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("") << true << true;
        QTest::newRow("No and 0") << QStringLiteral("No") << QStringLiteral("0") << false << false;
        QTest::newRow("spaced FALSE") << QStringLiteral("  FALSE ") << QStringLiteral(" no\t") << false << false;
        QTest::newRow("off and n are not off words") << QStringLiteral("off") << QStringLiteral("n") << true << true;
        QTest::newRow("on words") << QStringLiteral("1") << QStringLiteral("yes") << true << true;
        QTest::newRow("balloon only") << QStringLiteral("true") << QStringLiteral("false") << true << false;
        QTest::newRow("toast only") << QStringLiteral("0") << QStringLiteral("on") << false << true;
    }

    void macos_flags()
    {
        QFETCH(QString, tray_popup);
        QFETCH(QString, qt_toast);
        QFETCH(bool, balloon);
        QFETCH(bool, toast);
        // osascript succeeds here, so the flags alone decide whether a balloon and a toast appear.
        write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"));
        set_env("MIRVANE_TRAY_POPUP", tray_popup);
        set_env("MIRVANE_QT_TOAST", qt_toast);

        recording_notifier().notify(TITLE, MESSAGE);

        QCOMPARE(_balloons.size(), balloon ? 1 : 0);
        QCOMPARE(toasts().size(), toast ? 1 : 0);
    }

    void macos_without_fallback()
    {
        // A default Notifier has no fallback. A failed command shows nothing, not even a toast,
        // while a successful one shows the toast alone.
        Notifier notifier;
        QTest::ignoreMessage(QtWarningMsg, "macOS notification failed");
        notifier.notify(TITLE, MESSAGE);
        QVERIFY(toasts().isEmpty());

        write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"));
        notifier.notify(TITLE, MESSAGE);
        QCOMPARE(toasts().size(), 1);
    }

    // A fallback that throws never gets past notify: after a successful native
    // command it costs one warning and the toast still shows; elsewhere it is
    // dropped without a word.
    void throwing_fallback_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("command_succeeds");
        QTest::addColumn<bool>("platform_fails");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<int>("toast_count");
        QTest::newRow("macOS, command succeeded") << "darwin" << true << false
                                                  << QStringList{"macOS tray popup failed"} << 1;
        QTest::newRow("macOS, command failed") << "darwin" << false << false
                                               << QStringList{"macOS notification failed"} << 0;
        QTest::newRow("Windows, toast failed")
            << "windows" << true << true << QStringList{"Windows toast notification failed, using fallback"} << 0;
        QTest::newRow("Linux") << "linux" << true << false << QStringList{} << 0;
    }

    void throwing_fallback()
    {
        QFETCH(QString, os);
        QFETCH(bool, command_succeeds);
        QFETCH(bool, platform_fails);
        QFETCH(QStringList, warnings);
        QFETCH(int, toast_count);
        _platform->os = os;
        _platform->fail = platform_fails;
        if (command_succeeds)
            write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"));
        for (const QString& warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

        int calls = 0;
        // The first fallback throws a std::exception subclass and the second throws an int, so
        // notify must swallow exceptions of any type.
        Notifier by_std_error(QStringLiteral("MirvaneApp"), [&calls](const QString&, const QString&) {
            ++calls;
            throw std::runtime_error("tray gone");
        });
        QVERIFY_THROWS_NO_EXCEPTION(by_std_error.notify(TITLE, MESSAGE));
        // Each ignoreMessage covers one message only, so the expected warnings are queued again
        // for the second notifier.
        for (const QString& warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        Notifier by_anything(QStringLiteral("MirvaneApp"), [&calls](const QString&, const QString&) {
            ++calls;
            throw 42;
        });
        QVERIFY_THROWS_NO_EXCEPTION(by_anything.notify(TITLE, MESSAGE));

        QCOMPARE(calls, 2);
        // toast_count is per notify call, and there are two calls.
        QCOMPARE(toasts().size(), 2 * toast_count);
    }

    void windows_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("balloons");
        const QString toast = QStringList{"toast", "MirvaneApp", TITLE, MESSAGE}.join(QLatin1Char('|'));
        QTest::newRow("toast shown") << false << QStringList{toast} << 0;
        // The fake's beep fails too, which must not keep the balloon away.
        QTest::newRow("toast component missing") << true << QStringList{toast, "beep"} << 1;
    }

    void windows()
    {
        QFETCH(bool, fail);
        QFETCH(QStringList, calls);
        QFETCH(int, balloons);
        _platform->os = QStringLiteral("windows");
        _platform->fail = fail;
        // terminal-notifier is on PATH only to show that Windows never runs a macOS tool.
        write_tool(bin(), QStringLiteral("terminal-notifier"), QStringLiteral("notifier"));
        if (fail)
            QTest::ignoreMessage(QtWarningMsg, "Windows toast notification failed, using fallback");

        recording_notifier().notify(TITLE, MESSAGE);

        // The fake records each call as "|"-joined text. A failed toast is followed by a beep
        // call, and the balloon still shows.
        QCOMPARE(_platform->calls, calls);
        QCOMPARE(_balloons.size(), balloons);
        QVERIFY(records().isEmpty());
        QVERIFY(toasts().isEmpty());
    }

    void default_notifier_has_app_id_and_no_fallback()
    {
        _platform->os = QStringLiteral("windows");
        Notifier notifier;
        // The default constructor's app id "MirvaneApp" appears in the toast call. Without a
        // fallback, a failed toast costs only the warning and never throws.
        notifier.notify(TITLE, MESSAGE);
        const QString toast = QStringList{"toast", "MirvaneApp", TITLE, MESSAGE}.join(QLatin1Char('|'));
        QCOMPARE(_platform->calls, QStringList{toast});

        _platform->calls.clear();
        _platform->fail = true;
        QTest::ignoreMessage(QtWarningMsg, "Windows toast notification failed, using fallback");
        QVERIFY_THROWS_NO_EXCEPTION(notifier.notify(TITLE, MESSAGE));
    }

    // Every other system, whatever case its name comes in, gets the fallback
    // alone: no tool, no beep, no toast, no log line.
    void other_systems_data()
    {
        QTest::addColumn<QString>("os");
        QTest::newRow("linux") << "linux";
        QTest::newRow("freebsd") << "freebsd";
        QTest::newRow("empty name") << "";
    }

    void other_systems()
    {
        QFETCH(QString, os);
        _platform->os = os;
        // terminal-notifier is present, so an empty record list proves no tool ran on these
        // systems.
        write_tool(bin(), QStringLiteral("terminal-notifier"), QStringLiteral("notifier"));
        recording_notifier().notify(TITLE, MESSAGE);
        QCOMPARE(_balloons.size(), 1);
        QVERIFY(_platform->calls.isEmpty());
        QVERIFY(records().isEmpty());
        QVERIFY(toasts().isEmpty());
    }

    void system_name_is_compared_lower_cased()
    {
        // Names in mixed or upper case choose the same path as lower case: "Darwin" runs
        // osascript, and "WINDOWS" makes one platform call.
        _platform->os = QStringLiteral("Darwin");
        write_tool(bin(), QStringLiteral("osascript"), QStringLiteral("osascript"));
        recording_notifier().notify(TITLE, MESSAGE);
        QCOMPARE(records(), QStringList{QStringLiteral("osascript")});

        _platform->os = QStringLiteral("WINDOWS");
        recording_notifier().notify(TITLE, MESSAGE);
        QCOMPARE(_platform->calls.size(), 1);
    }

    void toast_window()
    {
        // The toast is a parentless frameless tool window that stays on top. It has no layout and
        // is sized to its one label's size hint.
        Notifier()._show_qt_toast_macos(TITLE, MESSAGE);
        const QList<QWidget*> shown = toasts();
        QCOMPARE(shown.size(), 1);
        QWidget* toast = shown.first();

        QVERIFY(toast->parent() == nullptr);
        QCOMPARE(toast->windowFlags(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        QVERIFY(toast->testAttribute(Qt::WA_MacAlwaysShowToolWindow));
        QCOMPARE(toast->styleSheet().simplified(),
                 QStringLiteral("QWidget { background: rgba(20, 20, 20, 220); border: 1px solid rgba(255, 255, 255, "
                                "40); border-radius: 12px; } QLabel { color: white; padding: 12px 14px; font-size: "
                                "13px; }"));
        QVERIFY(toast->layout() == nullptr);

        const QList<QLabel*> labels = toast->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QLabel* label = labels.first();
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        QVERIFY(label->wordWrap());
        QCOMPARE(toast->size(), label->sizeHint());

        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Placed 16 pixels in from the top-right corner of the available area. For example, an
        // area starting at x 0 with width 1440 and a toast 300 pixels wide give x = 0 + 1440 - 300
        // - 16 = 1124, and y is the area's top plus 16.
        QCOMPARE(toast->pos(), QPoint(available.x() + available.width() - toast->width() - 16, available.y() + 16));

        QTimer* timer = close_timer(toast);
        QVERIFY(timer);
        QVERIFY(timer->isSingleShot());
        QVERIFY(timer->isActive());
        // 4500 ms is the display time when MIRVANE_QT_TOAST_DURATION_MS is unset.
        QCOMPARE(timer->interval(), 4500);
    }

    void toast_label_width_data()
    {
        QTest::addColumn<int>("hint");
        QTest::addColumn<int>("width");
        // toast_label_width clamps a size hint to the range 260 to 360: 120 becomes 260, 300 stays
        // as it is, and 500 becomes 360.
        QTest::newRow("narrow") << 120 << 260;
        QTest::newRow("lower bound") << 260 << 260;
        QTest::newRow("between") << 300 << 300;
        QTest::newRow("upper bound") << 360 << 360;
        QTest::newRow("wide") << 500 << 360;
    }

    void toast_label_width()
    {
        QFETCH(int, hint);
        QFETCH(int, width);
        QCOMPARE(mirvane_app::detail::toast_label_width(hint), width);
    }

    // The real label, not just the rule: a short text is widened, a long one
    // held to the bound and wrapped.
    void toast_label_width_applied_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("width");
        QTest::newRow("short") << QStringLiteral("x") << 260;
        QTest::newRow("long") << QStringLiteral("a long message ").repeated(20) << 360;
    }

    void toast_label_width_applied()
    {
        QFETCH(QString, message);
        QFETCH(int, width);
        Notifier()._show_qt_toast_macos(QString(), message);
        QCOMPARE(toasts().size(), 1);
        QLabel* label = toasts().first()->findChild<QLabel*>();
        // The current, minimum and maximum widths all equal the clamped value, which fixes the
        // label's width so a long text wraps within it.
        QCOMPARE(label->width(), width);
        QCOMPARE(label->minimumWidth(), width);
        QCOMPARE(label->maximumWidth(), width);
    }

    void toast_text_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        // The expected texts fit title, a newline and message with the whole result trimmed at its
        // ends: "  T  " and "M  " give "T  \nM", and an empty title gives just "M".
        QTest::newRow("both") << "T" << "M" << "T\nM";
        QTest::newRow("empty title") << "" << "M" << "M";
        QTest::newRow("empty message") << "T" << "" << "T";
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("inner white space stays") << "  T  " << "M  " << "T  \nM";
    }

    void toast_text()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, text);
        Notifier()._show_qt_toast_macos(title, message);
        QCOMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first()->findChild<QLabel*>()->text(), text);
    }

    void toast_display_time_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<bool>("warns");
        // The variable is read as a whole number and clamped to the range 1000 to 15000, while
        // blank text means the 4500 default. So 999 and -5000 give 1000, and 15001 gives 15000.
        // Values past the int range clamp the same way without a warning.
        QTest::newRow("unset") << QString() << 4500 << false;
        QTest::newRow("empty") << "" << 4500 << false;
        QTest::newRow("spaces") << "   " << 4500 << false;
        QTest::newRow("spaced 3000") << " 3000\t" << 3000 << false;
        QTest::newRow("signed") << "+2000" << 2000 << false;
        QTest::newRow("zero") << "0" << 1000 << false;
        QTest::newRow("999") << "999" << 1000 << false;
        QTest::newRow("negative") << "-5000" << 1000 << false;
        QTest::newRow("15000") << "15000" << 15000 << false;
        QTest::newRow("above") << "15001" << 15000 << false;
        QTest::newRow("beyond int") << "99999999999" << 15000 << false;
        QTest::newRow("below int") << "-99999999999" << 1000 << false;
        // Not a whole number: the toast is already up, so it still goes
        // after the default time rather than staying for good.
        QTest::newRow("letters") << "soon" << 4500 << true;
        QTest::newRow("decimal point") << "2500.0" << 4500 << true;
    }

    void toast_display_time()
    {
        QFETCH(QString, value);
        QFETCH(int, milliseconds);
        QFETCH(bool, warns);
        set_env("MIRVANE_QT_TOAST_DURATION_MS", value);
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, "macOS Qt toast failed");

        Notifier()._show_qt_toast_macos(TITLE, MESSAGE);

        QCOMPARE(toasts().size(), 1);
        QTimer* timer = close_timer(toasts().first());
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), milliseconds);
    }

    void toast_off_creates_nothing()
    {
        set_env("MIRVANE_QT_TOAST", QStringLiteral(" False "));
        // An off word in MIRVANE_QT_TOAST, padded and in any case, means no widget is created at
        // all, not merely one left hidden.
        Notifier()._show_qt_toast_macos(TITLE, MESSAGE);
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // Each notification gets its own toast, placed by the same rule and
    // closed and deleted by its own timer.
    void toasts_close_themselves()
    {
        // A duration of 0 clamps to 1000 ms, so both toasts should close within about a second,
        // well inside the 5000 ms wait.
        set_env("MIRVANE_QT_TOAST_DURATION_MS", QStringLiteral("0"));
        Notifier()._show_qt_toast_macos(QStringLiteral("first"), MESSAGE);
        Notifier()._show_qt_toast_macos(QStringLiteral("second"), MESSAGE);
        const QList<QWidget*> shown = toasts();
        QCOMPARE(shown.size(), 2);
        // An equal y shows each toast is placed by the rule on its own, not stacked below the
        // other.
        QCOMPARE(shown[0]->pos().y(), shown[1]->pos().y());
        QPointer<QWidget> first = shown[0];
        QPointer<QWidget> second = shown[1];
        QPointer<QLabel> label = first->findChild<QLabel*>();

        QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), 5000);
        // The label is gone as well, so the toast was deleted together with its children, not just
        // hidden.
        QVERIFY(label.isNull());
    }
};

// QTEST_MAIN creates a QApplication here because the file includes QtWidgets, which the toast
// widgets need.
QTEST_MAIN(TestNotifications)
#include "test_notifications.moc"
