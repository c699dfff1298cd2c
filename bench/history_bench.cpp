// Measures the history at scale: reading a big history.csv with its daily
// totals, and opening the history window over it. Each measurement runs in a
// child process of its own, so each peak memory figure is its own.
//
//   mirvane-bench [FILE]            every measurement over FILE (default: a
//                                   generated history of 1,000,000 rows)
//   mirvane-bench --generate N OUT  writes a history of N rows ending now
//
// Last, a month of use of the tray (month_of_use.h), which needs no FILE.
#include "measure.h"
#include "month_of_use.h"

#include "mirvane_app/history_window.h"
#include "mirvane_app/storage_csv.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

namespace {

// What a measured child prints first, for the parent alone: its time.
constexpr char TIME_MARK[] = "@seconds ";

void report_time(double seconds)
{
    std::printf("%s%.6f\n", TIME_MARK, seconds);
}

// The same rows and dialect the program writes: a cycle of four focus
// periods with their breaks, 7 s between phases, the last one ending now.
int generate(qint64 rows, const QString& out)
{
    static const int minutes[8] = {25, 5, 25, 5, 25, 5, 25, 15};
    qint64 total = 0;
    for (qint64 i = 0; i < rows; ++i)
        total += minutes[i % 8] * 60 + 7;
    QDateTime t = QDateTime::currentDateTime().addSecs(-total);
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(out));
        return 1;
    }
    file.write(u"日期,集中精力,短暂休息,长休息,开始时间,结束时间\r\n"_s.toUtf8());
    QByteArray chunk;
    for (qint64 i = 0; i < rows; ++i) {
        const int kind = int(i % 8);
        const QDateTime end = t.addSecs(minutes[kind] * 60);
        const QByteArray m = QByteArray::number(minutes[kind]);
        const int column = kind % 2 == 0 ? 0 : (kind == 7 ? 2 : 1);
        chunk += t.toString(u"yyyy-MM-dd"_s).toLatin1();
        for (int c = 0; c < 3; ++c)
            chunk += ',' + (c == column ? m : QByteArray());
        chunk += ',' + t.toString(u"yyyy-MM-dd HH:mm:ss"_s).toLatin1() + ','
            + end.toString(u"yyyy-MM-dd HH:mm:ss"_s).toLatin1() + "\r\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
        t = end.addSecs(7);
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError ? 0 : 1;
}

// A history whose header a spreadsheet saved with 100,000 empty columns
// after the real ones, and 2,000 rows.
int measure_wide_header()
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(u"history.csv"_s);
    if (generate(2000, path) != 0)
        return 1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype header_end = bytes.indexOf("\r\n");
    bytes.insert(header_end, QByteArray(100000, ','));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 1;
    file.close();

    QElapsedTimer clock;
    clock.start();
    const qsizetype rows = CsvStorage(path).read_all().size();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    report_time(seconds);
    std::printf("2,000 rows under 100,000 extra empty titles (%.0f KB): %lld rows read in %.1f ms\n",
                double(bytes.size()) / 1e3, qlonglong(rows), seconds * 1e3);
    return 0;
}

int measure_read(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    const CsvStorage storage(path);
    const QList<SessionRecord> records = storage.read_all();
    const QList<DailyStats> days = storage.aggregate_daily(records);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    report_time(seconds);
    std::printf("rows dates: %lld %lld\n", qlonglong(records.size()), qlonglong(days.size()));
    std::printf("read_all + aggregate_daily: %.3f s, peak %.1f MB\n", seconds, peak_mb());
    return 0;
}

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

int measure_window(int argc, char** argv, const QString& path)
{
    keep_program_messages_only();
    use_offscreen_without_display();
    QApplication app(argc, argv);
    const CsvStorage storage(path);
    // Settle what the toolkit itself takes before the window is asked for.
    QCoreApplication::processEvents();
    const double idle = resident_mb();

    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<HistoryWindow>(storage);
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();
    window->raise();
    window->activateWindow();
    while (!watch.painted && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double peak = peak_mb();

    QTimer::singleShot(5000, &app, &QCoreApplication::quit);
    app.exec();
    report_time(seconds);
    std::printf("history window: %d rows shown in %.3f s, peak %.1f MB, resident %.1f MB 5 s later (%.1f MB before)\n",
                window->_records_table->rowCount(), seconds, peak, resident_mb(), idle);
    return 0;
}

// Runs one measurement in a child process `runs` times and shows the report
// of the fastest run: a busy machine only ever makes a run slower.
int run_child(const QString& mode, const QString& path, int runs = 1)
{
    QByteArray best;
    double best_seconds = 0;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, mode, path});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "mirvane-bench: the %s measurement failed\n", qUtf8Printable(mode));
            return 1;
        }
        QByteArray report = child.readAllStandardOutput();
        double seconds = 0;
        if (report.startsWith(TIME_MARK)) {
            const qsizetype line_end = report.indexOf('\n');
            seconds = report.mid(qsizetype(sizeof(TIME_MARK)) - 1, line_end - qsizetype(sizeof(TIME_MARK)) + 1).toDouble();
            report.remove(0, line_end + 1);
        }
        if (run == 0 || seconds < best_seconds) {
            best = report;
            best_seconds = seconds;
        }
    }
    if (runs > 1)
        std::printf("(best of %d) ", runs);
    std::fwrite(best.constData(), 1, size_t(best.size()), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(u"mirvane-bench"_s);
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();

    if (args.size() == 3 && args[0] == u"--generate"_s)
        return generate(args[1].toLongLong(), args[2]);
    if (args.size() == 3 && args[0] == u"--child"_s) {
        if (args[1] == u"read"_s)
            return measure_read(args[2]);
        if (args[1] == u"window"_s)
            return measure_window(argc, argv, args[2]);
        if (args[1] == u"wide"_s)
            return measure_wide_header();
        if (args[1] == u"month"_s)
            return measure_month_of_use(argc, argv);
        return 2;
    }

    QCoreApplication app(argc, argv);
    QString path = args.value(0);
    QTemporaryDir scratch;
    if (path.isEmpty()) {
        path = scratch.filePath(u"history.csv"_s);
        std::printf("generating 1000000 rows\n");
        std::fflush(stdout);
        if (generate(1000000, path) != 0)
            return 1;
    }
    std::printf("history file: %s (%.1f MB)\n", qUtf8Printable(path), double(QFile(path).size()) / 1e6);
    std::fflush(stdout);
    int failures = 0;
    failures += run_child(u"read"_s, path, 3);
    failures += run_child(u"window"_s, path, 3);
    failures += run_child(u"wide"_s, path, 3);
    failures += run_child(u"month"_s, path);
    return failures == 0 ? 0 : 1;
}
