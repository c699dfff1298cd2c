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
};

QTEST_GUILESS_MAIN(TestFileIo)
#include "test_file_io.moc"
