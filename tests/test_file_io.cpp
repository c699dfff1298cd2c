#include "mirvane_app/file_io.h"

#include "file_bytes.h"
#include "named_pipe.h"
#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <stdexcept>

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
    // writes. The next success of the same writer for the same file removes
    // such regular files of its own naming, and nothing else.
    void leftover_temporaries_data()
    {
        QTest::addColumn<bool>("creates");
        QTest::addColumn<QString>("own");
        QTest::newRow("whole-file save") << false << "f.AbCdEf";
        QTest::newRow("new-file creation") << true << ".f.AbCdEf";
    }
    void leftover_temporaries()
    {
        QFETCH(bool, creates);
        QFETCH(QString, own);
        const QString folder = at("d");
        const QStringList files = {"f.AbCdEf",  ".f.AbCdEf",  "f.backup",  ".f.BACKUP", "f.Backup",
                                   "f.AbC123",  "f.AbCdE",    "f.AbCdEfG", "g.AbCdEf",  "xf.AbCdEf"};
        for (const QString& name : files)
            QVERIFY(write_bytes(folder + "/" + name, "part"));
        // Only regular files go: not a folder, nor a link (or what it leads to).
        QVERIFY(QDir().mkpath(folder + "/f.FoLdEr"));
        QVERIFY(QDir().mkpath(folder + "/.f.FoLdEr"));
        QVERIFY(write_bytes(at("elsewhere"), "kept"));
        QVERIFY(QFile::link(at("elsewhere"), folder + "/f.LiNkEd"));
        QVERIFY(QFile::link(at("elsewhere"), folder + "/.f.LiNkEd"));
        QVERIFY(testing::make_named_pipe(folder + "/f.PiPeDd"));
        QStringList expected = entries(folder);

        if (creates)
            QVERIFY(detail::create_whole_file(folder + "/f", "new"));
        else
            detail::save_whole_file(folder + "/f", "new");

        expected.removeOne(own);
        expected << "f";
        expected.sort();
        QCOMPARE(entries(folder), expected);
        QCOMPARE(read_bytes(at("elsewhere")), QByteArray("kept"));

        // A creation that finds the file there creates nothing and removes nothing.
        QVERIFY(write_bytes(folder + "/.f.QwErTy", "part"));
        QVERIFY(!detail::create_whole_file(folder + "/f", "again"));
        QVERIFY(QFile::exists(folder + "/.f.QwErTy"));
    }
};

QTEST_GUILESS_MAIN(TestFileIo)
#include "test_file_io.moc"
