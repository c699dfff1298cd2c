/*
 * Checks that format_csv_row and parse_csv agree, and pins down how parse_csv treats line ends,
 * blank lines and quotes. Each format case must give exactly the expected line and must parse back
 * to a single row equal to the input cells. Each parse case is also run through the incremental
 * CsvReader. The reader is fed one character at a time, and then as two pieces split at every
 * position, and each replay must yield the same rows as the one-shot parse. Each replay ends with
 * finish().
 */
#include "mirvane_app/csv_dialect.h"

#include <QTest>

using namespace mirvane_app::detail;

using Rows = QList<QStringList>;

class TestCsvDialect : public QObject {
    Q_OBJECT

private slots:
    // Every line ends in CR LF. A cell is quoted only when it holds a comma, a quote, CR or LF,
    // and quotes inside are doubled. Blanks, semicolons and apostrophes stay bare.
    void format_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringList{"2024-03-01", "25"} << "2024-03-01,25\r\n";
        QTest::newRow("empty cells") << QStringList{"a", "", "", "b"} << "a,,,b\r\n";
        QTest::newRow("comma") << QStringList{"a,b", "c"} << "\"a,b\",c\r\n";
        // The cell say "hi" becomes "say ""hi""": the two inner quotes are doubled and the whole
        // cell is wrapped in quotes.
        QTest::newRow("quote doubled") << QStringList{"say \"hi\""} << "\"say \"\"hi\"\"\"\r\n";
        QTest::newRow("line ends") << QStringList{"a\rb", "c\nd"} << "\"a\rb\",\"c\nd\"\r\n";
        QTest::newRow("blanks and text stay bare") << QStringList{" 日期 ", "a;b'c"} << " 日期 ,a;b'c\r\n";
    }

    void format()
    {
        QFETCH(QStringList, cells);
        QFETCH(QString, line);
        QCOMPARE(format_csv_row(cells), line);
        // Rows{cells} is a list holding exactly one row, so the formatted line must not parse into
        // extra or blank rows.
        QCOMPARE(parse_csv(line), Rows{cells});
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("CR LF") << "a,b\r\nc,d\r\n" << Rows{{"a", "b"}, {"c", "d"}};
        // A lone LF and a lone CR each end a row, and CR LF counts as one end, not two.
        QTest::newRow("LF and CR alone") << "a\nb\rc\r\n" << Rows{{"a"}, {"b"}, {"c"}};
        QTest::newRow("last row without line end") << "a\r\nb,c" << Rows{{"a"}, {"b", "c"}};
        // A trailing comma yields an empty last cell rather than being dropped.
        QTest::newRow("trailing comma") << "a," << Rows{{"a", ""}};
        // A line end with nothing before it gives a row with no cells, not one empty cell. Here CR
        // LF, CR LF, LF gives the row a and then two blank rows.
        QTest::newRow("blank lines are empty rows") << "a\r\n\r\n\nb\r\n" << Rows{{"a"}, {}, {}, {"b"}};
        QTest::newRow("blanks are not a blank line") << "  \r\n" << Rows{{"  "}};
        // Empty text gives no rows at all, not one empty row.
        QTest::newRow("empty text") << "" << Rows{};
        // A quote opens quoting only at the start of a cell. Anywhere else it is an ordinary
        // character, so a"b and c" are read as they stand.
        QTest::newRow("quote inside a bare cell") << "a\"b,c\"" << Rows{{"a\"b", "c\""}};
        QTest::newRow("quoted comma and doubled quote") << "\"x,y\",\"a\"\"b\"" << Rows{{"x,y", "a\"b"}};
        QTest::newRow("line ends in quotes kept as they stand")
            << "\"1\r\n2\",\"3\r4\n\"\r\nz" << Rows{{"1\r\n2", "3\r4\n"}, {"z"}};
        // After a closing quote, further text is added to the same cell unquoted, so "ab"cd gives
        // abcd.
        QTest::newRow("text after the closing quote") << "\"ab\"cd,e" << Rows{{"abcd", "e"}};
        QTest::newRow("empty quoted cell") << "\"\"" << Rows{{""}};
        // An unclosed quote runs to the end of the text, and the cell keeps the CR LF it
        // swallowed.
        QTest::newRow("quote still open at the end") << "a,\"bc\r\nd" << Rows{{"a", "bc\r\nd"}};
        QTest::newRow("quote closed at the end") << "a,\"b\"" << Rows{{"a", "b"}};
        // The first cell is a quote, a doubled quote and a closing quote, which gives one quote
        // character. In the second cell, after the close a quote is ordinary, giving x"y"z. A
        // comma then ends the cell, and an empty cell follows before the lone CR. The last row
        // repeats the first cell.
        QTest::newRow("doubled quotes and text after the close")
            << "\"\"\"\",\"x\"\"\"y\"z,\r\"\"\"\"" << Rows{{"\"", "x\"y\"z", ""}, {"\""}};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        QCOMPARE(parse_csv(text), rows);

        // The text may arrive in pieces cut anywhere: one character at a
        // time, or two pieces split at each place.
        const auto in_pieces = [](const QList<QStringView>& pieces) {
            Rows read;
            // The callback copies each finished row's cell texts by index into a QStringList, so
            // the result compares directly with parse_csv's Rows.
            CsvReader reader([&read](const CsvCells& cells) {
                QStringList row;
                for (qsizetype i = 0; i < cells.size(); ++i)
                    row << cells.cell_text(i);
                read << row;
            });
            for (const QStringView piece : pieces)
                reader.feed(piece);
            reader.finish();
            return read;
        };
        // Each element views one character of text, so every character boundary is a feed
        // boundary.
        QList<QStringView> characters;
        for (qsizetype i = 0; i < text.size(); ++i)
            characters << QStringView(text).sliced(i, 1);
        QCOMPARE(in_pieces(characters), rows);
        // split runs from 0 up to size inclusive, so an empty first or last piece is fed as well.
        // For "a," the pairs are {"", "a,"}, {"a", ","} and {"a,", ""}.
        for (qsizetype split = 0; split <= text.size(); ++split)
            QCOMPARE(in_pieces({QStringView(text).first(split), QStringView(text).sliced(split)}), rows);
    }
};

QTEST_GUILESS_MAIN(TestCsvDialect)
#include "test_csv_dialect.moc"
