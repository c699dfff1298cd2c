/*
 * Tests the INI reader through IniFile::parse and IniFile::get with table-driven QtTest slots.
 * lookup_data lists file texts, each with a section, a key and the value get should return, or
 * MISSING when get should find nothing. Rows in parse_failure must make parse itself throw
 * IniError. Rows in interpolation_failure parse without error and throw IniError only when get
 * expands a key in section "app". The helpers build files of chained or fanned-out "%(name)s"
 * references that probe the ten-level depth limit and the EXPANDED_LIMIT length cap, and each test
 * function runs inside a quiet temporary environment opened in init and dropped in cleanup.
 */
#include "mirvane_app/ini_reader.h"

#include "temp_environment.h"

#include <QtTest>

#include <memory>

using namespace mirvane_app;

namespace {

// Marks an expected lookup that finds nothing.
const QString MISSING = QStringLiteral("<missing>");

// Lets data rows write non-ASCII white space and separators as QStringLiteral escapes and hand
// parse the UTF-8 bytes it reads.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// A chain of `levels` values, each naming the next through "%(kN)s", ending
// in `last`.
QByteArray reference_chain(int levels, const QByteArray& last)
{
    // Example: levels 2 and last "end" give "k0 = %(k1)s", "k1 = %(k2)s" and "k2 = end". The file
    // therefore holds levels + 1 keys, and k0 reaches the plain value through `levels` references.
    QByteArray text = "[app]\nk0 = %(k1)s\n";
    for (int i = 1; i < levels; ++i)
        text += "k" + QByteArray::number(i) + " = %(k" + QByteArray::number(i + 1) + ")s\n";
    text += "k" + QByteArray::number(levels) + " = " + last + "\n";
    return text;
}

// Like reference_chain, but each value names the next one `fan_out` times:
// a few hundred bytes that would expand to fan_out^levels copies of `last`.
QByteArray reference_fan(int levels, int fan_out, const QByteArray& last)
{
    QByteArray text = "[app]\n";
    // Example: levels 9 and fan_out 10 give k0 to k8, each holding ten references to the next key,
    // and then k9 = last. Each line stays a few dozen bytes, yet k0 would expand to 10^9 copies of
    // last.
    for (int i = 0; i < levels; ++i)
        text += "k" + QByteArray::number(i) + " = " + ("%(k" + QByteArray::number(i + 1) + ")s").repeated(fan_out)
                + "\n";
    text += "k" + QByteArray::number(levels) + " = " + last + "\n";
    return text;
}

// The longest value a lookup may give, in characters.
constexpr int EXPANDED_LIMIT = 64 * 1024;

}  // namespace

// Follows QtTest's data-driven pattern: each _data slot adds columns and named rows, and the slot
// of the same name then runs once per row, reading the row through QFETCH.
class TestIniReader : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so each row starts with a freshly opened
    // quiet environment; cleanup resets the pointer so nothing carries over to the next function.
    void init() { testing::start_quiet_test(env); }
    void cleanup() { env.reset(); }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Up to the empty-file row, the cases cover how a line splits. Keys match in any case, the
        // first '=' or ':' on the line splits it, nothing after a value counts as a comment, and
        // white space at both ends is dropped, Unicode blanks included.
        QTest::newRow("plain") << QByteArray("[app]\nDataDir = /srv/data\n") << "app" << "DataDir" << "/srv/data";
        QTest::newRow("key case ignored") << QByteArray("[app]\nDATADIR=/x\n") << "app" << "dataDir" << "/x";
        QTest::newRow("colon") << QByteArray("[app]\nk: /x\n") << "app" << "k" << "/x";
        QTest::newRow("first equals splits") << QByteArray("[app]\nk = a:b=c\n") << "app" << "k" << "a:b=c";
        QTest::newRow("first colon splits") << QByteArray("[app]\nk : a = b\n") << "app" << "k" << "a = b";
        QTest::newRow("no comments after a value") << QByteArray("[app]\nk = /a # b ; c\n") << "app" << "k"
                                                   << "/a # b ; c";
        QTest::newRow("comments and blank lines")
            << QByteArray("# top\n; top\n\n  \n[app]\n   ; indented\nk = v\n") << "app" << "k" << "v";
        QTest::newRow("Unicode white space") << utf8(QStringLiteral("[app]\n\u3000k\u00a0=\u00a0v w\u3000\n")) << "app" << "k"
                                             << "v w";
        QTest::newRow("empty value") << QByteArray("[app]\nk =\n") << "app" << "k" << "";
        QTest::newRow("missing key") << QByteArray("[app]\nother = 1\n") << "app" << "k" << MISSING;
        QTest::newRow("missing section") << QByteArray("[other]\nk = 1\n") << "app" << "k" << MISSING;
        QTest::newRow("empty file") << QByteArray() << "app" << "k" << MISSING;

        // Section names match exactly. Text after the closing bracket is ignored, the name runs to
        // the last ']' so "[app]]" names "app]", and a capital letter or blanks inside the
        // brackets make a different section. One key in two sections is no duplicate.
        QTest::newRow("text after the bracket ignored") << QByteArray("[app] tail\nk = v\n") << "app" << "k" << "v";
        QTest::newRow("name runs to the last bracket") << QByteArray("[app]]\nk = v\n") << "app]" << "k" << "v";
        QTest::newRow("name with capital is another section") << QByteArray("[App]\nk = v\n") << "app" << "k"
                                                              << MISSING;
        QTest::newRow("name with blanks is another section") << QByteArray("[ app ]\nk = v\n") << "app" << "k"
                                                             << MISSING;
        QTest::newRow("same key in two sections") << QByteArray("[a]\nk = 1\n[app]\nk = 2\n") << "app" << "k" << "2";

        // DEFAULT supplies its keys to any section that exists but never creates a section, and it
        // loses to the section's own key. Its header may appear more than once, and the keys of
        // both parts are merged.
        QTest::newRow("DEFAULT lends") << QByteArray("[DEFAULT]\nk = d\n[app]\n") << "app" << "k" << "d";
        QTest::newRow("own key before DEFAULT") << QByteArray("[DEFAULT]\nk = d\n[app]\nk = own\n") << "app" << "k"
                                                << "own";
        QTest::newRow("DEFAULT lends only to a section that exists") << QByteArray("[DEFAULT]\nk = d\n") << "app"
                                                                     << "k" << MISSING;
        QTest::newRow("DEFAULT may come twice") << QByteArray("[DEFAULT]\na = 1\n[app]\n[DEFAULT]\nk = d\n") << "app"
                                                << "k" << "d";

        // A line indented deeper than its key continues the value, and the pieces are joined with
        // "\n". Trace of the first row: "k =" gives an empty first piece, then "/a", one kept
        // blank line and "b" give "\n/a\n\nb". The two blank lines before "[x]" are dropped
        // because they end the value.
        QTest::newRow("continuation lines") << QByteArray("[app]\nk =\n  /a\n\n  b\n\n\n[x]\n") << "app" << "k"
                                            << "\n/a\n\nb";
        QTest::newRow("continuation at end of file") << QByteArray("[app]\nk = a\n\tb\n   ") << "app" << "k"
                                                     << "a\nb";
        // An indented line at the key's own indent starts a new key. A deeper-indented header is
        // value text, and a line indented under a plain header is a new key of that section, not a
        // continuation.
        QTest::newRow("same indent is a new key") << QByteArray("[app]\n  k = a\n  j = b\n") << "app" << "k" << "a";
        QTest::newRow("indented header continues") << QByteArray("[app]\nk = a\n [x]\n") << "app" << "k" << "a\n[x]";
        QTest::newRow("comment inside a value dropped") << QByteArray("[app]\nk = a\n  # c\n  b\n") << "app" << "k"
                                                        << "a\nb";
        QTest::newRow("no continuation after a header") << QByteArray("[app]\nk = a\n[x]\n  j = b\n") << "x" << "j"
                                                        << "b";
        // CR, LF and CR LF all end a line, so "\r  b" continues k and "\rj" starts a new key.
        // Other Unicode separators such as U+2028 stay inside the value as text.
        QTest::newRow("CR and CR LF end lines") << QByteArray("[app]\r\nk = a\r  b\rj = c") << "app" << "k"
                                                << "a\nb";
        QTest::newRow("other separators are text") << utf8(QStringLiteral("[app]\nk = a\u2028b\n")) << "app" << "k"
                                                   << QStringLiteral("a\u2028b");

        // "%%" yields a single '%'. "%(name)s" takes the value of name, matched in any case in the
        // same section and then in DEFAULT. The referenced value keeps its continuation newlines
        // and is itself expanded, so "1%%" reaches k as "1%".
        QTest::newRow("double percent") << QByteArray("[app]\nk = 50%%\n") << "app" << "k" << "50%";
        QTest::newRow("reference, case ignored") << QByteArray("[app]\nbase = /srv\nk = %(BASE)s/data\n") << "app"
                                                 << "k" << "/srv/data";
        QTest::newRow("reference into DEFAULT") << QByteArray("[DEFAULT]\nbase = /d\n[app]\nk = %(base)s/x\n")
                                                << "app" << "k" << "/d/x";
        QTest::newRow("reference keeps continuation")
            << QByteArray("[app]\nbase =\n  x\nk = <%(base)s>\n") << "app" << "k" << "<\nx>";
        QTest::newRow("nested references expand") << QByteArray("[app]\na = 1%%\nb = %(a)s-2\nk = %(b)s\n") << "app"
                                                  << "k" << "1%-2";
        // The looked-up value is the first level; ten levels may hold "%".
        QTest::newRow("ten levels") << reference_chain(9, "end%%") << "app" << "k0" << "end%";
        // A chain of eleven keys is accepted when the last value holds no '%' to expand. The
        // "eleven levels" failure row, with "%%" at the end, throws instead.
        QTest::newRow("plain value at the eleventh") << reference_chain(10, "end") << "app" << "k0" << "end";
        // The length limit holds for the whole value, and a value within it
        // expands even when every one of the ten levels copies all of it.
        QTest::newRow("exactly the longest value")
            << "[app]\na = " + QByteArray(1024, 'x') + "\nk = " + QByteArray("%(a)s").repeated(EXPANDED_LIMIT / 1024)
            << "app" << "k" << QString(EXPANDED_LIMIT, u'x');
        // Every key from k0 to k9 copies the whole value: 65535 'x' plus "%%" reduced to one '%',
        // which makes exactly EXPANDED_LIMIT characters at each level.
        QTest::newRow("the longest value through ten levels")
            << reference_chain(9, QByteArray(EXPANDED_LIMIT - 1, 'x') + "%%") << "app" << "k0"
            << QString(EXPANDED_LIMIT - 1, u'x') + u'%';
        // A bad '%' fails only the lookup of its own key, because parse accepts it and get expands
        // only the value asked for. '$' and '~' get no expansion of any kind.
        QTest::newRow("broken percent elsewhere") << QByteArray("[app]\nbad = %\nk = v\n") << "app" << "k" << "v";
        QTest::newRow("dollar and tilde plain") << QByteArray("[app]\nk = ~/$HOME\n") << "app" << "k" << "~/$HOME";
    }
    // On a MISSING row the failure message prints whatever get returned, so an unexpected hit
    // shows its value.
    void lookup()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);

        const IniFile file = IniFile::parse(text);
        const std::optional<QString> value = file.get(section, key);
        if (expected == MISSING) {
            QVERIFY2(!value, qPrintable(value.value_or(QString())));
        } else {
            QVERIFY(value);
            QCOMPARE(*value, expected);
        }
    }

    // Every row here is refused by parse itself. The cases are a key before any section, a line
    // with no separator, an empty key, a broken or empty header, a repeated section, a key
    // repeated in any case (even across two DEFAULT headers), a byte-order mark, and any bytes
    // that are not valid UTF-8, including cut-off sequences, encoded surrogates and overlong
    // forms.
    void parse_failure_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("key before any section") << QByteArray("k = v\n[app]\n");
        QTest::newRow("line that is no key") << QByteArray("[app]\njust words\n");
        QTest::newRow("empty key") << QByteArray("[app]\n= v\n");
        QTest::newRow("empty brackets") << QByteArray("[app]\n[]\n");
        QTest::newRow("bracket without close") << QByteArray("[app]\n[x\n");
        QTest::newRow("section twice") << QByteArray("[app]\n[other]\n[app]\n");
        QTest::newRow("key twice, any case") << QByteArray("[app]\nDataDir = a\ndatadir = b\n");
        QTest::newRow("key twice across DEFAULT headers") << QByteArray("[DEFAULT]\nk = 1\n[DEFAULT]\nK = 2\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[app]\nk = v\n");
        QTest::newRow("invalid byte") << QByteArray("[app]\nk = \xFF\n");
        QTest::newRow("sequence cut off at the end") << QByteArray("[app]\nk = \xE4\xB8");
        QTest::newRow("encoded surrogate") << QByteArray("[app]\nk = \xED\xA0\x80\n");
        QTest::newRow("overlong form") << QByteArray("[app]\nk = \xC0\xAF\n");
    }
    // Passes only when parse throws IniError; returning normally or throwing any other type fails
    // the row.
    void parse_failure()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(IniError, IniFile::parse(text));
    }

    // Each text parses, and only expanding the key in section "app" throws. The cases are a '%'
    // not followed by '%' or "(name)s", an empty or unknown name, a name in another section (only
    // the same section and DEFAULT are searched), a bad '%' reached through a reference, a
    // self-reference, and a chain one level past ten.
    void interpolation_failure_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("lone percent") << QByteArray("[app]\nk = 5%\n") << "k";
        QTest::newRow("percent and letter") << QByteArray("[app]\nk = %x\n") << "k";
        QTest::newRow("reference without s") << QByteArray("[app]\na = 1\nk = %(a)\n") << "k";
        QTest::newRow("empty reference") << QByteArray("[app]\nk = %()s\n") << "k";
        QTest::newRow("missing key") << QByteArray("[app]\nk = %(nothing)s\n") << "k";
        QTest::newRow("other section not consulted") << QByteArray("[x]\na = 1\n[app]\nk = %(a)s\n") << "k";
        QTest::newRow("bad percent in a referenced value") << QByteArray("[app]\na = 5%\nk = %(a)s\n") << "k";
        QTest::newRow("reference to itself") << QByteArray("[app]\nk = %(k)s\n") << "k";
        QTest::newRow("eleven levels") << reference_chain(10, "end%%") << "k0";

        // Files of a few hundred bytes that would take gigabytes or ten to the
        // tenth steps: they fail as any broken reference does, and at once.
        QTest::newRow("one character past the longest value")
            << "[app]\na = " + QByteArray(1024, 'x') + "\nk = "
                   + QByteArray("%(a)s").repeated(EXPANDED_LIMIT / 1024) + "y\n"
            << "k";
        // Nine levels of ten references to eight characters would expand to 8 * 10^9 characters,
        // far past EXPANDED_LIMIT.
        QTest::newRow("fan-out growing") << reference_fan(9, 10, "xxxxxxxx") << "k0";
        // The expansion would stay empty here but would still take about 10^9 substitutions, so
        // the length cap alone cannot refuse this row; it must be refused all the same.
        QTest::newRow("fan-out of empty values") << reference_fan(9, 10, "") << "k0";
    }
    // Parsing happens outside the exception check, so a row whose text made parse throw would fail
    // the test rather than pass it.
    void interpolation_failure()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        const IniFile file = IniFile::parse(text);
        QVERIFY_THROWS_EXCEPTION(IniError, file.get(QStringLiteral("app"), key));
    }

private:
    // Held by pointer so that cleanup can drop the environment with reset; start_quiet_test fills
    // it before each test function.
    std::unique_ptr<testing::TempEnvironment> env;
};

// QTEST_GUILESS_MAIN starts a QCoreApplication, enough for a reader with no widgets. The moc
// include below supplies the meta-object code for this Q_OBJECT class, which is declared in the
// .cpp file.
QTEST_GUILESS_MAIN(TestIniReader)
#include "test_ini_reader.moc"
