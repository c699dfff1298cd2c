#include "mirvane_app/file_io.h"

#include "file_bytes.h"
#include "named_pipe.h"
#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirvane_app;

namespace {

enum class Outcome { read, cannot_open, refused };

}  // namespace

Q_DECLARE_METATYPE(Outcome)

class TestFileIo : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::TempEnvironment> env;

    QString at(const QString& relative) const { return env->base() + QLatin1Char('/') + relative; }

    // The folder's entries, sorted; links end in "@", folders in "/".
    QStringList entries(const QString& folder) const
    {
        QStringList names;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                | QDir::NoDotAndDotDot))
            names << info.fileName() + (info.isSymLink() ? "@" : info.isDir() ? "/" : "");
        names.sort();
        return names;
    }

private slots:
    void init() { testing::start_quiet_test(env); }
    void cleanup() { env.reset(); }

    // Whatever is not a regular file is refused, apart from what cannot be
    // opened at all: a reader that treats the two apart relies on it.
    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("regular file") << "file" << Outcome::read;
        QTest::newRow("file of exactly the limit") << "limit" << Outcome::read;
        QTest::newRow("file past the limit") << "past the limit" << Outcome::refused;
        QTest::newRow("named pipe") << "pipe" << Outcome::refused;
        QTest::newRow("link to a device") << "device" << Outcome::refused;
        QTest::newRow("folder") << "folder" << Outcome::cannot_open;
        QTest::newRow("nothing") << "nothing" << Outcome::cannot_open;
    }
    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(Outcome, outcome);
        const QString path = at("f");
        const qint64 limit = 16;
        if (kind == "file" || kind == "limit" || kind == "past the limit")
            QVERIFY(write_bytes(path, QByteArray(kind == "file" ? 3 : kind == "limit" ? limit : limit + 1, 'x')));
        else if (kind == "pipe")
            QVERIFY(testing::make_named_pipe(path));
        else if (kind == "device")
            QVERIFY(QFile::link("/dev/zero", path));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));

        const auto read = [&] {
            try {
                detail::read_file(path, limit);
                return Outcome::read;
            } catch (const detail::FileRefused&) {
                return Outcome::refused;
            } catch (const std::runtime_error&) {
                return Outcome::cannot_open;
            }
        };
        const std::optional<Outcome> got = testing::finished_in_time(path, read);
        QVERIFY2(got, "the read waited for a writer on the named pipe");
        QCOMPARE(*got, outcome);
    }

    // A writer killed part-way leaves its temporary file beside the file it
    // writes. The next success of a writer of the same file removes such
    // files once they are old, and nothing a person or another running copy
    // may still need.
    void leftover_temporaries_data()
    {
        QTest::addColumn<bool>("creates");
        QTest::newRow("whole-file save") << false;
        QTest::newRow("new-file creation") << true;
    }
    void leftover_temporaries()
    {
        QFETCH(bool, creates);
        const QString folder = at("d");
        struct Entry {
            QString name;
            int age_minutes;
            bool removed;
        };
        const QList<Entry> files = {
            {".f.mirvane-tmp-AbCdEf", 16, true},
            {".f.mirvane-tmp-x1Y2z3", 60 * 24 * 400, true},
            // Another running copy's save, still under way, or a slow one.
            {".f.mirvane-tmp-QwErTy", 0, false},
            {".f.mirvane-tmp-UiOp12", 14, false},
            // A person's copies, mixed case, single case or dotted, however old.
            {"f.AbCdEf", 60, false},
            {"f.myCopy", 60, false},
            {"f.OLDcfg", 60, false},
            {"f.backup", 60, false},
            {".f.BACKUP", 60, false},
            {"f.old.one", 60, false},
            // Near misses of the program's naming.
            {"f.mirvane-tmp-AbCdEf", 60, false},
            {".f.mirvane-tmp-AbCdE", 60, false},
            {".f.mirvane-tmp-AbCdEfG", 60, false},
            {".f.mirvane-tmp-Ab_dEf", 60, false},
            {".g.mirvane-tmp-AbCdEf", 60, false},
            {".xf.mirvane-tmp-AbCdEf", 60, false},
        };
        for (const Entry& entry : files) {
            QVERIFY(write_bytes(folder + "/" + entry.name, "part"));
            QVERIFY(make_older(folder + "/" + entry.name, entry.age_minutes));
        }
        // Only regular files go: not a folder, nor a link (or what it leads to).
        QVERIFY(QDir().mkpath(folder + "/.f.mirvane-tmp-FoLdEr"));
        QVERIFY(write_bytes(at("elsewhere"), "kept"));
        QVERIFY(make_older(at("elsewhere"), 60));
        QVERIFY(QFile::link(at("elsewhere"), folder + "/.f.mirvane-tmp-LiNkEd"));
        QVERIFY(testing::make_named_pipe(folder + "/.f.mirvane-tmp-PiPeDd"));
        QStringList expected = entries(folder);

        if (creates)
            QVERIFY(detail::create_whole_file(folder + "/f", "new"));
        else
            detail::save_whole_file(folder + "/f", "new");

        for (const Entry& entry : files) {
            if (entry.removed)
                expected.removeOne(entry.name);
        }
        expected << "f";
        expected.sort();
        QCOMPARE(entries(folder), expected);
        QCOMPARE(read_bytes(folder + "/f"), QByteArray("new"));
        QCOMPARE(read_bytes(at("elsewhere")), QByteArray("kept"));

        // A creation that finds the file there creates nothing and removes nothing.
        QVERIFY(write_bytes(folder + "/.f.mirvane-tmp-ZxCvBn", "part"));
        QVERIFY(make_older(folder + "/.f.mirvane-tmp-ZxCvBn", 60));
        QVERIFY(!detail::create_whole_file(folder + "/f", "again"));
        QCOMPARE(read_bytes(folder + "/f"), QByteArray("new"));
        QVERIFY(QFile::exists(folder + "/.f.mirvane-tmp-ZxCvBn"));
    }

    // A new file is made as any new file is: 0666 less the umask, not
    // private to its owner like a toolkit's temporary file.
    void new_file_permissions_data()
    {
        QTest::addColumn<bool>("creates");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("save, umask 022") << false << 022 << 0644;
        QTest::newRow("save, umask 002") << false << 002 << 0664;
        QTest::newRow("save, umask 077") << false << 077 << 0600;
        QTest::newRow("creation, umask 002") << true << 002 << 0664;
    }
    void new_file_permissions()
    {
        QFETCH(bool, creates);
        QFETCH(int, mask);
        QFETCH(int, mode);
        const QString path = at("f");
        const mode_t previous = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        if (creates)
            QVERIFY(detail::create_whole_file(path, "new"));
        else
            detail::save_whole_file(path, "new");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(QString::number(info.st_mode & 07777, 8), QString::number(mode, 8));
    }

    // What a save refuses, in the words it has always used.
    void save_refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder" << "Filename refers to a directory";
        QTest::newRow("link to a folder") << "link to a folder" << "Filename refers to a directory";
        QTest::newRow("read-only file") << "read-only" << "Existing file %1 is not writable";
    }
    void save_refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = at("d/f");
        if (kind == "read-only") {
            if (::geteuid() == 0)
                QSKIP("the superuser may write any file");
            QVERIFY(write_bytes(path, "old"));
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        } else {
            QVERIFY(QDir().mkpath(at("folder")) && QDir().mkpath(at("d")));
            QVERIFY(kind == "folder" ? QDir().mkpath(path) : QFile::link(at("folder"), path));
        }
        const QStringList before = entries(at("d"));
        try {
            detail::save_whole_file(path, "new");
            QFAIL("saved");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("cannot open %1: %2").arg(path, QString(reason).replace("%1", path)));
        }
        QCOMPARE(entries(at("d")), before);
    }

    // A save replaces the content of the file a link leads to, keeps that
    // file's permissions, and leaves nothing else behind.
    void save_keeps_the_file_it_replaces()
    {
        const QString real = at("d/real");
        QVERIFY(write_bytes(real, "old"));
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0640), 0);
        QVERIFY(QFile::link(real, at("d/link")));

        detail::save_whole_file(at("d/link"), "new");

        QCOMPARE(read_bytes(real), QByteArray("new"));
        QVERIFY(QFileInfo(at("d/link")).isSymLink());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(real).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        QCOMPARE(entries(at("d")), (QStringList{"link@", "real"}));
    }
};

QTEST_GUILESS_MAIN(TestFileIo)
#include "test_file_io.moc"
