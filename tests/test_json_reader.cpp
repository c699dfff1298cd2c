/*
 * Tests read_json, which parses one whole JSON text and returns a JsonScalar giving the top-level
 * value's type, a boolean, and the text of a number or string. Given a callback and a top-level
 * object, read_json passes each member to the callback in order, with arrays and objects reduced
 * to their type. The tests cover numbers kept as written, the member stream, a callback that
 * throws, malformed texts that must throw std::invalid_argument, and a nesting depth that must be
 * accepted. The toString overload lets QCOMPARE print JsonScalar values when they differ.
 */
#include "mirvane_app/json_reader.h"

#include <QTest>

#include <QList>

#include <stdexcept>
#include <utility>

using namespace mirvane_app::detail;

namespace mirvane_app::detail {
// QCOMPARE prints a mismatched JsonScalar through this overload, found by argument-dependent
// lookup in the type's own namespace. The type prints as its enum number.
char* toString(const JsonScalar& value)
{
    return QTest::toString(QStringLiteral("JsonScalar(%1, %2, \"%3\")")
                               .arg(int(value.type))
                               .arg(value.boolean)
                               .arg(value.text));
}
}  // namespace mirvane_app::detail

class TestJsonReader : public QObject {
    Q_OBJECT

private slots:
    // A number keeps its source text: "25.0" is not shortened to "25", digits past 64 bits are not
    // lost, and "-0" keeps its sign. The exact words NaN, Infinity and -Infinity count as numbers,
    // and white space around the value is not part of the text.
    void numbers_keep_their_text_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << QByteArray("25") << "25";
        QTest::newRow("fraction") << QByteArray("25.0") << "25.0";
        QTest::newRow("exponent") << QByteArray("3e1") << "3e1";
        QTest::newRow("negative zero") << QByteArray("-0") << "-0";
        QTest::newRow("beyond 64 bits") << QByteArray("123456789012345678901234567890")
                                        << "123456789012345678901234567890";
        QTest::newRow("NaN") << QByteArray("NaN") << "NaN";
        QTest::newRow("Infinity") << QByteArray(" Infinity\n") << "Infinity";
        QTest::newRow("-Infinity") << QByteArray("\t-Infinity\r\n") << "-Infinity";
    }

    void numbers_keep_their_text()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        const JsonScalar value = read_json(json);
        QCOMPARE(value.type, JsonScalar::Type::number);
        QCOMPARE(value.text, text);
    }

    void top_level_members()
    {
        QList<std::pair<QString, JsonScalar>> members;
        const JsonScalar value = read_json(
            R"({"a": 1, "b": [true, {"x": "y"}], "a": "later", "c": {"d": "\u4e2d\t"}, "e": false, "": null,)"
            R"( "\ud834\udd1e": "\u0000"})",
            [&](const QString& key, const JsonScalar& member) { members.append({key, member}); });
        QCOMPARE(value.type, JsonScalar::Type::object);

        const auto scalar = [](JsonScalar::Type type, const QString& text = QString(), bool boolean = false) {
            return JsonScalar{type, boolean, text};
        };
        // Each member as it comes, a repeated key each time; of an array or an
        // object only its kind, nothing from inside it.
        const QList<std::pair<QString, JsonScalar>> expected = {
            {"a", scalar(JsonScalar::Type::number, "1")},
            {"b", scalar(JsonScalar::Type::array)},
            {"a", scalar(JsonScalar::Type::string, "later")},
            {"c", scalar(JsonScalar::Type::object)},
            {"e", scalar(JsonScalar::Type::boolean)},
            {"", scalar(JsonScalar::Type::null)},
            {QStringLiteral("\U0001D11E"), scalar(JsonScalar::Type::string, QString(QChar(0)))},
        };
        QCOMPARE(members, expected);
        // For a top-level array the callback must never run, even though an object sits inside the
        // array.
        QCOMPARE(read_json("[1, {\"a\": 2}]", [](const QString&, const JsonScalar&) { QFAIL("not an object"); }),
                 scalar(JsonScalar::Type::array));
        // A string or boolean at the top comes back on its own, with the decoded text or with the
        // flag set.
        QCOMPARE(read_json(" \"\\u4e2d\" "), scalar(JsonScalar::Type::string, QStringLiteral("中")));
        QCOMPARE(read_json("true"), scalar(JsonScalar::Type::boolean, QString(), true));
    }

    // The callback's exception leaves read_json unchanged, and reading stops at once, so only the
    // first of the two members is ever reported.
    void member_sink_may_refuse_the_file()
    {
        int calls = 0;
        const auto refuse = [&](const QString&, const JsonScalar&) {
            ++calls;
            throw std::runtime_error("refused");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, read_json(R"({"a": 1, "b": 2})", refuse));
        QCOMPARE(calls, 1);
    }

    // The rows cover a byte-order mark, text after the value, and NUL bytes (kept in the
    // QByteArray by the explicit lengths). They also cover any spelling of a non-finite number
    // other than NaN, Infinity or -Infinity exactly, surrogate escapes that are unpaired or in the
    // wrong order anywhere in the tree, malformed or out-of-range UTF-8, and 100000 nested arrays.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("white space only") << QByteArray(" \n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
        QTest::newRow("trailing text") << QByteArray("{} x");
        QTest::newRow("two values") << QByteArray("{}{}");
        QTest::newRow("NUL after the value") << QByteArray("{}\0 x", 5);
        QTest::newRow("NUL inside") << QByteArray("{\"a\0\": 1}", 9);
        QTest::newRow("Inf") << QByteArray("Inf");
        QTest::newRow("-Inf") << QByteArray("-Inf");
        QTest::newRow("-NaN") << QByteArray("-NaN");
        QTest::newRow("NaN with a fraction") << QByteArray("NaN.5");
        QTest::newRow("Infinity with an exponent") << QByteArray("Infinitye2");
        QTest::newRow("lower-case nan") << QByteArray("nan");
        QTest::newRow("trailing comma") << QByteArray("{\"a\": 1,}");
        QTest::newRow("single quotes") << QByteArray("'a'");
        QTest::newRow("leading zero") << QByteArray("01");
        QTest::newRow("raw control character") << QByteArray("\"a\tb\"");
        QTest::newRow("lone high surrogate escape") << QByteArray(R"("\ud800")");
        QTest::newRow("high surrogate escape before a letter") << QByteArray(R"("\ud800\u0041")");
        QTest::newRow("high surrogate escape before a raw letter") << QByteArray(R"("\udbffA")");
        QTest::newRow("two high surrogate escapes") << QByteArray(R"("\ud800\ud800")");
        QTest::newRow("lone low surrogate escape") << QByteArray(R"("\ude00")");
        QTest::newRow("last low surrogate escape") << QByteArray(R"("a\udfff")");
        QTest::newRow("pair in the wrong order") << QByteArray(R"("\udc00\ud800")");
        QTest::newRow("lone surrogate escape in a key") << QByteArray(R"({"\udc00": 1})");
        QTest::newRow("lone surrogate escape deep inside") << QByteArray(R"({"a": [{"b": "\udc00"}]})");
        QTest::newRow("Inf deep inside") << QByteArray(R"({"a": [[-Inf]]})");
        QTest::newRow("invalid byte") << QByteArray("\"\xFF\"");
        QTest::newRow("overlong encoding") << QByteArray("\"\xC0\xAF\"");
        QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"");
        QTest::newRow("cut-off sequence") << QByteArray("\"\xE4\xB8\"");
        // The text ends inside a character: nothing past its end may be read.
        QTest::newRow("cut at the end in a text") << QByteArray("{\"language\": \"xx\xF4");
        QTest::newRow("cut at the end after a quote") << QByteArray("{\"\xF0");
        QTest::newRow("cut at the end of a key") << QByteArray("{\"\xE4\xB8");
        QTest::newRow("lone lead byte at the end") << QByteArray("[\xC3");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"");
        QTest::newRow("nesting too deep") << QByteArray(100000, '[');
    }

    // Only std::invalid_argument passes; a normal return or any other exception type fails the
    // row.
    void failures()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, read_json(json));
    }

    // Two hundred arrays nested inside an object must parse, while 100000 in the failures table
    // must be refused, so the depth limit lies between the two.
    void accepts_nesting_a_file_may_hold()
    {
        const QByteArray json = "{\"a\": " + QByteArray(200, '[') + QByteArray(200, ']') + "}";
        QCOMPARE(read_json(json).type, JsonScalar::Type::object);
    }
};

QTEST_GUILESS_MAIN(TestJsonReader)
#include "test_json_reader.moc"
