/*
 * Table-driven checks of three text helpers: normal_path, join_path and expand_variables. Each
 * slot has a _data companion whose rows QtTest feeds one at a time through QFETCH. init builds a
 * fresh quiet environment before every row and cleanup releases it afterwards, so variables set
 * for one row cannot reach the next.
 */
#include "mirvane_app/path_text.h"

#include "temp_environment.h"

#include <QtTest>

#include <memory>

using namespace mirvane_app;

class TestPathText : public QObject {
    Q_OBJECT

private slots:
    // start_quiet_test fills env before each row; cleanup drops it after the row.
    void init() { testing::start_quiet_test(env); }
    void cleanup() { env.reset(); }

    void normal_form_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        // An empty string normalises to "." rather than staying empty, so callers get a usable
        // relative path.
        QTest::newRow("empty means here") << "" << ".";
        QTest::newRow("dot") << "." << ".";
        QTest::newRow("dot slash") << "./" << ".";
        QTest::newRow("runs fold, trailing slash goes") << "a//b///c/" << "a/b/c";
        // "." components are removed, but ".." is left in place: "b/.." resolved as plain text
        // would be wrong when b is a link, so "./a/./b/../c/." keeps "b/..".
        QTest::newRow("dot components go, dot-dot stays") << "./a/./b/../c/." << "a/b/../c";
        QTest::newRow("leading dot-dot stays") << "../x/" << "../x";
        QTest::newRow("root") << "/" << "/";
        // Exactly two leading slashes are kept as two, because POSIX leaves the meaning of "//" to
        // the system; three or more collapse to one.
        QTest::newRow("two leading slashes stay two") << "//srv//x" << "//srv/x";
        QTest::newRow("two slashes alone") << "//" << "//";
        QTest::newRow("three leading slashes are one") << "///srv" << "/srv";
        QTest::newRow("many slashes alone are root") << "////" << "/";
        QTest::newRow("dot before tilde goes") << "./~/x" << "~/x";
        QTest::newRow("spaces are text") << " a / b " << " a / b ";
    }
    void normal_form()
    {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        QCOMPARE(normal_path(text), normal);
        // Normalising a second time must give the same text, so the normal form is a fixed point:
        // "a//b///c/" gives "a/b/c", and "a/b/c" gives itself.
        QCOMPARE(normal_path(normal), normal);
    }

    void join_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("joined");
        QTest::newRow("plain") << "/a/b/" << "c" << "/a/b/c";
        QTest::newRow("several components") << "/a" << "Library/Application Support/x" << "/a/Library/Application Support/x";
        QTest::newRow("onto root") << "/" << "x" << "/x";
        QTest::newRow("onto double root") << "//" << "x" << "//x";
        // Joining onto "." or "" drops the base and gives "x" rather than "./x", which fits
        // normal_path mapping "" to ".".
        QTest::newRow("onto here") << "." << "x" << "x";
        QTest::newRow("onto empty") << "" << "x" << "x";
        QTest::newRow("relative base stays relative") << "rel//d" << "x" << "rel/d/x";
        // An absolute child replaces the base entirely: "/a" joined with "/b" gives "/b".
        QTest::newRow("absolute child stands alone") << "/a" << "/b" << "/b";
    }
    void join()
    {
        QFETCH(QString, base);
        QFETCH(QString, child);
        QFETCH(QString, joined);
        QCOMPARE(join_path(base, child), joined);
    }

    void variables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("no dollar") << "/a/b" << "/a/b";
        QTest::newRow("bare name") << "$MIRVANE_T_A/x" << "alpha/x";
        QTest::newRow("braced name") << "${MIRVANE_T_A}x" << "alphax";
        // A bare name takes every name character it can, so "$MIRVANE_T_Ax" names MIRVANE_T_Ax,
        // which is unset, and the text stays; "é" and "." end a name.
        QTest::newRow("bare name runs as far as it can") << "$MIRVANE_T_Ax" << "$MIRVANE_T_Ax";
        QTest::newRow("bare name stops at non-ASCII") << "$MIRVANE_T_A\u00e9" << "alpha\u00e9";
        QTest::newRow("bare name stops at dot") << "$MIRVANE_T_A.d" << "alpha.d";
        QTest::newRow("unset stays") << "$MIRVANE_T_UNSET/x" << "$MIRVANE_T_UNSET/x";
        QTest::newRow("unset braced stays") << "${MIRVANE_T_UNSET}/x" << "${MIRVANE_T_UNSET}/x";
        QTest::newRow("empty value replaces") << "$MIRVANE_T_EMPTY/x" << "/x";
        // Expansion makes a single pass: MIRVANE_T_REF's value "$MIRVANE_T_A" is inserted as it is
        // and is not expanded to "alpha".
        QTest::newRow("inserted text is not scanned again") << "$MIRVANE_T_REF" << "$MIRVANE_T_A";
        QTest::newRow("dollar at the end") << "a$" << "a$";
        QTest::newRow("dollar before slash") << "$/x" << "$/x";
        // A "$" that no name follows is copied as it is, so in "$$MIRVANE_T_A" the first dollar
        // stays and the second one starts the name.
        QTest::newRow("double dollar") << "$$MIRVANE_T_A" << "$alpha";
        QTest::newRow("unclosed brace") << "${MIRVANE_T_A/x" << "${MIRVANE_T_A/x";
        QTest::newRow("empty braces") << "${}/x" << "${}/x";
        // Braces accept a space inside the name; no variable of that name is set, so the text
        // stays.
        QTest::newRow("braces take any characters") << "${MIRVANE T}" << "${MIRVANE T}";
        QTest::newRow("several") << "$MIRVANE_T_A-${MIRVANE_T_A}" << "alpha-alpha";
        QTest::newRow("tilde is not special") << "~/$MIRVANE_T_A" << "~/alpha";
    }
    void variables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        // Set for each row here. MIRVANE_T_Ax is cleared explicitly so the "runs as far as it can"
        // row cannot pick up a value from the outer environment. std::nullopt unsets a variable,
        // while an empty QString sets it to empty.
        env->set("MIRVANE_T_A", QStringLiteral("alpha"));
        env->set("MIRVANE_T_EMPTY", QString());
        env->set("MIRVANE_T_REF", QStringLiteral("$MIRVANE_T_A"));
        env->set("MIRVANE_T_UNSET", std::nullopt);
        env->set("MIRVANE_T_Ax", std::nullopt);
        QCOMPARE(expand_variables(text), expanded);
    }

private:
    std::unique_ptr<testing::TempEnvironment> env;
};

QTEST_GUILESS_MAIN(TestPathText)
#include "test_path_text.moc"
