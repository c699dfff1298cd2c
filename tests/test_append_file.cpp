/*
 * Checks what an append to a text file leaves behind when the file system misbehaves, by swapping
 * the platform file opener for one that wraps each real file in FaultyFile. Each data row picks a
 * set of Faults, the bytes the file must hold afterwards and the error reason expected.
 * failed_append seeds the file with BEFORE, appends ROW through detail::append_to_file and
 * compares both. The installed opener captures the current row's Faults by reference, so cleanup
 * removes it before the next test function runs.
 */
#include "mirvane_app/append_file.h"

#include "file_bytes.h"
#include "temp_environment.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace mirvane_app;

namespace {

// Seed content; it ends in a line break, so the append callback sees a clean end of BEFORE.size()
// bytes and returns ROW.
const QByteArray BEFORE = "title\r\nfirst\r\n";
// The row each test appends; a write stopped at 3 bytes leaves only "sec" of it in the file.
const QByteArray ROW = "second\r\n";
// Written by a second handle in the middle of a failed write, standing for another running copy of
// the program.
const QByteArray OTHER = "other copy's\r\n";

// Where an append goes wrong, on top of the system's own file.
struct Faults {
    bool no_locks = false;                 // the file system refuses every lock
    // -1 passes every write through whole; 0 or more cuts the bytes to that length before the real
    // write and then reports a failure.
    int write_stops_at = -1;          // the disk fills after this many bytes
    bool other_copy_appends = false;  // ... while another copy appends its row
    bool sync_fails = false;
    bool cut_back_refused = false;  // an append-only file, say
    bool close_fails = false;       // a network file system that could not store the bytes
};

// Wraps the real append file opened at the same path: size and byte reads go straight through, and
// each fault flag replaces exactly one result.
class FaultyFile final : public platform::AppendFile {
public:
    FaultyFile(const QString& path, const Faults& faults)
        : _path(path), _real(platform::open_for_append(path)), _faults(faults)
    {
    }

    // Reports no lock when no_locks is set, even if the real file did take one, so the appender
    // follows its no-lock path.
    bool locked() const override { return !_faults.no_locks && _real->locked(); }
    platform::FileFailure size(qint64& size) override { return _real->size(size); }
    platform::FileFailure byte_at(qint64 offset, char& byte) override { return _real->byte_at(offset, byte); }

    platform::WriteResult write_at_end(const QByteArray& bytes) override
    {
        if (_faults.write_stops_at < 0)
            return _real->write_at_end(bytes);
        // With write_stops_at 3, bytes.left(3) of "second\r\n" is "sec", which is what the
        // partial-write rows expect to find after BEFORE.
        platform::WriteResult result = _real->write_at_end(bytes.left(_faults.write_stops_at));
        if (_faults.other_copy_appends) {
            QFile other(_path);
            // QFile opens its own handle and takes no lock, so OTHER lands right after the partial
            // bytes, like a writer that ignores locks.
            if (!other.open(QIODevice::Append) || other.write(OTHER) < 0)
                qFatal("the other copy's row could not be written");
        }
        // Only the failure text is overridden; the rest of the result stays as the real partial
        // write set it.
        result.failure = QStringLiteral("No space left on device");
        return result;
    }

    platform::FileFailure sync() override
    {
        // With the fault set, the real sync is never called.
        return _faults.sync_fails ? platform::FileFailure(QStringLiteral("Input/output error")) : _real->sync();
    }

    platform::FileFailure cut_back(qint64 size) override
    {
        // A refused cut-back leaves the real file untouched, so any partial bytes stay, as the
        // cut-back-refused rows expect.
        return _faults.cut_back_refused ? platform::FileFailure(QStringLiteral("Operation not permitted"))
                                        : _real->cut_back(size);
    }

    platform::FileFailure close() override
    {
        // The real file is closed first even when a fault is set, so the handle is released and
        // the bytes already written stay; only the reported failure changes.
        const platform::FileFailure failure = _real->close();
        return _faults.close_fails ? platform::FileFailure(QStringLiteral("Disk quota exceeded")) : failure;
    }

private:
    QString _path;
    std::unique_ptr<platform::AppendFile> _real;
    Faults _faults;
};

}  // namespace

// Registers Faults with Qt's meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Faults)

class TestAppendFile : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::TempEnvironment> env;

private slots:
    void init() { testing::start_quiet_test(env); }
    void cleanup()
    {
        // Removes the test opener; the lambda from failed_append holds a reference to a local that
        // dies with that test function.
        detail::set_append_opener_for_testing({});
        env.reset();
    }

    // What a failed append leaves in the file: its own bytes are taken back
    // only where nothing else can go with them, and the error tells the rest.
    void failed_append_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("reason");  // none: the append succeeds

        QTest::newRow("nothing wrong") << Faults{} << BEFORE + ROW << QString();
        QTest::newRow("no locks, nothing wrong") << Faults{.no_locks = true} << BEFORE + ROW << QString();

        // With locks held, whatever was written is cut back to BEFORE and the error carries only
        // the system's reason.
        QTest::newRow("disk full before any byte") << Faults{.write_stops_at = 0} << BEFORE << "No space left on device";
        QTest::newRow("disk full part-way") << Faults{.write_stops_at = 3} << BEFORE << "No space left on device";
        // Without a lock the partial "sec" is left in place and the reason adds that part of the
        // row may remain.
        QTest::newRow("disk full part-way, no locks")
            << Faults{.no_locks = true, .write_stops_at = 3} << BEFORE + "sec"
            << "No space left on device; part of the row may remain in the file";
        QTest::newRow("disk full part-way, no locks, another copy's row meanwhile")
            << Faults{.no_locks = true, .write_stops_at = 3, .other_copy_appends = true} << BEFORE + "sec" + OTHER
            << "No space left on device; part of the row may remain in the file";
        // A lock is held here, yet OTHER still lands after "sec"; then both are left and the same
        // may-remain note is given.
        QTest::newRow("disk full part-way, another writer that takes no lock")
            << Faults{.write_stops_at = 3, .other_copy_appends = true} << BEFORE + "sec" + OTHER
            << "No space left on device; part of the row may remain in the file";
        QTest::newRow("disk full part-way, cut-back refused")
            << Faults{.write_stops_at = 3, .cut_back_refused = true} << BEFORE + "sec"
            << "No space left on device; part of the row was left in the file, as it could not be cut back: "
               "Operation not permitted";

        // Sync fails with a lock held: the whole row is cut back and the reason is just the
        // system's.
        QTest::newRow("sync fails") << Faults{.sync_fails = true} << BEFORE << "Input/output error";
        QTest::newRow("sync fails, no locks") << Faults{.no_locks = true, .sync_fails = true} << BEFORE + ROW
                                              << "Input/output error; the row may remain in the file";
        QTest::newRow("sync fails, cut-back refused")
            << Faults{.sync_fails = true, .cut_back_refused = true} << BEFORE + ROW
            << "Input/output error; the row was left in the file, as it could not be cut back: Operation not permitted";

        // A close failure leaves the row in place with a may-remain note, even though locks work.
        QTest::newRow("close fails") << Faults{.close_fails = true} << BEFORE + ROW
                                     << "Disk quota exceeded; the row may remain in the file";
    }
    void failed_append()
    {
        QFETCH(Faults, faults);
        QFETCH(QByteArray, after);
        QFETCH(QString, reason);
        const QString path = env->base() + QStringLiteral("/history.csv");
        QVERIFY(write_bytes(path, BEFORE));
        detail::set_append_opener_for_testing(
            [&faults](const QString& opened) { return std::make_unique<FaultyFile>(opened, faults); });

        QString error;
        try {
            // The callback gets the file's size and last byte before the append; any other view
            // makes it return "wrong end", which then shows up as a mismatch in the after column.
            detail::append_to_file(path, [](const detail::FileEnd& end) {
                return end.size == BEFORE.size() && end.last_byte == '\n' ? ROW : QByteArray("wrong end");
            });
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }

        // Every failure is wrapped as "cannot write <path>: <reason>"; an empty reason means no
        // exception was thrown at all.
        QCOMPARE(error, reason.isEmpty() ? QString() : QStringLiteral("cannot write %1: %2").arg(path, reason));
        QCOMPARE(read_bytes(path), after);
    }
};

QTEST_GUILESS_MAIN(TestAppendFile)
#include "test_append_file.moc"
