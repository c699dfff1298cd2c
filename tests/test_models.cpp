/*
 * Tests the session models: SessionRecord built from a PhaseFinished report, written to and read
 * back from a CsvRow of six header and value pairs, and parse_int, which reads whole numbers from
 * text. A finished phase becomes one record whose minutes sit in the column of its phase, with
 * start and end cut to whole seconds. parse_int accepts Unicode digits, one leading sign, single
 * underscores between digits and Unicode white space around the number, and returns nothing for
 * blank text. Any other text throws std::invalid_argument, and out-of-range numbers either throw
 * or clamp, depending on the overflow mode asked for.
 */
#include "mirvane_app/models.h"

#include <QTest>

#include <stdexcept>

using namespace mirvane_app;

namespace {

// Builds a time on a given day of one fixed month at a fixed offset one hour east of UTC, so the
// formatted times do not depend on the machine's zone.
QDateTime local(int day, int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(h, m, s, ms), Qt::OffsetFromUTC, 3600);
}

}  // namespace

class TestModels : public QObject {
    Q_OBJECT

private slots:
    void record_from_report()
    {
        const PhaseFinished report{Phase::focus, 25, 1500, local(1, 9, 0, 5, 900), local(1, 9, 25, 6, 200), 1};
        const SessionRecord record = SessionRecord::from_phase_finished(report);

        // Fractions of a second are cut, not rounded.
        QCOMPARE(record, (SessionRecord{"2024-03-01", 25, std::nullopt, std::nullopt, "2024-03-01 09:00:05",
                                        "2024-03-01 09:25:06"}));
        // Columns come in a fixed order: date, then focus, short break and long break minutes,
        // then start and end time. Each minute column the phase did not use holds an empty string.
        const CsvRow expected{{"日期", "2024-03-01"}, {"集中精力", "25"},
                              {"短暂休息", ""},       {"长休息", ""},
                              {"开始时间", "2024-03-01 09:00:05"}, {"结束时间", "2024-03-01 09:25:06"}};
        QCOMPARE(record.to_csv_row(), expected);

        // Only the phase, the planned minutes and the two times reach the row.
        PhaseFinished other = report;
        other.actual_seconds = 1;
        other.focus_index = 7;
        QCOMPARE(SessionRecord::from_phase_finished(other), record);
    }

    void record_columns_per_phase()
    {
        // A five-minute phase running from 23:58 on one day to 00:03 on the next, which shows
        // which day dates the record.
        const auto row_for = [](Phase phase) {
            const PhaseFinished report{phase, 5, 300, local(1, 23, 58, 0), local(2, 0, 3, 0), 0};
            return SessionRecord::from_phase_finished(report);
        };
        const SessionRecord short_break = row_for(Phase::short_break);
        QCOMPARE(short_break.date, QStringLiteral("2024-03-01"));  // dated by its start
        QCOMPARE(short_break.end_time, QStringLiteral("2024-03-02 00:03:00"));
        QCOMPARE(short_break.short_break_minutes, std::optional(5));
        QVERIFY(!short_break.focus_minutes && !short_break.long_break_minutes);
        QCOMPARE(row_for(Phase::long_break).long_break_minutes, std::optional(5));

        // An idle phase fills none of the three minute columns, so the three cells joined together
        // are empty.
        const CsvRow idle = row_for(Phase::idle).to_csv_row();
        QCOMPARE(idle[1].second + idle[2].second + idle[3].second, QString());
    }

    // Digits may come from any script, full-width and beyond the BMP included, and scripts may be
    // mixed. Only one underscore may sit between two digits, one sign may lead, and the full int
    // range is accepted. White space follows Unicode, so NEL, the paragraph separator and U+001C
    // count, while zero-width space, BOM and ESC do not.
    void parse_int_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");  // -1 with valid: absent
        QTest::newRow("blanks around") << " 7 " << true << 7;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("minus") << "-3" << true << -3;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("underscore") << "1_000" << true << 1000;
        QTest::newRow("full-width") << "２５" << true << 25;
        QTest::newRow("mixed scripts") << QStringLiteral("1\u0662") << true << 12;
        QTest::newRow("beyond the BMP") << QStringLiteral("\U0001D7D9\U0001D7D8") << true << 10;
        QTest::newRow("zero is present") << "0" << true << 0;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("odd white space") << QStringLiteral("\u3000\u00859\u2029\u001c") << true << 9;
        QTest::newRow("empty") << "" << true << -1;
        QTest::newRow("blanks only") << "  \t " << true << -1;
        QTest::newRow("decimal point") << "2.5" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("exponent") << "1e3" << false << 0;
        QTest::newRow("hex") << "0x10" << false << 0;
        QTest::newRow("inner blank") << "1 000" << false << 0;
        QTest::newRow("comma") << "1,000" << false << 0;
        QTest::newRow("leading underscore") << "_1" << false << 0;
        QTest::newRow("trailing underscore") << "1_" << false << 0;
        QTest::newRow("double underscore") << "1__0" << false << 0;
        QTest::newRow("sign then blank") << "- 3" << false << 0;
        QTest::newRow("sign alone") << "-" << false << 0;
        QTest::newRow("two signs") << "+-3" << false << 0;
        QTest::newRow("underscore after sign") << "+_3" << false << 0;
        QTest::newRow("zero-width space is not white") << QStringLiteral("\u200b7") << false << 0;
        QTest::newRow("BOM is not white") << QStringLiteral("\ufeff7") << false << 0;
        QTest::newRow("beyond int") << "2147483648" << false << 0;
        QTest::newRow("below int") << "-2147483649" << false << 0;
        QTest::newRow("escape is not white") << QStringLiteral("\u001b7") << false << 0;
        QTest::newRow("superscript digit") << QStringLiteral("\u00b2") << false << 0;
    }
    // A valid row with value -1 expects an empty optional, so a real -1 cannot be checked through
    // this table; the "minus" row uses -3 for that reason.
    void parse_int()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, mirvane_app::parse_int(text));
            return;
        }
        const std::optional<int> parsed = mirvane_app::parse_int(text);
        if (value == -1)
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed, std::optional(value));
    }

    void record_from_csv_row()
    {
        // from_csv_row ignores unknown headers and trims cells, reading " 005 " as 5. Columns
        // absent from the row stay empty or unset, and an empty row gives an empty date.
        const SessionRecord record = SessionRecord::from_csv_row(
            {{"日期", " 2024-03-01 "}, {"短暂休息", " 005 "}, {"extra", "x"}, {"结束时间", "2024-03-01 10:05:00"}});
        QCOMPARE(record, (SessionRecord{"2024-03-01", std::nullopt, 5, std::nullopt, "", "2024-03-01 10:05:00"}));
        QCOMPARE(SessionRecord::from_csv_row({}).date, QString());

        // Reading a record's own row gives it back; a row read and written
        // again comes out trimmed and in plain decimal.
        const SessionRecord plain{"2024-03-01", 25, std::nullopt, -1, "a", "b"};
        // Writing a record and reading the row back gives an equal record, including -1 in the
        // long break column.
        QCOMPARE(SessionRecord::from_csv_row(plain.to_csv_row()), plain);
        QCOMPARE(record.to_csv_row()[2].second, QStringLiteral("5"));

        // A minute cell that is not a whole number throws rather than being skipped.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SessionRecord::from_csv_row({{"长休息", "2.5"}}));
    }

    // In saturate mode a number past the range clamps to INT_MAX or INT_MIN instead of throwing;
    // underscores are still accepted.
    void parse_int_can_saturate()
    {
        QCOMPARE(mirvane_app::parse_int("99_999_999_999", IntOverflow::saturate), std::optional(2147483647));
        QCOMPARE(mirvane_app::parse_int("-99999999999", IntOverflow::saturate), std::optional(int(-2147483648LL)));
        QCOMPARE(mirvane_app::parse_int("-12", IntOverflow::saturate), std::optional(-12));
        // Only the range is forgiven, never the form.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, mirvane_app::parse_int("99999999999x", IntOverflow::saturate));
    }
};

QTEST_GUILESS_MAIN(TestModels)
#include "test_models.moc"
