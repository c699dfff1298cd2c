/*
 * Tests the configuration store: loading AppConfig from a JSON file, saving it in a fixed layout,
 * and copying a legacy config.json found under the executable's folder on a first load. Each test
 * runs in a fresh temporary environment whose executable path points into legacy/, so the legacy
 * file is legacy/data/config.json while the tests load and save data/config.json. Bad file content
 * is expected never to throw from a load, but to log a warning and give DEFAULTS, and
 * expect_warning registers that warning beforehand. Saves are expected to validate first, replace
 * the file only when complete and leave no temporary file, even with two threads saving at once.
 */
#include "mirvane_app/config_store.h"
#include "mirvane_app/paths.h"

#include "file_bytes.h"
#include "file_size_limit.h"
#include "named_pipe.h"
#include "temp_environment.h"

#include <QTest>

#include <future>
#include <latch>
#include <memory>
#include <stdexcept>

using namespace mirvane_app;
using detail::JsonScalar;

namespace mirvane_app {
// Lets QCOMPARE print both AppConfig values on a mismatch; QTest::toString returns a new[] buffer
// that the test framework frees.
char* toString(const AppConfig& c)
{
    return QTest::toString(QStringLiteral("AppConfig(%1, %2, %3, %4, \"%5\")")
                               .arg(c.focus_minutes)
                               .arg(c.short_break_minutes)
                               .arg(c.long_break_minutes)
                               .arg(c.long_break_every_focus)
                               .arg(c.language));
}
}  // namespace mirvane_app

namespace {

// What default_config() returns and what every load falls back to when the file is absent,
// unparsable or invalid.
const AppConfig DEFAULTS{25, 5, 15, 4, "zh"};

// Exact bytes save_config writes for DEFAULTS: two-space indent, one member per line, no final
// newline, 132 bytes in all.
const QByteArray DEFAULT_FILE = "{\n"
                                "  \"focus_minutes\": 25,\n"
                                "  \"short_break_minutes\": 5,\n"
                                "  \"long_break_minutes\": 15,\n"
                                "  \"long_break_every_focus\": 4,\n"
                                "  \"language\": \"zh\"\n"
                                "}";

// Which warning a load is expected to log: parse for unreadable or unparsable files, invalid for
// parsed JSON that breaks the value rules.
enum class Warning { none, parse, invalid };

// Stands for a named pipe in place of the file.
const QByteArray NAMED_PIPE = "<named pipe>";

// `json` padded with white space to `size` bytes.
QByteArray padded_to(const QByteArray& json, qsizetype size)
{
    // Needs size >= json.size(); for example, a 100-byte json padded to 1 MiB gains 1048476
    // spaces.
    return json + QByteArray(size - json.size(), ' ');
}

// A file with the three required numbers valid, then `tail` as further members.
QByteArray file_with(const QByteArray& tail)
{
    // For example, tail "\"theme\": \"dark\"" gives {..., "long_break_minutes": 20, "theme":
    // "dark"}; an empty tail adds no comma.
    return R"({"focus_minutes": 30, "short_break_minutes": 6, "long_break_minutes": 20)"
        + (tail.isEmpty() ? QByteArray() : ", " + tail) + "}";
}

}  // namespace

Q_DECLARE_METATYPE(Warning)

class TestConfigStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::TempEnvironment> env;

    QString at(const QString& relative) const { return env->base() + QLatin1Char('/') + relative; }

    QString file;    // the configuration file the tests load and save
    QString legacy;  // the legacy "config.json"

    // Must run before the load, since QTest::ignoreMessage only matches later messages, and an
    // expected message that never arrives fails the test function.
    void expect_warning(Warning warning, const QString& path)
    {
        if (warning == Warning::parse)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("failed to parse config JSON from %1, using defaults").arg(path)));
        else if (warning == Warning::invalid)
            QTest::ignoreMessage(QtWarningMsg, "invalid config data, using defaults");
    }

private slots:
    void init()
    {
        testing::start_quiet_test(env);
        file = at("data/config.json");
        legacy = at("legacy/data/config.json");
        // Places the executable under legacy/, so the legacy copy is looked up at
        // legacy/data/config.json.
        detail::set_executable_path_for_testing(at("legacy/mirvane-tray-timer"));
    }

    void cleanup()
    {
        // An empty path clears the override for later tests.
        detail::set_executable_path_for_testing(QString());
        env.reset();
    }

    void record_conversions()
    {
        QCOMPARE(default_config(), DEFAULTS);
        // The four timer fields map in order: focus, short break, long break, long-break interval;
        // the language defaults to "zh".
        QCOMPARE(AppConfig::from_timer_config(TimerConfig{30, 6, 20, 3}), (AppConfig{30, 6, 20, 3, "zh"}));
        QCOMPARE(AppConfig::from_timer_config(TimerConfig{}, "en").language, QStringLiteral("en"));
        QCOMPARE((AppConfig{30, 6, 20, 3, "xyz"}).to_timer_config(), (TimerConfig{30, 6, 20, 3}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (AppConfig{0, 0, 20, 3}).to_timer_config());
        try {
            (AppConfig{30, -5, 0, 3}).to_timer_config();
            QFAIL("no error");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("short_break_minutes 必须是正整数，当前为 -5"));
        }
    }

    void missing_file_gives_defaults_and_creates_nothing()
    {
        // With no legacy file either, nothing prompts a copy, so even the data folder must stay
        // absent.
        QCOMPARE(load_config(file), DEFAULTS);
        QVERIFY(!QFileInfo::exists(at("data")));

        // Broken links and a path through a file count as nothing too.
        QVERIFY(write_bytes(at("plain"), "x"));
        QVERIFY(QFile::link(at("nowhere"), at("dangling")));
        // A link to itself, so resolving it loops.
        QVERIFY(QFile::link(at("loop"), at("loop")));
        QCOMPARE(load_config(at("dangling")), DEFAULTS);
        QCOMPARE(load_config(at("loop")), DEFAULTS);
        // The parent of this path is a regular file, so the path cannot exist.
        QCOMPARE(load_config(at("plain/config.json")), DEFAULTS);

        // The default location is as quiet.
        QCOMPARE(load_config(), DEFAULTS);
        QVERIFY(!QFileInfo::exists(config_path()));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<AppConfig>("expected");
        QTest::addColumn<Warning>("warning");

        // The three values file_with writes, plus the default interval 4 and language "zh".
        const AppConfig loaded{30, 6, 20, 4, "zh"};
        const auto with_focus = [](int focus) { return AppConfig{focus, 6, 20, 4, "zh"}; };
        const auto with_language = [](const QString& language) { return AppConfig{30, 6, 20, 4, language}; };
        // Builds a file with the raw JSON text given for focus_minutes and valid break values.
        const auto focus = [](const QByteArray& value) {
            return QByteArray(R"({"focus_minutes": )") + value
                + R"(, "short_break_minutes": 6, "long_break_minutes": 20})";
        };

        // "25" occurs only in focus_minutes in DEFAULT_FILE, so the result is {50, 5, 15, 4,
        // "en"}.
        QTest::newRow("every member") << QByteArray(DEFAULT_FILE).replace("25", "50").replace("\"zh\"", "\"en\"")
                                      << AppConfig{50, 5, 15, 4, "en"} << Warning::none;
        QTest::newRow("interval absent gives 4") << file_with("") << loaded << Warning::none;
        QTest::newRow("interval given") << file_with(R"("long_break_every_focus": 2)")
                                        << AppConfig{30, 6, 20, 2, "zh"} << Warning::none;
        QTest::newRow("extra key ignored") << file_with(R"("theme": "dark")") << loaded << Warning::none;
        // The later duplicate wins, so the invalid 0 before it never counts.
        QTest::newRow("later of two equal keys") << file_with(R"("long_break_every_focus": 0, "long_break_every_focus": 3)")
                                                 << AppConfig{30, 6, 20, 3, "zh"} << Warning::none;
        // Key names match by case, so "Language" is an unknown key and the language stays "zh".
        QTest::newRow("keys match case") << file_with(R"("Language": "en")") << loaded << Warning::none;
        QTest::newRow("no upper bound") << focus("100000") << with_focus(100000) << Warning::none;

        // The number rule.
        QTest::newRow("digit text with white space") << focus(R"(" 30\u3000")") << with_focus(30) << Warning::none;
        // Full-width digits count as digits, unlike the superscript two rejected below.
        QTest::newRow("full-width digits") << focus(R"("２５")") << with_focus(25) << Warning::none;
        QTest::newRow("leading zeros in text") << focus(R"("007")") << with_focus(7) << Warning::none;
        // A point is refused both in text and in a number, even when the value is whole.
        QTest::newRow("text with a point") << focus(R"("30.0")") << DEFAULTS << Warning::invalid;
        QTest::newRow("number with a fraction") << focus("30.0") << DEFAULTS << Warning::invalid;
        QTest::newRow("number with an exponent") << focus("3e1") << DEFAULTS << Warning::invalid;
        QTest::newRow("true") << focus("true") << DEFAULTS << Warning::invalid;
        QTest::newRow("text with a sign") << focus(R"("+30")") << DEFAULTS << Warning::invalid;
        QTest::newRow("text with an inner blank") << focus(R"("3 0")") << DEFAULTS << Warning::invalid;
        QTest::newRow("blank text") << focus(R"("  ")") << DEFAULTS << Warning::invalid;
        QTest::newRow("superscript digit") << focus(R"("²")") << DEFAULTS << Warning::invalid;
        QTest::newRow("zero") << focus("0") << DEFAULTS << Warning::invalid;
        QTest::newRow("negative") << focus("-5") << DEFAULTS << Warning::invalid;
        QTest::newRow("zero as text") << focus(R"("0")") << DEFAULTS << Warning::invalid;
        QTest::newRow("beyond int") << focus("2147483648") << DEFAULTS << Warning::invalid;
        // The parser takes bare NaN and Infinity tokens, but they fail the number rule; "-Inf"
        // below does not even parse.
        QTest::newRow("NaN as a number") << focus("NaN") << DEFAULTS << Warning::invalid;
        QTest::newRow("Infinity as a number") << focus("Infinity") << DEFAULTS << Warning::invalid;
        QTest::newRow("list") << focus("[30]") << DEFAULTS << Warning::invalid;
        QTest::newRow("object") << focus(R"({"n": 30})") << DEFAULTS << Warning::invalid;
        QTest::newRow("focus absent") << QByteArray(R"({"short_break_minutes": 6, "long_break_minutes": 20})")
                                      << DEFAULTS << Warning::invalid;
        // null for the interval is invalid, unlike an absent interval, which gives 4.
        QTest::newRow("interval null") << file_with(R"("long_break_every_focus": null)") << DEFAULTS
                                       << Warning::invalid;
        // One bad number discards the whole file, the valid language included.
        QTest::newRow("bad number discards the language")
            << file_with(R"("long_break_every_focus": 0, "language": "en")") << DEFAULTS << Warning::invalid;

        // The language rule: two code points, else "zh", never a warning.
        QTest::newRow("language EN") << file_with(R"("language": "EN")") << with_language("EN") << Warning::none;
        QTest::newRow("language 中文") << file_with(R"("language": "中文")") << with_language("中文") << Warning::none;
        // The escaped surrogate pair is one code point, so it plus "a" makes two and is kept.
        QTest::newRow("language beyond the BMP") << file_with(R"("language": "\ud834\udd1ea")")
                                                 << with_language(QStringLiteral("\U0001D11Ea")) << Warning::none;
        QTest::newRow("language eng") << file_with(R"("language": "eng")") << loaded << Warning::none;
        QTest::newRow("language empty") << file_with(R"("language": "")") << loaded << Warning::none;
        QTest::newRow("language zh-CN") << file_with(R"("language": "zh-CN")") << loaded << Warning::none;
        QTest::newRow("language null") << file_with(R"("language": null)") << loaded << Warning::none;
        QTest::newRow("language 7") << file_with(R"("language": 7)") << loaded << Warning::none;
        QTest::newRow("language NaN") << file_with(R"("language": NaN)") << loaded << Warning::none;

        // Not an object.
        QTest::newRow("JSON list") << QByteArray("[1, 2]") << DEFAULTS << Warning::invalid;
        QTest::newRow("JSON number") << QByteArray("25") << DEFAULTS << Warning::invalid;
        QTest::newRow("JSON string") << QByteArray("\"x\"") << DEFAULTS << Warning::invalid;

        // Unparsable.
        QTest::newRow("empty file") << QByteArray() << DEFAULTS << Warning::parse;
        // The byte-order mark is not skipped, so the text fails to parse.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + DEFAULT_FILE << DEFAULTS << Warning::parse;
        QTest::newRow("syntax error") << QByteArray("{\"focus_minutes\": 25,}") << DEFAULTS << Warning::parse;
        QTest::newRow("trailing text") << DEFAULT_FILE + "\n{}" << DEFAULTS << Warning::parse;
        QTest::newRow("invalid UTF-8") << file_with("\"language\": \"\xC3\x28\"") << DEFAULTS << Warning::parse;
        // "-Inf" fails the parse wherever it appears, even inside a member the load otherwise
        // ignores.
        QTest::newRow("-Inf") << focus("-Inf") << DEFAULTS << Warning::parse;
        QTest::newRow("-Inf in an ignored member") << file_with(R"("theme": {"a": [-Inf]})") << DEFAULTS
                                                   << Warning::parse;

        // Hostile or unlucky files.
        QTest::newRow("cut character at the end of a text") << QByteArray("{\"language\": \"xx\xF4") << DEFAULTS
                                                            << Warning::parse;
        QTest::newRow("cut character after a quote") << QByteArray("{\"\xF0") << DEFAULTS << Warning::parse;
        // A lone surrogate escape fails the parse, in a used or an ignored member alike.
        QTest::newRow("lone high surrogate escape") << file_with(R"("language": "\ud800")") << DEFAULTS
                                                    << Warning::parse;
        QTest::newRow("lone low surrogate escape") << file_with(R"("language": "\ude00")") << DEFAULTS
                                                   << Warning::parse;
        QTest::newRow("lone low surrogate escape in an ignored member") << file_with(R"("theme": ["\udfff"])")
                                                                        << DEFAULTS << Warning::parse;
        // This row and the next show the size limit is inclusive: a 2 MiB file is refused, one of
        // exactly 1 MiB loads.
        QTest::newRow("larger than 1 MiB") << padded_to(DEFAULT_FILE, 2 * 1024 * 1024) << DEFAULTS << Warning::parse;
        QTest::newRow("exactly 1 MiB") << padded_to(focus("50"), 1024 * 1024) << with_focus(50) << Warning::none;
        // The load must treat a named pipe as unreadable rather than block waiting for a writer.
        QTest::newRow("named pipe") << NAMED_PIPE << DEFAULTS << Warning::parse;
    }

    void load()
    {
        QFETCH(QByteArray, json);
        QFETCH(AppConfig, expected);
        QFETCH(Warning, warning);
        if (json == NAMED_PIPE)
            QVERIFY(QDir().mkpath(at("data")) && testing::make_named_pipe(file));
        else
            QVERIFY(write_bytes(file, json));
        expect_warning(warning, file);
        // finished_in_time gives no value when the load did not finish, which the next check
        // reports as a blocked read.
        const std::optional<AppConfig> loaded = testing::finished_in_time(file, [this] { return load_config(file); });
        QVERIFY2(loaded, "the load waited for a writer on the named pipe");
        QCOMPARE(*loaded, expected);
        // A load never rewrites the file.
        if (json == NAMED_PIPE)
            QVERIFY(testing::is_named_pipe(file));
        else
            QCOMPARE(read_bytes(file), json);
    }

    void number_rule_errors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // A bool is refused by its type, so false is never read as 0.
        QTest::newRow("bool") << QByteArray("false") << "value must be int, not bool";
        // The message quotes the original text, leading blank included.
        QTest::newRow("text") << QByteArray(R"(" abc")") << "invalid int: ' abc'";
        // "00" reads as the number 0, so it fails the positive check, and the message shows 0, not
        // the text.
        QTest::newRow("zero as text") << QByteArray(R"("00")") << "value must be positive: 0";
        QTest::newRow("negative") << QByteArray("-5") << "value must be positive: -5";
        // Containers are shown as [...] or {...} rather than their content.
        QTest::newRow("list") << QByteArray("[1]") << "invalid int: [...]";
        QTest::newRow("object") << QByteArray(R"({"a": 1})") << "invalid int: {...}";
    }

    void number_rule_errors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        const JsonScalar value = detail::read_json(json);
        try {
            // _as_pos_int takes a pointer to the member's value.
            _as_pos_int(&value);
            QFAIL("no error");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void absent_member_and_non_object()
    {
        // A null pointer stands for an absent member and throws invalid_argument like any bad
        // value.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _as_pos_int(nullptr));
        const JsonScalar list = detail::read_json("[]");
        try {
            _coerce_dict(list);
            QFAIL("no error");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("config must be a dict"));
        }
        const JsonScalar object = detail::read_json("{}");
        // Comparing addresses shows _coerce_dict returns the object it was given, not a copy.
        QCOMPARE(&_coerce_dict(object), &object);
    }

    void folder_in_place_of_the_file()
    {
        // A folder at the file's path makes the load warn and fall back, while a save throws.
        QVERIFY(QDir().mkpath(file));
        expect_warning(Warning::parse, file);
        QCOMPARE(load_config(file), DEFAULTS);
        QVERIFY_THROWS_EXCEPTION(std::exception, save_config(DEFAULTS, file));

        // A file where the folder should be.
        QVERIFY(write_bytes(at("plain"), "x"));
        QVERIFY_THROWS_EXCEPTION(std::exception, save_config(DEFAULTS, at("plain/config.json")));
        // The failed save leaves the file standing where a folder should be untouched.
        QCOMPARE(read_bytes(at("plain")), QByteArray("x"));
    }

    void save_writes_the_exact_layout()
    {
        // Missing parent folders are created.
        save_config(DEFAULTS, file);
        QCOMPARE(read_bytes(file), DEFAULT_FILE);
        QCOMPARE(DEFAULT_FILE.size(), 132);
        // A second save of the same config writes identical bytes.
        save_config(DEFAULTS, file);
        QCOMPARE(read_bytes(file), DEFAULT_FILE);
        QCOMPARE(load_config(file), DEFAULTS);
    }

    void save_failing_mid_write_keeps_the_old_file()
    {
        const QByteArray old = QByteArray(DEFAULT_FILE).replace("25", "45");
        QVERIFY(write_bytes(file, old));
        {
            // Too little room for the new file, which is not cut off in place.
            testing::FileSizeLimit limit(16);
            QVERIFY(limit.is_active());
            QVERIFY_THROWS_EXCEPTION(std::exception, save_config(DEFAULTS, file));
        }
        // The old file survives byte for byte and no temporary file remains beside it.
        QCOMPARE(read_bytes(file), old);
        QCOMPARE(QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"config.json"});
    }

    void save_keeps_a_persons_copies()
    {
        // Copies a person made, and leftovers of an older version's saves
        // that may as well be copies: a save never removes them.
        const QStringList copies = {"config.json.myCopy", "config.json.oldOne", "config.json.bakOld",
                                    "config.json.preSET", "config.json.OLDcfg", "config.json.AbCdEf"};
        // Named like the store's own temporary files, so the save is expected to remove this one
        // while every copy stays.
        const QString own = ".config.json.mirvane-tmp-AbCdEf";
        for (const QString& name : copies + QStringList{own}) {
            QVERIFY(write_bytes(at("data/") + name, "{\n  \"focus_minutes\": 2"));
            // Every file is aged alike, so age alone does not get the copies removed.
            QVERIFY(make_older(at("data/") + name, 60));
        }

        save_config(DEFAULTS, file);

        QStringList remaining = QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QStringList expected = copies + QStringList{"config.json"};
        remaining.sort();
        expected.sort();
        QCOMPARE(remaining, expected);
    }

    // Two running copies saving at once: neither takes the other's save
    // from under it.
    void saves_of_two_copies_at_once()
    {
        constexpr int SAVES = 1000;
        // A latch of 2 makes both threads start their loops together, so their saves overlap.
        std::latch start(2);
        const auto saver = [&](const QString& language) {
            start.arrive_and_wait();
            int failed = 0;
            for (int i = 0; i < SAVES; ++i) {
                try {
                    save_config(AppConfig{25, 5, 15, 4, language}, file);
                } catch (...) {
                    ++failed;
                }
            }
            return failed;
        };
        auto first = std::async(std::launch::async, saver, QStringLiteral("en"));
        auto second = std::async(std::launch::async, saver, QStringLiteral("de"));
        // Neither thread may see a single failed save out of its 1000, and only config.json may
        // remain.
        QCOMPARE(first.get(), 0);
        QCOMPARE(second.get(), 0);
        QCOMPARE(QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"config.json"});
    }

    void save_escapes_the_language_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("quote and backslash") << "a\"\\" << QByteArray("\"a\\\"\\\\\"");
        QTest::newRow("short escapes") << "\b\f\n\r\t" << QByteArray("\"\\b\\f\\n\\r\\t\"");
        QTest::newRow("other controls") << QStringLiteral("\u0001\u001f\u007f") << QByteArray("\"\\u0001\\u001f\x7f\"");
        QTest::newRow("non-ASCII raw") << "中文" << QByteArray("\"中文\"");
        QTest::newRow("slash unchanged") << "a/b" << QByteArray("\"a/b\"");
        QTest::newRow("empty") << "" << QByteArray("\"\"");
    }

    void save_escapes_the_language()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, written);
        save_config(AppConfig{25, 5, 15, 4, language}, file);
        QCOMPARE(read_bytes(file), QByteArray(DEFAULT_FILE).replace("\"zh\"", written));
        // Written unchanged, read back under the two-character rule.
        const AppConfig loaded = load_config(file);
        // For example, "a/b" has three code points and reads back as "zh", while "中文" has two and
        // is kept.
        QCOMPARE(loaded.language, language.toUcs4().size() == 2 ? language : QStringLiteral("zh"));
    }

    void save_validates_before_writing()
    {
        QVERIFY(write_bytes(file, "previous"));
        try {
            save_config(AppConfig{25, 0, 15, 4}, file);
            QFAIL("no error");
        } catch (const std::invalid_argument& error) {
            // Validation throws before the file is touched, so "previous" survives.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("short_break_minutes 必须是正整数，当前为 0"));
        }
        QCOMPARE(read_bytes(file), QByteArray("previous"));

        // The folder is created before the check and stays.
        const QString elsewhere = at("new/folder/config.json");
        // The interval 0 is refused; the folders made before that check remain, but no file is
        // written.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, save_config(AppConfig{25, 5, 15, 0}, elsewhere));
        QVERIFY(QFileInfo(at("new/folder")).isDir());
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    void save_rewrites_what_a_load_left()
    {
        QVERIFY(write_bytes(file, file_with(R"("theme": "dark", "language": "fr")")));
        // The load drops the unknown "theme" and keeps the two-letter "fr".
        const AppConfig loaded = load_config(file);
        QCOMPARE(loaded, (AppConfig{30, 6, 20, 4, "fr"}));
        save_config(loaded, file);
        // The interval is added, the unknown key gone.
        QCOMPARE(read_bytes(file), QByteArray("{\n"
                                                  "  \"focus_minutes\": 30,\n"
                                                  "  \"short_break_minutes\": 6,\n"
                                                  "  \"long_break_minutes\": 20,\n"
                                                  "  \"long_break_every_focus\": 4,\n"
                                                  "  \"language\": \"fr\"\n"
                                                  "}"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(at("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"config.json"});
    }

    void default_location()
    {
        const AppConfig config{40, 8, 25, 3, "de"};
        // With no path, the save writes to default_config_path, which config_path also returns
        // here.
        save_config(config);
        QVERIFY(QFileInfo::exists(default_config_path()));
        QCOMPARE(config_path(), default_config_path());
        QCOMPARE(load_config(), config);
    }

    void legacy_copy_translates_line_ends()
    {
        // CRLF and lone CR become LF in the copy; the legacy file has no interval, so the loaded
        // value is 4.
        const QByteArray text = "{\r\n\"focus_minutes\": 30,\r\"short_break_minutes\": 6,\n\"long_break_minutes\": 20,"
                                "\r\n\"language\": \"日本\"}\r\n";
        QVERIFY(write_bytes(legacy, text));
        QCOMPARE(load_config(file), (AppConfig{30, 6, 20, 4, "日本"}));
        // The copy is the legacy text with line ends changed, not a fresh save, as its layout
        // shows.
        QCOMPARE(read_bytes(file), QByteArray("{\n\"focus_minutes\": 30,\n\"short_break_minutes\": 6,\n"
                                                  "\"long_break_minutes\": 20,\n\"language\": \"日本\"}\n"));
        QCOMPARE(read_bytes(legacy), text);
    }

    void legacy_copy_keeps_a_byte_order_mark()
    {
        // The byte-order mark is copied too, so the new file fails to parse just as a direct load
        // would.
        QVERIFY(write_bytes(legacy, "\xEF\xBB\xBF" + DEFAULT_FILE));
        expect_warning(Warning::parse, file);
        QCOMPARE(load_config(file), DEFAULTS);
        QCOMPARE(read_bytes(file), "\xEF\xBB\xBF" + DEFAULT_FILE);
    }

    void legacy_ignored_when_the_file_exists()
    {
        QVERIFY(write_bytes(legacy, file_with("")));
        QVERIFY(write_bytes(file, QByteArray(DEFAULT_FILE).replace("25", "45")));
        // An existing file wins over the legacy one and is not rewritten.
        QCOMPARE(load_config(file).focus_minutes, 45);
        QCOMPARE(read_bytes(file), QByteArray(DEFAULT_FILE).replace("25", "45"));
    }

    void legacy_folder_creation_failure_reaches_the_caller()
    {
        QVERIFY(write_bytes(legacy, DEFAULT_FILE));
        QVERIFY(write_bytes(at("plain"), "x"));
        // With a legacy file to copy, a target folder that cannot be made reaches the caller as an
        // exception rather than falling back to defaults.
        QVERIFY_THROWS_EXCEPTION(std::exception, load_config(at("plain/config.json")));
    }

    // Another running copy saves the user's settings while this one copies
    // the legacy file: the copy never replaces them.
    void legacy_copy_never_replaces_a_save()
    {
        QVERIFY(write_bytes(legacy, QByteArray(DEFAULT_FILE).replace("zh", "de")));
        const AppConfig saved{25, 5, 15, 4, "en"};
        // Each of 100 rounds starts from no file and races a legacy copy against a save; the saved
        // "en" must win every time.
        for (int round = 0; round < 100; ++round) {
            QVERIFY(!QFileInfo::exists(file) || QFile::remove(file));
            std::latch start(2);
            auto copy = std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                _migrate_legacy_config_if_needed(file);
            });
            auto save = std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                save_config(saved, file);
            });
            copy.get();
            save.get();
            QCOMPARE(load_config(file), saved);
        }
    }

    void failed_legacy_copy_is_tried_again()
    {
        // A legacy file whose content makes the copy fail; each load warns, gives DEFAULTS and
        // leaves no target file.
        QVERIFY(write_bytes(legacy, "{\"language\": \"\xFF\"}"));
        const QByteArray warning =
            QStringLiteral("failed to migrate legacy config from %1 to %2").arg(legacy, file).toUtf8();
        // Two loads in a row both warn, showing a failed copy is not marked done and is tried
        // again.
        for (int start = 0; start < 2; ++start) {
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
            QCOMPARE(load_config(file), DEFAULTS);
            QVERIFY(!QFileInfo::exists(file));
        }
        // The target's folder was made before the copy failed.
        QVERIFY(QFileInfo(at("data")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestConfigStore)
#include "test_config_store.moc"
