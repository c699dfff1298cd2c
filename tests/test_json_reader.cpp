#include "mirvane_app/json_reader.h"

#include <QTest>

#include <stdexcept>

using namespace mirvane_app::detail;

class TestJsonReader : public QObject {
    Q_OBJECT

private slots:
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
        const JsonValue value = parse_json(json);
        QCOMPARE(value.type, JsonValue::Type::number);
        QCOMPARE(value.text, text);
    }

    void object_members()
    {
        const JsonValue value = parse_json(
            R"({"a": 1, "b": [true, null, "x"], "a": "later", "c": {"d": "\u4e2d\t"}})");
        QCOMPARE(value.type, JsonValue::Type::object);
        // A repeated key keeps one entry, holding its later value.
        QCOMPARE(value.members.size(), size_t(3));
        QCOMPARE(value.members[0].first, QStringLiteral("a"));
        QCOMPARE(value.member("a")->type, JsonValue::Type::string);
        QCOMPARE(value.member("a")->text, QStringLiteral("later"));

        const JsonValue* list = value.member("b");
        QCOMPARE(list->items.size(), size_t(3));
        QCOMPARE(list->items[0].type, JsonValue::Type::boolean);
        QVERIFY(list->items[0].boolean);
        QCOMPARE(list->items[1].type, JsonValue::Type::null);
        QCOMPARE(value.member("c")->member("d")->text, QStringLiteral("中\t"));
        QCOMPARE(value.member("missing"), nullptr);
        QCOMPARE(value.member("A"), nullptr);
    }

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
        QTest::newRow("lone surrogate escape") << QByteArray(R"("\ud800")");
        QTest::newRow("invalid byte") << QByteArray("\"\xFF\"");
        QTest::newRow("overlong encoding") << QByteArray("\"\xC0\xAF\"");
        QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"");
        QTest::newRow("cut-off sequence") << QByteArray("\"\xE4\xB8\"");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"");
        QTest::newRow("nesting too deep") << QByteArray(100000, '[');
    }

    void failures()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, parse_json(json));
    }

    void accepts_nesting_a_file_may_hold()
    {
        const QByteArray json = QByteArray(200, '[') + QByteArray(200, ']');
        QCOMPARE(parse_json(json).type, JsonValue::Type::array);
    }
};

QTEST_GUILESS_MAIN(TestJsonReader)
#include "test_json_reader.moc"
