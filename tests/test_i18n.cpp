/*
 * Tests the translator against JSON catalogs named after a language code, with each test's
 * catalogs kept in a fresh temporary folder. init() points the catalog folder there and clears any
 * shared translator, so each test starts with no instance, and cleanup() undoes both. Tests either
 * write a catalog and then call Translator::setup, Translator::switch_language or instance(), or
 * write a catalog that must be refused and check the error and what stays shared. Slow loads are
 * run against a deadline through testing::finished_in_time. main also serves as a helper that
 * prints the catalog folder when run through a symbolic link.
 */
#include "mirvane_app/file_io.h"
#include "mirvane_app/i18n.h"

#include "named_pipe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include <unistd.h>

using namespace mirvane_app;

namespace {

// Stands for a named pipe in place of the catalog.
constexpr char NAMED_PIPE[] = "<named pipe>";

// A key of three characters for each of the first 62^3 numbers, "000" first.
QByteArray short_key(int number)
{
    static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Three base-62 digits, most significant first: 62 gives "010" and 3844 gives "100". The
    // number must stay below 62^3, or the first index runs past DIGITS.
    const char key[] = {DIGITS[number / (62 * 62)], DIGITS[number / 62 % 62], DIGITS[number % 62]};
    return QByteArray(key, 3);
}

// The catalog with as many short keys as fit under the size cap when every
// key is given each of `values` in turn: all keys the first value, then all
// of them the next. Numbers alone fit 131,071 keys.
QByteArray biggest_catalog(const QList<QByteArray>& values)
{
    // Each member costs the key with its quotes, the colon and the comma (7 bytes, since sizeof
    // counts the terminating NUL) plus the value. For {"0", "\"t\""} that is 8 + 10 = 18 bytes per
    // key.
    qsizetype per_key = 0;
    for (const QByteArray& value : values)
        per_key += qsizetype(sizeof("\"000\":,")) - 1 + value.size();
    // One byte is kept back for the opening brace. The last comma becomes the closing brace, so
    // the whole catalog is 1 + keys * per_key bytes, which is no more than the cap.
    const int keys = int((detail::SMALL_FILE_LIMIT - 1) / per_key);
    QByteArray bytes = "{";
    bytes.reserve(1 + keys * per_key);
    for (const QByteArray& value : values) {
        for (int i = 0; i < keys; ++i)
            bytes += '"' + short_key(i) + "\":" + value + ',';
    }
    // Turns the comma after the last member into the closing brace, which keeps the byte count
    // unchanged.
    bytes.back() = '}';
    return bytes;
}

}  // namespace

// Each private slot is a QTest case. The slots ending in _data supply the rows for the slot of the
// same name without that suffix.
class TestI18n : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missing_catalog_gives_source_texts();
    void lookup_is_exact_data();
    void lookup_is_exact();
    void later_duplicate_key_wins();
    void values_that_are_not_texts_data();
    void values_that_are_not_texts();
    void first_use_creates_zh_instance();
    void setup_replaces_shared_instance();
    void switch_language_reinitializes_in_place();
    void switch_language_rereads_catalog();
    void switch_language_without_instance_is_setup();
    void bad_catalog_fails_data();
    void bad_catalog_fails();
    void failed_first_setup_leaves_no_instance();
    void unfindable_paths_count_as_no_catalog();
    void catalog_that_is_a_folder_fails();
    void unsearchable_folder_fails();
    void catalogs_beside_the_executable();
    void symlinked_executable_reads_beside_real_one();

private:
    void write_catalog(const QString& code, const QByteArray& bytes);

    // Owns the temporary home folder. It is replaced in each init(), and the old folder goes with
    // the QTemporaryDir that held it.
    std::unique_ptr<QTemporaryDir> m_home;
    // The catalog folder inside m_home, handed to the translator as its search folder.
    QString m_catalogs;
};

void TestI18n::init()
{
    // Any Qt warning printed during a test fails that test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // HOME and XDG_DATA_HOME point into the temporary folder, so that anything derived from them
    // lands there.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".local/share"))));
    QVERIFY(QDir::setCurrent(m_home->path()));
    m_catalogs = m_home->filePath(QStringLiteral("catalogs"));
    QVERIFY(QDir().mkpath(m_catalogs));
    detail::set_catalog_dir_for_testing(m_catalogs);
    // Without this reset, an instance made by an earlier test would be seen by tests that expect
    // no instance yet, such as first_use_creates_zh_instance.
    detail::reset_translator_for_testing();
}

void TestI18n::cleanup()
{
    // Restores the default catalog folder, so later tests and the helper mode of main see the real
    // lookup.
    detail::set_catalog_dir_for_testing(std::nullopt);
    detail::reset_translator_for_testing();
}

void TestI18n::write_catalog(const QString& code, const QByteArray& bytes)
{
    QFile file(m_catalogs + QLatin1Char('/') + code + QStringLiteral(".json"));
    // Truncate matters when a catalog is rewritten, as in switch_language_rereads_catalog, so that
    // nothing of the longer old content stays behind.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestI18n::missing_catalog_gives_source_texts()
{
    // No " En.json" exists, and the code with its leading space is kept exactly as given.
    Translator::setup(QStringLiteral(" En"));
    QCOMPARE(Translator::instance()->language(), QStringLiteral(" En"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));
    QCOMPARE(_(QString()), QString());
}

void TestI18n::lookup_is_exact_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("exact key") << QStringLiteral("退出") << QStringLiteral("Quit");
    QTest::newRow("trailing space") << QStringLiteral("退出 ") << QStringLiteral("退出 ");
    QTest::newRow("full-width colon") << QStringLiteral("剩余：") << QStringLiteral("Left: ");
    QTest::newRow("half-width colon") << QStringLiteral("剩余:") << QStringLiteral("剩余:");
    QTest::newRow("letter case") << QStringLiteral("korvala") << QStringLiteral("korvala");
    QTest::newRow("empty translation") << QStringLiteral("空闲") << QString();
}

void TestI18n::lookup_is_exact()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    write_catalog(QStringLiteral("en"),
                  "\n  {\"退出\": \"Quit\", \"剩余：\": \"Left: \", \"Korvala\": \"K\", \"空闲\": \"\"}  \n");
    Translator::setup(QStringLiteral("en"));
    const QString got = _(key);
    QCOMPARE(got, expected);
    // QCOMPARE treats a null QString and an empty one as equal. For the empty-translation row this
    // check shows that the result is an empty, non-null string.
    QCOMPARE(got.isNull(), false);
}

void TestI18n::later_duplicate_key_wins()
{
    // "暂停" first has a number and then a text. Only the last value of a key is checked, so the
    // catalog loads.
    write_catalog(QStringLiteral("de"), R"({"退出": "Ende", "暂停": 1, "暂停": "Pause", "退出": "Beenden"})");
    Translator::setup(QStringLiteral("de"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("Beenden"));
    QCOMPARE(_(QStringLiteral("暂停")), QStringLiteral("Pause"));
}

void TestI18n::values_that_are_not_texts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");       // why the catalog is refused; none when it loads
    QTest::addColumn<QString>("translation");  // of "000", when it loads
    QTest::newRow("a text, then a number") << QByteArray(R"({"a": "A", "a": 1})")
                                           << QStringLiteral(R"(the translation of "a" is not a text)") << QString();
    // "b" got a non-text value before "c", but its last one after it.
    QTest::newRow("the key named got its last non-text value first")
        << QByteArray(R"({"a": 1, "b": null, "a": "A", "c": 2, "b": 3})")
        << QStringLiteral(R"(the translation of "c" is not a text)") << QString();

    // As big as a catalog may be, and shaped so that looking back over the
    // members read so far, once for each member, would take minutes.
    QTest::newRow("every key a number, then every key a text")
        << biggest_catalog({"0", "\"t\""}) << QString() << QStringLiteral("t");
    // The only value is a number, so the error must name "000", the first key written.
    QTest::newRow("only numbers") << biggest_catalog({"0"})
                                  << QStringLiteral(R"(the translation of "000" is not a text)") << QString();
}

void TestI18n::values_that_are_not_texts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QFETCH(QString, translation);
    // Guards the data rows: a catalog over the cap would be refused for its size and not for its
    // values.
    QVERIFY(bytes.size() <= detail::SMALL_FILE_LIMIT);
    write_catalog(QStringLiteral("xx"), bytes);
    const QString path = m_catalogs + QStringLiteral("/xx.json");

    // Against a deadline: a load that slows down with the square of the
    // members takes about a minute here and fails, where it would otherwise
    // pass late.
    const std::optional<QString> error = testing::finished_in_time(path, [] {
        try {
            Translator::setup(QStringLiteral("xx"));
            return QString();
        } catch (const std::runtime_error& thrown) {
            return QString::fromUtf8(thrown.what());
        }
    });
    QVERIFY2(error, "the catalog took too long to read");
    // An empty reason means the catalog must load, with the empty message coming from the success
    // branch above.
    if (reason.isEmpty()) {
        QCOMPARE(*error, QString());
        QCOMPARE(_(QStringLiteral("000")), translation);
    } else {
        QCOMPARE(*error, QStringLiteral("cannot load translation catalog %1: %2").arg(path, reason));
    }
}

void TestI18n::first_use_creates_zh_instance()
{
    write_catalog(QStringLiteral("zh"), R"({"退出": "退出程序"})");
    // No setup was called, so the first lookup makes the shared instance itself with the "zh"
    // catalog.
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出程序"));
    const auto first = Translator::instance();
    QCOMPARE(first->language(), QStringLiteral("zh"));
    QCOMPARE(Translator::instance(), first);

    // setup always builds a new instance. Since no en.json exists, the key comes back unchanged.
    Translator::setup(QStringLiteral("en"));
    QVERIFY(Translator::instance() != first);
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));
}

void TestI18n::setup_replaces_shared_instance()
{
    write_catalog(QStringLiteral("en"), R"({"退出": "Quit"})");
    write_catalog(QStringLiteral("fr"), R"({"退出": "Quitter"})");
    Translator::setup(QStringLiteral("en"));
    const auto kept = Translator::instance();
    Translator::setup(QStringLiteral("fr"));

    QVERIFY(Translator::instance() != kept);
    QCOMPARE(Translator::instance()->language(), QStringLiteral("fr"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("Quitter"));
    // A holder of the earlier translator keeps its language and catalog.
    QCOMPARE(kept->language(), QStringLiteral("en"));
    // The handle taken from instance() stays usable after setup replaced the shared translator.
    QCOMPARE(kept->get(QStringLiteral("退出")), QStringLiteral("Quit"));
}

void TestI18n::switch_language_reinitializes_in_place()
{
    write_catalog(QStringLiteral("en"), R"({"退出": "Quit", "暂停": "Pause"})");
    write_catalog(QStringLiteral("fr"), R"({"退出": "Quitter"})");
    Translator::setup(QStringLiteral("en"));
    const auto kept = Translator::instance();
    Translator::switch_language(QStringLiteral("fr"));

    // switch_language changes the existing object, so handles held elsewhere see the new language.
    QCOMPARE(Translator::instance(), kept);
    QCOMPARE(kept->language(), QStringLiteral("fr"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("Quitter"));
    // Nothing of the English catalog is merged in.
    QCOMPARE(_(QStringLiteral("暂停")), QStringLiteral("暂停"));

    // No ru.json exists, so after the switch the lookup returns the key itself.
    Translator::switch_language(QStringLiteral("ru"));
    QCOMPARE(kept->language(), QStringLiteral("ru"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));
}

void TestI18n::switch_language_rereads_catalog()
{
    write_catalog(QStringLiteral("en"), R"({"退出": "Quit"})");
    Translator::setup(QStringLiteral("en"));
    write_catalog(QStringLiteral("en"), R"({"退出": "Exit"})");
    // Lookups never go back to the file.
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("Quit"));
    // Switching to the current language still reads the file again.
    Translator::switch_language(QStringLiteral("en"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("Exit"));
}

void TestI18n::switch_language_without_instance_is_setup()
{
    write_catalog(QStringLiteral("ja"), R"({"退出": "終了"})");
    // With no instance yet, switch_language acts like setup.
    Translator::switch_language(QStringLiteral("ja"));
    QCOMPARE(Translator::instance()->language(), QStringLiteral("ja"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("終了"));
}

void TestI18n::bad_catalog_fails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("white space only") << QByteArray(" \n");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
    QTest::newRow("syntax error") << QByteArray(R"({"退出": "Quit",})");
    QTest::newRow("trailing text") << QByteArray(R"({"退出": "Quit"} x)");
    // The length is given because the QByteArray constructor from a plain string stops at the
    // first NUL.
    QTest::newRow("NUL after the object") << QByteArray("{}\0{", 4);
    QTest::newRow("invalid UTF-8 in a text") << QByteArray("{\"\xE9\x80\": \"Quit\"}");
    QTest::newRow("cut UTF-8 at the end") << QByteArray("{} \xE9\x80");
    QTest::newRow("array") << QByteArray(R"(["退出"])");
    QTest::newRow("bare text") << QByteArray(R"("退出")");
    QTest::newRow("number value") << QByteArray(R"({"退出": 1})");
    QTest::newRow("null value") << QByteArray(R"({"退出": null})");
    QTest::newRow("nested object") << QByteArray(R"({"退出": {"a": "b"}})");

    // Hostile or unlucky files.
    QTest::newRow("cut character at the end of a text") << QByteArray("{\"退出\": \"Qu\xF4");
    QTest::newRow("cut character after a quote") << QByteArray("{\"\xF0");
    QTest::newRow("lone high surrogate escape") << QByteArray(R"({"退出": "\ud800"})");
    QTest::newRow("lone low surrogate escape") << QByteArray(R"({"退出": "\udfff"})");
    QTest::newRow("lone low surrogate escape in a key") << QByteArray(R"({"\ude00": "Quit"})");
    // The appended bytes are only newlines, so the refusal can come only from the size.
    QTest::newRow("larger than 1 MiB") << QByteArray(R"({"退出": "Quit"})") + QByteArray(2 * 1024 * 1024, '\n');
    // A marker row: the test makes a named pipe at the catalog path instead of writing these
    // bytes.
    QTest::newRow("named pipe") << QByteArray(NAMED_PIPE);
}

void TestI18n::bad_catalog_fails()
{
    QFETCH(QByteArray, bytes);
    // A good "en" catalog gives a translator to keep while "xx" fails.
    write_catalog(QStringLiteral("en"), R"({"退出": "Quit"})");
    const QString path = m_catalogs + QStringLiteral("/xx.json");
    if (bytes == NAMED_PIPE)
        QVERIFY(testing::make_named_pipe(path));
    else
        write_catalog(QStringLiteral("xx"), bytes);

    // Each load runs against a deadline, so that one stuck on the pipe fails
    // instead of hanging.
    QString error;
    // Runs a load against the deadline and records the message it throws in error. A load that
    // times out returns an empty optional, which counts as not having failed, so the QVERIFY
    // around the call fails.
    const auto fails = [&](const std::function<void()>& load) {
        const std::optional<bool> failed = testing::finished_in_time(path, [&] {
            try {
                load();
                return false;
            } catch (const std::runtime_error& thrown) {
                error = QString::fromUtf8(thrown.what());
                return true;
            }
        });
        return failed.value_or(false);
    };

    Translator::setup(QStringLiteral("en"));
    const auto kept = Translator::instance();
    // A failed setup leaves the shared instance, its language and its catalog as they were.
    QVERIFY(fails([] { Translator::setup(QStringLiteral("xx")); }));
    QCOMPARE(Translator::instance(), kept);
    QCOMPARE(kept->language(), QStringLiteral("en"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("Quit"));

    // In place, the new code sticks and the catalog is left empty.
    QVERIFY(fails([] { Translator::switch_language(QStringLiteral("xx")); }));
    QCOMPARE(Translator::instance(), kept);
    QCOMPARE(kept->language(), QStringLiteral("xx"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));

    // The error names the file to mend.
    QVERIFY(fails([] { Translator xx(QStringLiteral("xx")); }));
    // error holds the message from this last load, the direct construction.
    QVERIFY2(error.contains(path), qPrintable(error));
    // The pipe is still in place after the failed loads.
    if (bytes == NAMED_PIPE)
        QVERIFY(testing::is_named_pipe(path));
}

void TestI18n::failed_first_setup_leaves_no_instance()
{
    write_catalog(QStringLiteral("zh"), "");
    // An empty file is refused.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Translator::setup(QStringLiteral("zh")));
    // Nothing was made shared, so the next use tries "zh" again, and fails again.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Translator::instance());
    write_catalog(QStringLiteral("zh"), "{}");
    // Once the file is valid, the same call succeeds and the instance becomes shared.
    QCOMPARE(Translator::instance()->language(), QStringLiteral("zh"));
}

void TestI18n::unfindable_paths_count_as_no_catalog()
{
    // A link that points to itself. Resolving it loops, and setup must still treat it as no
    // catalog instead of throwing.
    QVERIFY(QFile::link(m_catalogs + QStringLiteral("/loop.json"), m_catalogs + QStringLiteral("/loop.json")));
    Translator::setup(QStringLiteral("loop"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));

    // A code with a NUL names no file, even though the folder before it exists.
    Translator::setup(QString(QChar(0)) + QStringLiteral("e"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));

    // A file where the catalog folder should be.
    QFile blocker(m_home->filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The catalog folder path now names a plain file, so no catalog inside it can be found.
    detail::set_catalog_dir_for_testing(blocker.fileName());
    Translator::setup(QStringLiteral("en"));
    QCOMPARE(Translator::instance()->language(), QStringLiteral("en"));
    QCOMPARE(_(QStringLiteral("退出")), QStringLiteral("退出"));
}

void TestI18n::catalog_that_is_a_folder_fails()
{
    QVERIFY(QDir().mkpath(m_catalogs + QStringLiteral("/en.json")));
    // A folder with the catalog's name is refused, unlike a catalog that does not exist.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Translator::setup(QStringLiteral("en")));
}

void TestI18n::unsearchable_folder_fails()
{
    // Folder permissions do not stop root, so the expected failure would not come.
    if (::geteuid() == 0)
        QSKIP("root searches every folder");
    write_catalog(QStringLiteral("en"), R"({"退出": "Quit"})");
    QFile folder(m_catalogs);
    const auto permissions = folder.permissions();
    // With every permission removed, the folder can no longer be searched, so whether en.json
    // exists cannot be told.
    QVERIFY(folder.setPermissions(QFileDevice::Permissions{}));
    // An unreadable path is not a missing catalog: the failure must show.
    const auto restore = qScopeGuard([&] { folder.setPermissions(permissions); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Translator::setup(QStringLiteral("en")));
}

void TestI18n::catalogs_beside_the_executable()
{
    detail::set_catalog_dir_for_testing(std::nullopt);
    // canonicalPath resolves symbolic links, so this is the folder of the real executable.
    const QString expected = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath()
                             + QStringLiteral("/mirvane_app/i18n");
    QCOMPARE(detail::catalog_dir(), expected);
    // The build puts the shipped catalogs there.
    Translator::setup(QStringLiteral("en"));
    // The shipped English catalog must translate this key to something else.
    QVERIFY(_(QStringLiteral("退出")) != QStringLiteral("退出"));
}

void TestI18n::symlinked_executable_reads_beside_real_one()
{
    const QString link = m_home->filePath(QStringLiteral("linked-test"));
    QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), link));
    QProcess child;
    // The child is this same executable reached through the link, and it prints its catalog
    // folder.
    child.start(link, {QStringLiteral("--print-catalog-dir")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // Without the override, the parent computes the real folder. Equal output shows that the child
    // resolved the link.
    detail::set_catalog_dir_for_testing(std::nullopt);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), detail::catalog_dir());
}

// The symbolic-link test runs this executable again through a link and asks
// it where it would read its catalogs.
int main(int argc, char** argv)
{
    // Checked before any test runs, so the child writes only the path to standard output.
    if (argc == 2 && qstrcmp(argv[1], "--print-catalog-dir") == 0) {
        // applicationFilePath, used when the catalog folder is worked out, needs a
        // QCoreApplication to exist.
        QCoreApplication app(argc, argv);
        // No newline is written, because the output is compared with catalog_dir() exactly.
        std::fputs(detail::catalog_dir().toUtf8().constData(), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestI18n test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_i18n.moc"
