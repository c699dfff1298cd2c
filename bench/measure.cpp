/*
 * Gives each measurement memory figures for its own process and quiets the toolkit. Peak memory
 * comes from getrusage and current memory from the Linux status file. Only program messages pass.
 * The offscreen switch must run before the application object is created.
 */
#include "measure.h"

#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

double peak_mb()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef Q_OS_DARWIN
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);  // bytes there
#else
    // Here ru_maxrss is in kilobytes: 204800 gives 200 MB.
    return double(usage.ru_maxrss) / 1024.0;
#endif
#else
    return 0;
#endif
}

double resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" yields 51200, which is 50 MB; with no such file the
        // result is 0.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void keep_program_messages_only()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // Categories like "mirvane_app.app" pass; fatal messages always print.
        if (QByteArrayView(context.category).startsWith("mirvane_app") || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    });
}

void use_offscreen_without_display()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
