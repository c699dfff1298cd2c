/*
 * Exercises CsvStorage, the CSV history store, against real files in a fresh temporary folder for
 * each test. Each test runs between init and cleanup, which set up the folder and point the
 * executable path at a legacy location. The helpers build records and the exact row bytes the
 * store is expected to write. The tests cover the byte layout of appends, migration of a legacy
 * file on the first append, file modes, dangling links, rollback when a size limit stops a write,
 * and two forked processes appending at once. They also cover the reading rules: columns found by
 * title, rows left out, newest-first order, decoding in pieces, refusing invalid UTF-8, and daily
 * totals.
 */
#include "mirvane_app/paths.h"
#include "mirvane_app/storage_csv.h"

#include "file_bytes.h"
#include "file_size_limit.h"
#include "temp_environment.h"

#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirvane_app;

namespace mirvane_app {
// Lets QCOMPARE print a SessionRecord when a comparison fails. QTest finds this overload through
// argument-dependent lookup, so it must sit in the record's own namespace. An absent minutes value
// prints as "-", which keeps it apart from any number.
char* toString(const SessionRecord& r)
{
    const auto minutes = [](const std::optional<int>& m) { return m ? QString::number(*m) : QStringLiteral("-"); };
    return QTest::toString(QStringLiteral("SessionRecord(%1, %2, %3, %4, %5, %6)")
                               .arg(r.date, minutes(r.focus_minutes), minutes(r.short_break_minutes),
                                    minutes(r.long_break_minutes), r.start_time, r.end_time));
}

// The same for DailyStats: the date, then the count, then the minutes.
char* toString(const DailyStats& d)
{
    return QTest::toString(QStringLiteral("DailyStats(%1, %2, %3)").arg(d.date).arg(d.focus_count).arg(d.focus_minutes));
}
}  // namespace mirvane_app

namespace {

// The header row the store writes into a new or empty file, ended by CR LF. Its six titles follow
// the column order that row_of uses.
const QByteArray HEADER = "日期,集中精力,短暂休息,长休息,开始时间,结束时间\r\n";

// Builds a focus record whose date is the first ten characters of `start` and whose end is the
// same day at 23:59:59. For "2024-03-01 09:00:00" that gives date "2024-03-01" and end "2024-03-01
// 23:59:59", with both breaks absent.
SessionRecord focus(const QString& start, int minutes = 25)
{
    return SessionRecord{start.left(10), minutes, std::nullopt, std::nullopt, start, start.left(11) + "23:59:59"};
}

// The bytes of `record`'s row as the store writes it.
QByteArray row_of(const SessionRecord& record)
{
    // Dereferences focus_minutes, so it suits only focus records. It quotes nothing, so it suits
    // only cells without commas, quotes or line breaks. The two break columns come out empty.
    return QStringLiteral("%1,%2,,,%3,%4\r\n")
        .arg(record.date, QString::number(*record.focus_minutes), record.start_time, record.end_time)
        .toUtf8();
}

// Like focus(), but fills only the short break minutes, so the record adds nothing to a day's
// focus count or minutes.
SessionRecord short_break(const QString& start, int minutes = 5)
{
    return SessionRecord{start.left(10), std::nullopt, minutes, std::nullopt, start, start.left(11) + "23:59:59"};
}

}  // namespace

// Each private slot is one test. QTest calls init before each one and cleanup after it, so every
// test starts on an empty temporary folder.
class TestStorageCsv : public QObject {
    Q_OBJECT

private:
    // Created by init and released by cleanup. Its base() is the folder that every path in a test
    // lies under.
    std::unique_ptr<testing::TempEnvironment> env;

    // Turns a path relative to the temporary folder into a full one.
    QString at(const QString& relative) const { return env->base() + QLatin1Char('/') + relative; }

    QString file;    // the history file the tests use
    QString legacy;  // the legacy "history.csv"

private slots:
    void init()
    {
        // Gives `env` a new temporary environment before anything resolves a path.
        testing::start_quiet_test(env);
        file = at("data/history.csv");
        legacy = at("legacy/data/history.csv");
        // Placing the executable in legacy/ is what makes `legacy` the file that a first append
        // copies from.
        detail::set_executable_path_for_testing(at("legacy/mirvane-tray-timer"));
    }

    void cleanup()
    {
        // Resets the executable path before the temporary folder is released.
        detail::set_executable_path_for_testing(QString());
        env.reset();
    }

    void first_append_on_a_fresh_folder()
    {
        const CsvStorage storage(file);
        QCOMPARE(storage.path(), file);
        QVERIFY(!QFileInfo::exists(at("data")));  // construction touches nothing
        QCOMPARE(storage.read_all(), QList<SessionRecord>{});
        QVERIFY(!QFileInfo::exists(at("data")));  // nor does reading

        const SessionRecord record{"2024-03-01", 25, std::nullopt, std::nullopt, "2024-03-01 09:00:05",
                                   "2024-03-01 09:25:06"};
        // The first append creates the data folder and writes HEADER before the row.
        storage.append(record);
        QCOMPARE(read_bytes(file), HEADER + "2024-03-01,25,,,2024-03-01 09:00:05,2024-03-01 09:25:06\r\n");
        // The row read back compares equal field by field, including the absent break minutes.
        QCOMPARE(storage.read_all(), QList<SessionRecord>{record});

        // Preparing again changes nothing, and no temporary file is left.
        storage.ensure_ready();
        // Hidden entries are listed too, so a leftover dot-named temporary file would fail the
        // check.
        QCOMPARE(QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"history.csv"});
    }

    void default_location()
    {
        // Built with no path, the store uses default_history_path(). A second store opened on that
        // path sees the row, so both reach the same file.
        const CsvStorage storage;
        QCOMPARE(storage.path(), default_history_path());
        storage.append(focus("2024-03-01 09:00:00"));
        QCOMPARE(CsvStorage(default_history_path()).read_all().size(), 1);
    }

    void cells_are_quoted_only_when_needed()
    {
        const CsvStorage storage(file);
        // Each cell that needs quoting appears here, alongside an absent minutes value and a
        // negative one.
        const SessionRecord odd{"a,b", std::nullopt, 5, -3, "say \"hi\"", "line\nbreak"};
        storage.append(odd);
        // The comma, the quotes and the line break each force quoting, and a quote inside a cell
        // is doubled. The absent value is written as an empty cell and -3 is written as it is.
        QCOMPARE(read_bytes(file), HEADER + "\"a,b\",,5,-3,\"say \"\"hi\"\"\",\"line\nbreak\"\r\n");
        // Reading undoes the quoting, including the line break inside a quoted cell.
        QCOMPARE(storage.read_all(), QList<SessionRecord>{odd});
    }

    void legacy_copied_byte_for_byte_on_first_append()
    {
        // LF line ends, a last line without its end and a title of its own:
        // copied as they are, and the copy's first line serves as header.
        const QByteArray old = "日期,集中精力,开始时间,结束时间,note\n2024-01-02,30,2024-01-02 08:00:00,"
                               "2024-01-02 08:30:00,\xE6\x97\xA7";
        QVERIFY(write_bytes(legacy, old));
        const CsvStorage storage(file);
        // Reading does not fall back to the legacy file, and neither construction nor reading
        // creates the data folder.
        QCOMPARE(storage.read_all(), QList<SessionRecord>{});
        QVERIFY(!QFileInfo::exists(at("data")));

        const SessionRecord record = focus("2024-03-01 09:00:00");
        storage.append(record);
        // The legacy text ends without a line end, so the store puts CR LF before its own row. It
        // adds no header, because the copy already has a first line.
        QCOMPARE(read_bytes(file),
                 old + "\r\n2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 23:59:59\r\n");
        // The legacy file is only read, never changed.
        QCOMPARE(read_bytes(legacy), old);

        // The appended row follows CSV_HEADER, not the legacy titles: under
        // those it has no start time and is left out.
        QCOMPARE(storage.read_all(), (QList<SessionRecord>{SessionRecord{
                                         "2024-01-02", 30, std::nullopt, std::nullopt, "2024-01-02 08:00:00",
                                         "2024-01-02 08:30:00"}}));
    }

    // Each row gives a umask and the mode the file must end with, which is 0666 less the mask: 022
    // gives 0644 and 077 gives 0600.
    void new_file_gets_the_usual_permissions_data()
    {
        QTest::addColumn<bool>("from_legacy");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("header row, umask 022") << false << 022 << 0644;
        QTest::newRow("header row, umask 002") << false << 002 << 0664;
        QTest::newRow("header row, umask 077") << false << 077 << 0600;
        // Checks that a copied legacy file gets the same mode as a file started with a header row.
        QTest::newRow("legacy copy, umask 022") << true << 022 << 0644;
    }
    void new_file_gets_the_usual_permissions()
    {
        QFETCH(bool, from_legacy);
        QFETCH(int, mask);
        QFETCH(int, mode);
        if (from_legacy)
            QVERIFY(write_bytes(legacy, HEADER));
        // As open(O_CREAT) would make it: 0666 less the umask, not private to
        // the owner like the temporary file it is written through.
        const mode_t previous = ::umask(mode_t(mask));
        // The umask applies to the whole process, so the guard restores it even when a failed
        // check returns early.
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        CsvStorage(file).append(focus("2024-03-01 09:00:00"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        // Only the permission bits are compared. Both sides are printed in octal, so a failure
        // shows the modes as they are usually written.
        QCOMPARE(QString::number(info.st_mode & 07777, 8), QString::number(mode, 8));
    }

    void failed_legacy_copy_leaves_no_partial_file()
    {
        // A folder in place of the legacy file cannot be read.
        QVERIFY(QDir().mkpath(legacy));
        const CsvStorage storage(file);
        // A failed copy only produces this warning; the append itself still succeeds.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("failed to migrate legacy history from %1 to %2")
                                                          .arg(legacy, file)));
        storage.append(focus("2024-03-01 09:00:00"));
        // The store went on with a header row of its own.
        QVERIFY(read_bytes(file).startsWith(HEADER));
        // Neither a half-written copy nor a temporary file remains beside the new file.
        QCOMPARE(QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"history.csv"});
    }

    // Each row names the target of data/history.csv, and none of the targets exists yet. "{base}"
    // is replaced by the temporary folder to make an absolute link.
    void dangling_link_at_the_path_data()
    {
        QTest::addColumn<QString>("link_target");
        QTest::addColumn<bool>("from_legacy");
        QTest::newRow("relative link") << "../real/history.csv" << false;
        QTest::newRow("absolute link") << "{base}/real/history.csv" << false;
        // data/history.csv points to real/link.csv, which points on to real/history.csv, so the
        // link is followed twice.
        QTest::newRow("link to a link") << "../real/link.csv" << false;
        QTest::newRow("legacy copy through the link") << "../real/history.csv" << true;
    }
    void dangling_link_at_the_path()
    {
        QFETCH(QString, link_target);
        QFETCH(bool, from_legacy);
        QVERIFY(QDir().mkpath(at("data")));
        QVERIFY(QDir().mkpath(at("real")));
        // Both links are made before any target exists, so each one dangles.
        QVERIFY(QFile::link(link_target.replace(QLatin1String("{base}"), env->base()), file));
        QVERIFY(QFile::link(QStringLiteral("history.csv"), at("real/link.csv")));
        if (from_legacy)
            QVERIFY(write_bytes(legacy, HEADER));

        // The file comes into being where the link points, and the link stays.
        const CsvStorage storage(file);
        storage.append(focus("2024-03-01 09:00:00"));
        QVERIFY(QFileInfo(file).isSymLink());
        QCOMPARE(read_bytes(at("real/history.csv")),
                 HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 23:59:59\r\n");
        QCOMPARE(storage.read_all(), QList<SessionRecord>{focus("2024-03-01 09:00:00")});
        // System makes QDir list dangling links as well. The listing shows that the store left no
        // temporary file in the folder where the file was made.
        QCOMPARE(QDir(at("real")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"history.csv", "link.csv"}));
    }

    // Sixty rows put the legacy file well over the 1024-byte limit, so the copy fails part way,
    // while the header and one row fit under it.
    void legacy_copy_failing_mid_write_leaves_no_partial_file()
    {
        QByteArray old = HEADER;
        for (int day = 1; day <= 60; ++day)
            old += QStringLiteral("2024-01-%1,25,,,2024-01-01 08:00:00,2024-01-01 08:25:00\r\n").arg(day).toUtf8();
        QVERIFY(write_bytes(legacy, old));
        const CsvStorage storage(file);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("failed to migrate legacy history from %1 to %2")
                                                          .arg(legacy, file)));
        {
            // Room for the header and one row, far less than the legacy file.
            testing::FileSizeLimit limit(1024);
            // The test depends on the limit being in force; without it the copy would succeed.
            QVERIFY(limit.is_active());
            storage.append(focus("2024-03-01 09:00:00"));
        }
        // The limit ended with its scope. The file holds exactly the header and the new row, with
        // none of the legacy rows.
        QCOMPARE(read_bytes(file), HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 23:59:59\r\n");
        QCOMPARE(QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"history.csv"});
        QCOMPARE(read_bytes(legacy), old);
    }

    void readiness_failure_reaches_the_caller()
    {
        // "plain" is a regular file, so no folder can be made at plain/ and the store cannot get
        // ready.
        QVERIFY(write_bytes(at("plain"), "x"));
        const CsvStorage storage(at("plain/history.csv"));
        // The failure is thrown from append rather than swallowed, and the blocking file is left
        // unchanged.
        QVERIFY_THROWS_EXCEPTION(std::exception, storage.append(focus("2024-03-01 09:00:00")));
        QCOMPARE(read_bytes(at("plain")), QByteArray("x"));
        // Reading a file that cannot exist is an empty history.
        QCOMPARE(storage.read_all(), QList<SessionRecord>{});
    }

    void empty_file_gets_the_header_row()
    {
        // A file of zero bytes is treated as new and gets HEADER first.
        QVERIFY(write_bytes(file, ""));
        const CsvStorage storage(file);
        storage.append(focus("2024-03-01 09:00:00"));
        QCOMPARE(read_bytes(file), HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 23:59:59\r\n");
        QCOMPARE(storage.read_all(), QList<SessionRecord>{focus("2024-03-01 09:00:00")});

        // A file holding anything at all, even a lone line end, keeps it as its first line.
        QVERIFY(write_bytes(file, "\r\n"));
        storage.append(focus("2024-03-01 09:00:00"));
        // No HEADER is added: the lone line end stays the file's first line and the row follows
        // it.
        QCOMPARE(read_bytes(file), "\r\n2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 23:59:59\r\n");
    }

    // `ending` is what follows the last row in the file, and `added` is what the store must insert
    // before its own row. Only a file that ends in neither CR nor LF gets CR LF added.
    void last_row_without_its_line_end_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QByteArray>("added");
        QTest::newRow("cut off") << QByteArray() << QByteArray("\r\n");
        QTest::newRow("CR LF") << QByteArray("\r\n") << QByteArray();
        QTest::newRow("lone CR") << QByteArray("\r") << QByteArray();
        QTest::newRow("lone LF") << QByteArray("\n") << QByteArray();
    }
    void last_row_without_its_line_end()
    {
        QFETCH(QByteArray, ending);
        QFETCH(QByteArray, added);
        const QByteArray before = HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 09:25:00" + ending;
        QVERIFY(write_bytes(file, before));
        const CsvStorage storage(file);
        storage.append(focus("2024-03-02 09:00:00"));
        QCOMPARE(read_bytes(file), before + added + "2024-03-02,25,,,2024-03-02 09:00:00,2024-03-02 23:59:59\r\n");
        // Rows read newest first, so the appended row comes before the old one whatever ending the
        // old row had.
        QCOMPARE(storage.read_all(), (QList<SessionRecord>{
                                         focus("2024-03-02 09:00:00"),
                                         SessionRecord{"2024-03-01", 25, std::nullopt, std::nullopt,
                                                       "2024-03-01 09:00:00", "2024-03-01 09:25:00"},
                                     }));
    }

    // Each limit is the old size plus `room`. In "line end written, row cut off" the file lacks
    // its final CR LF; three bytes let the write put the CR LF and one more byte before it fails,
    // and all of that must be undone.
    void failed_write_leaves_the_file_as_it_was_data()
    {
        const QByteArray row = row_of(focus("2024-03-01 09:00:00"));
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("room");  // bytes the write gets before the disk is full
        QTest::addColumn<QByteArray>("added");  // by the next append, once there is room
        QTest::newRow("row cut off") << HEADER + row << 5 << row_of(focus("2024-03-02 09:00:00"));
        QTest::newRow("no room at all") << HEADER + row << 0 << row_of(focus("2024-03-02 09:00:00"));
        QTest::newRow("line end written, row cut off")
            << HEADER + row.chopped(2) << 3 << "\r\n" + row_of(focus("2024-03-02 09:00:00"));
        // An empty file gets HEADER first, so five bytes cut into the header itself, and the next
        // append writes both the header and the row.
        QTest::newRow("header of an empty file cut off") << QByteArray() << 5
                                                         << HEADER + row_of(focus("2024-03-02 09:00:00"));
    }
    void failed_write_leaves_the_file_as_it_was()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, room);
        QFETCH(QByteArray, added);
        QVERIFY(write_bytes(file, before));
        const CsvStorage storage(file);
        QString error;
        {
            // The append may grow the file by `room` bytes and then fails with EFBIG.
            testing::FileSizeLimit limit(rlim_t(before.size() + room));
            QVERIFY(limit.is_active());
            // The error is caught here rather than by QVERIFY_THROWS_EXCEPTION, so that its
            // message can be compared.
            try {
                storage.append(focus("2024-03-02 09:00:00"));
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        // Everything the failed append wrote is gone, and the file is byte for byte as before.
        QCOMPARE(read_bytes(file), before);
        // The system's own reason, not a stand-in for it.
        QCOMPARE(error, QStringLiteral("cannot write %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(EFBIG))));

        // No cut-off row for the next append to mend into a row of its own.
        storage.append(focus("2024-03-02 09:00:00"));
        // With the limit gone, the next append adds exactly `added`, with no bytes left over from
        // the failed attempt.
        QCOMPARE(read_bytes(file), before + added);
        QCOMPARE(storage.read_all().first(), focus("2024-03-02 09:00:00"));
        // An empty `before` held no row, so only the appended row is read.
        QCOMPARE(storage.read_all().size(), before.isEmpty() ? 1 : 2);
    }

    void two_processes_appending_at_once_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("no file yet") << QByteArray("<none>");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("header row") << HEADER;
    }
    void two_processes_appending_at_once()
    {
        QFETCH(QByteArray, before);
        if (before != "<none>")
            QVERIFY(write_bytes(file, before));
        // Each process appends enough rows that the two processes' appends overlap.
        constexpr int ROWS = 2000;
        const CsvStorage storage(file);
        // record(2, 7) gives date "2024-03-02", start "2024-03-02 00000007", seven focus minutes
        // and end "end". The date and start differ for every process and row, so each row is
        // unique.
        const auto record = [](int process, int row) {
            const QString start = QStringLiteral("2024-03-0%1 %2").arg(process).arg(row, 8, 10, QLatin1Char('0'));
            return SessionRecord{start.left(10), row, std::nullopt, std::nullopt, start, QStringLiteral("end")};
        };

        // Both wait on one pipe and start together when it closes.
        int gate[2];
        // gate[0] is the read end and gate[1] the write end.
        QCOMPARE(::pipe(gate), 0);
        QList<pid_t> children;
        for (int process = 1; process <= 2; ++process) {
            const pid_t pid = ::fork();
            // Each child works on its own copy of `storage`. It leaves through _exit, so no
            // destructor or test-framework exit code inherited from the parent runs in it.
            if (pid == 0) {
                ::close(gate[1]);
                char byte = 0;
                // The read returns 0 only at end of file, which comes once every write end is
                // closed. Any other result makes the child exit with 2 without appending.
                int status = ::read(gate[0], &byte, 1) == 0 ? 0 : 2;
                try {
                    for (int row = 0; row < ROWS && status == 0; ++row)
                        storage.append(record(process, row));
                } catch (...) {
                    // Any exception from append makes the exit status 1, which the parent then
                    // reports.
                    status = 1;
                }
                ::_exit(status);
            }
            // A failed fork adds no pid, and the size check after the waits catches that.
            if (pid > 0)
                children.append(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        // Every child must exit normally with status 0, which means all its rows were appended.
        for (const pid_t pid : children) {
            int status = -1;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        QCOMPARE(children.size(), 2);

        // One header row, then every row exactly once and whole: no blank
        // line, and nothing torn or run together.
        QSet<QByteArray> expected;
        for (int process = 1; process <= 2; ++process)
            for (int row = 0; row < ROWS; ++row)
                expected.insert(row_of(record(process, row)).chopped(2));
        const QByteArray bytes = read_bytes(file);
        QVERIFY(bytes.startsWith(HEADER));
        QVERIFY(bytes.endsWith("\r\n"));
        // A doubled line end would mean an empty line between rows.
        QCOMPARE(bytes.count("\r\n\r\n"), 0);
        // Splitting on LF leaves each line with its CR and leaves one empty piece after the final
        // LF.
        QList<QByteArray> lines = bytes.mid(HEADER.size()).split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), 2 * ROWS);
        QSet<QByteArray> found;
        for (const QByteArray& line : lines) {
            // A line that lost its CR, was cut short or ran into another is not in `expected`, and
            // QVERIFY2 prints it.
            QVERIFY2(line.endsWith('\r') && expected.contains(line.chopped(1)), line.constData());
            found.insert(line);
        }
        // 4000 distinct lines out of 4000 means no row appears twice.
        QCOMPARE(found.size(), 2 * ROWS);
        // The reader also finds all 4000 rows under the single header.
        QCOMPARE(storage.read_all().size(), 2 * ROWS);
    }

    void byte_order_mark_hides_the_date_column()
    {
        // The byte order mark stays part of the first title, so no column carries the date title
        // and every row lacks a date.
        QVERIFY(write_bytes(file, "\xEF\xBB\xBF" + HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 09:25:00\r\n"));
        // Rows without a date are left out, and no warning is expected for them.
        QCOMPARE(CsvStorage(file).read_all(), QList<SessionRecord>{});
    }

    void rows_left_out()
    {
        // Only the first row and the last are kept. The others have letters for minutes, no cells,
        // an empty or blank date, no start time, or too few cells to reach an end time.
        QVERIFY(write_bytes(file, HEADER
                                  + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 09:25:00\r\n"
                                    "2024-03-01,abc,,,2024-03-01 10:00:00,2024-03-01 10:25:00\r\n"
                                    "\r\n"
                                    ",25,,,2024-03-01 11:00:00,2024-03-01 11:25:00\r\n"
                                    "   ,25,,,2024-03-01 12:00:00,2024-03-01 12:25:00\r\n"
                                    "2024-03-01,25,,,,2024-03-01 13:25:00\r\n"
                                    "2024-03-01,,5,,2024-03-01 14:00:00\r\n"
                                    "   \r\n"
                                    "2024-03-01,, 5 ,,2024-03-01 15:00:00,2024-03-01 15:05:00,extra\r\n"));
        // The row with letters in its minutes is the one expected to warn.
        QTest::ignoreMessage(QtWarningMsg, "skipping unparsable CSV row");
        const QList<SessionRecord> records = CsvStorage(file).read_all();
        // " 5 " reads as 5, and the cell past the last title is ignored. The 15:00 row comes first
        // because it is newer.
        QCOMPARE(records, (QList<SessionRecord>{
                              SessionRecord{"2024-03-01", std::nullopt, 5, std::nullopt, "2024-03-01 15:00:00",
                                            "2024-03-01 15:05:00"},
                              SessionRecord{"2024-03-01", 25, std::nullopt, std::nullopt, "2024-03-01 09:00:00",
                                            "2024-03-01 09:25:00"},
                          }));
    }

    void newest_first_and_ties_in_file_order()
    {
        // Sorting uses the start time alone; the dates here are only labels for checking the
        // order.
        QVERIFY(write_bytes(file, HEADER
                                  + "a,1,,,2024-03-01 09:00:00,x\r\n"
                                    "b,2,,,2024-03-02 09:00:00,x\r\n"
                                    "c,3,,,2024-03-01 09:00:00,x\r\n"
                                    "d,4,,,2024-03-02 09:00:00,x\r\n"
                                    // Code-point order: U+10000 after U+FF61, which UTF-16 order would reverse.
                                    "e,5,,,\xEF\xBD\xA1,x\r\n"
                                    "f,6,,,\xF0\x90\x80\x80,x\r\n"));
        QStringList dates;
        for (const SessionRecord& record : CsvStorage(file).read_all())
            dates.append(record.date);
        // b and d share a start time and keep their file order, as do a and c.
        QCOMPARE(dates, (QStringList{"f", "e", "b", "d", "a", "c"}));
    }

    // A file the program wrote is oldest first; it may also have been
    // turned round or edited by hand. Either way: newest first, ties in file order.
    void newest_first_whatever_the_file_order_data()
    {
        QTest::addColumn<QStringList>("starts");  // one row per start time, dated "a", "b", ... in file order
        QTest::addColumn<QString>("dates");
        // Ties keep file order: the three 11 rows read d, e, f.
        QTest::newRow("oldest first, with ties") << QStringList{"09", "09", "10", "11", "11", "11"} << "defcab";
        QTest::newRow("newest first, with ties") << QStringList{"11", "11", "10", "09", "09"} << "abcde";
        QTest::newRow("all equal") << QStringList{"09", "09", "09"} << "abc";
        QTest::newRow("one row") << QStringList{"09"} << "a";
        // Starts 10, 09, 11, 09, 10 for a to e give 11 (c), then 10 (a, e), then 09 (b, d), which
        // spells "caebd".
        QTest::newRow("mixed") << QStringList{"10", "09", "11", "09", "10"} << "caebd";
    }

    void newest_first_whatever_the_file_order()
    {
        QFETCH(QStringList, starts);
        QFETCH(QString, dates);
        QByteArray bytes = HEADER;
        for (qsizetype i = 0; i < starts.size(); ++i)
            bytes += char('a' + i) + QByteArray(",1,,,2024-03-01 ") + starts[i].toLatin1() + ":00:00,x\r\n";
        QVERIFY(write_bytes(file, bytes));
        QString read;
        for (const SessionRecord& record : CsvStorage(file).read_all())
            read += record.date;
        QCOMPARE(read, dates);
    }

    void header_with_many_extra_titles()
    {
        // A spreadsheet may save thousands of empty columns after the real ones.
        const QByteArray empties(100000, ',');
        // Titles: date at 0, focus at 1, 99999 empty ones, start at 100001, end at 100002, date
        // again at 100003, then 100000 more empty ones. The first row lines up with them cell for
        // cell.
        QVERIFY(write_bytes(file, "日期,集中精力" + empties + "开始时间,结束时间,日期" + empties + "\r\n"
                                  + "x,25" + empties + "2024-03-01 09:00:00,2024-03-01 09:25:00,2024-03-01\r\n"
                                  + "2024-03-02,5,,,2024-03-02 09:00:00\r\n"));
        // The later "日期" column holds the date; the short second row has no end time.
        QCOMPARE(CsvStorage(file).read_all(), (QList<SessionRecord>{SessionRecord{
                                                 "2024-03-01", 25, std::nullopt, std::nullopt,
                                                 "2024-03-01 09:00:00", "2024-03-01 09:25:00"}}));
    }

    // The file is read and decoded a piece at a time: a character, a quoted
    // cell or a CR LF cut by a piece's end must read as if it were whole.
    void rows_across_read_pieces()
    {
        // The first row's start cell is quoted and holds a CR LF, multi-byte characters and
        // doubled quotes.
        const QByteArray row = "2024-03-01,25,,,\"09:00\r\n\xF0\x9F\x98\x80 \xE6\x97\xA5\"\"q\"\" x\",\xC3\xA9\r\n"
                               "2024-03-02,5,,,2024-03-02 09:00:00,e\r\n";
        const QList<SessionRecord> expected{
            SessionRecord{"2024-03-02", 5, std::nullopt, std::nullopt, "2024-03-02 09:00:00", "e"},
            SessionRecord{"2024-03-01", 25, std::nullopt, std::nullopt,
                          QString::fromUtf8("09:00\r\n\xF0\x9F\x98\x80 \xE6\x97\xA5\"q\" x"), QStringLiteral("é")},
        };
        // A row without date that fills the file up to where the piece ends.
        const QByteArray filler_start = HEADER + ",,,,,,";
        for (qsizetype cut = 0; cut <= row.size(); ++cut) {
            // The filler line and its CR LF end `cut` bytes before the piece boundary, so the
            // boundary falls `cut` bytes into `row`. cut 0 puts it just before the row and cut
            // row.size() just after, and every byte between is tried.
            const qsizetype padding = detail::HISTORY_READ_PIECE - filler_start.size() - 2 - cut;
            QVERIFY(write_bytes(file, filler_start + QByteArray(padding, 'p') + "\r\n" + row));
            // Every split must give the same two records, newest first.
            QCOMPARE(CsvStorage(file).read_all(), expected);
        }

        // A character cut off by the end of the file is invalid, wherever the piece ends.
        QVERIFY(write_bytes(file, HEADER + "2024-03-01,25,,,09:00,\xE6\x97"));
        QVERIFY_THROWS_EXCEPTION(std::exception, CsvStorage(file).read_all());
        // A full piece of padding pushes the cut character past the first piece.
        QVERIFY(write_bytes(file, filler_start + QByteArray(detail::HISTORY_READ_PIECE, 'p') + "\xE6\x97"));
        QVERIFY_THROWS_EXCEPTION(std::exception, CsvStorage(file).read_all());
    }

    void reordered_header()
    {
        // The titles come in a different order, and the focus title appears twice, at index 2 and
        // index 4.
        QVERIFY(write_bytes(file,
                        "结束时间,开始时间,集中精力,日期,集中精力\r\n"
                        "2024-03-01 09:25:00,2024-03-01 09:00:00,99,2024-03-01,25,ignored\r\n"
                        "2024-03-02 09:25:00,2024-03-02 09:00:00,,2024-03-02\r\n"
                        "2024-03-04 09:25:00,2024-03-04 09:00:00,99,2024-03-04\r\n"));
        const CsvStorage storage(file);
        // A repeated title reads its last column, even past a short row's end;
        // cells past the titles are ignored, missing ones absent.
        QCOMPARE(storage.read_all(),
                 (QList<SessionRecord>{
                     SessionRecord{"2024-03-04", std::nullopt, std::nullopt, std::nullopt, "2024-03-04 09:00:00",
                                   "2024-03-04 09:25:00"},
                     SessionRecord{"2024-03-02", std::nullopt, std::nullopt, std::nullopt, "2024-03-02 09:00:00",
                                   "2024-03-02 09:25:00"},
                     SessionRecord{"2024-03-01", 25, std::nullopt, std::nullopt, "2024-03-01 09:00:00",
                                   "2024-03-01 09:25:00"},
                 }));

        // Appended rows keep CSV_HEADER order and so read into the wrong fields.
        storage.append(focus("2024-03-03 09:00:00"));
        // Under these titles the new row puts its date in the end time column and "25" under the
        // start time, and it leaves the date column empty.
        QVERIFY(read_bytes(file).endsWith("\r\n2024-03-03,25,,,2024-03-03 09:00:00,2024-03-03 23:59:59\r\n"));
        QTest::ignoreMessage(QtWarningMsg, "skipping unparsable CSV row");  // a time in the focus column
        // The new row is dropped, so the count stays at three.
        QCOMPARE(storage.read_all().size(), 3);
    }

    // A file that does not decode is refused as a whole, and the refusal is
    // all it reports: no row of the piece that fails reaches a reader, and
    // no row read before it is warned about.
    void invalid_utf8_fails_the_whole_read_data()
    {
        QTest::addColumn<QByteArray>("before");  // the file up to its bad bytes: a character without its last byte
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("records");     // in the file once the character is whole
        QTest::addColumn<int>("unparsable");  // rows it then warns about
        const QByteArray bad_minutes = "2024-03-01,abc,,,2024-03-01 10:00:00,2024-03-01 10:25:00\r\n";
        // A dateless row longer than a whole piece, so anything after it lies in a later piece
        // than bad_minutes.
        const QByteArray rest_of_piece = ",,,,,," + QByteArray(detail::HISTORY_READ_PIECE, 'p') + "\r\n";
        const QByteArray before_end_time = "2024-03-02,25,,,2024-03-02 09:00:00,";
        // The cut character is followed by a line end, so it stands on its own line; once mended,
        // that line is a one-cell row with no date.
        QTest::newRow("a row of their own after a good one")
            << HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 09:25:00\r\n" << QByteArray("\r\n") << 1 << 0;
        // Here the cut character sits inside the focus minutes, so the mended row still fails to
        // parse and warns.
        QTest::newRow("in minutes with letters")
            << HEADER + "2024-03-01,2" << QByteArray("min,,,2024-03-01 09:00:00,2024-03-01 09:25:00\r\n") << 0 << 1;
        // The bad row lies in an earlier piece than the bad bytes, yet it must not be warned about
        // while the read fails.
        QTest::newRow("a piece after one with bad minutes")
            << HEADER + bad_minutes + rest_of_piece + before_end_time << QByteArray("\r\n") << 1 << 1;
        // The file ends right after the cut character, with no line end.
        QTest::newRow("cut off by the end, after bad minutes")
            << HEADER + bad_minutes + before_end_time << QByteArray() << 1 << 1;
        QTest::newRow("cut off by the end, after a good row")
            << HEADER + "2024-03-01,25,,,2024-03-01 09:00:00,2024-03-01 09:25:00\r\n" << QByteArray() << 1 << 0;
    }

    void invalid_utf8_fails_the_whole_read()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(int, records);
        QFETCH(int, unparsable);
        QVERIFY(write_bytes(file, before + "\xE6\x97" + after));
        const CsvStorage storage(file);
        // Runs a read and returns the exception's message, or an empty string when nothing is
        // thrown, so a missing throw fails the comparison.
        const auto error_of = [](const std::function<void()>& read) {
            try {
                read();
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        };
        const QString refusal = QStringLiteral("cannot decode %1: not valid UTF-8").arg(file);
        QCOMPARE(error_of([&] { storage.read_all(); }), refusal);
        // aggregate_daily with no records reads the file, so it fails in the same way.
        QCOMPARE(error_of([&] { storage.aggregate_daily(); }), refusal);
        QStringList handed_out;
        QCOMPARE(error_of([&] {
                     // The predicate collects each date it is given and returns true.
                     storage.read_matching([&](QStringView date) {
                         handed_out.append(date.toString());
                         return true;
                     });
                 }),
                 refusal);
        // The empty list shows that no row reached the predicate before the refusal.
        QCOMPARE(handed_out, QStringList());

        // Mended, the same file reads and warns as it always did.
        QVERIFY(write_bytes(file, before + "\xE6\x97\xA5" + after));
        // Warnings are ignored only where the mended file is expected to produce them.
        for (int i = 0; i < unparsable; ++i)
            QTest::ignoreMessage(QtWarningMsg, "skipping unparsable CSV row");
        QCOMPARE(storage.read_all().size(), records);
    }

    void daily_totals()
    {
        const CsvStorage storage(file);
        // A record counts toward a day's focus whenever it has focus minutes, including zero and
        // negative values. Break minutes are never summed.
        const QList<SessionRecord> records{
            focus("2024-03-01 09:00:00", 25),      short_break("2024-03-01 09:30:00"),
            focus("2024-03-02 09:00:00", 0),       short_break("2024-03-03 09:00:00"),
            focus("2024-03-01 10:00:00", 30),      focus("2024-03-02 10:00:00", -5),
            SessionRecord{"2024-03-01", 10, 5, 15, "x", "y"},
        };
        // 2024-03-01 has focus minutes 25, 30 and 10 (from the mixed record), giving 3 and 65.
        // 2024-03-02 has 0 and -5, giving 2 and -5. 2024-03-03 has only a break but still gets a
        // 0, 0 entry. Days come newest first.
        QCOMPARE(storage.aggregate_daily(records), (QList<DailyStats>{
                                                       {"2024-03-03", 0, 0},
                                                       {"2024-03-02", 2, -5},
                                                       {"2024-03-01", 3, 65},
                                                   }));

        // Given records are used as they are: the file, unreadable here, is not read.
        QVERIFY(write_bytes(file, "\xFF"));
        // An empty list gives no days, even though the file would fail to decode.
        QCOMPARE(storage.aggregate_daily(QList<SessionRecord>{}), QList<DailyStats>{});
        QCOMPARE(storage.aggregate_daily(QList<SessionRecord>{records[1]}),
                 (QList<DailyStats>{{"2024-03-01", 0, 0}}));

        // Without records, those of the file.
        QVERIFY(write_bytes(file, HEADER + "2024-03-05,20,,,2024-03-05 09:00:00,x\r\n2024-03-05,20,,,2024-03-05 10:00:00,x\r\n"
                                           "2024-03-04,7,,,2024-03-04 09:00:00,x\r\n2024-03-05,1,,,2024-03-05 11:00:00,x\r\n"
                                           "2024-03-06,,5,,2024-03-06 09:00:00,x\r\n"));
        // From the file, 2024-03-05 sums 20, 20 and 1 into 3 sessions and 41 minutes, and
        // 2024-03-04 has one session of 7. The break-only 2024-03-06 shows 0 and 0.
        QCOMPARE(storage.aggregate_daily(),
                 (QList<DailyStats>{{"2024-03-06", 0, 0}, {"2024-03-05", 3, 41}, {"2024-03-04", 1, 7}}));
    }
};

// Runs the tests under a QCoreApplication with no GUI. The moc include provides the meta-object
// code that the Q_OBJECT class in this .cpp needs.
QTEST_GUILESS_MAIN(TestStorageCsv)
#include "test_storage_csv.moc"
