/*
 * Reads and writes whole fixture files inside a temporary home; the destructor puts back only the
 * working folder, so HOME and XDG_DATA_HOME keep the temporary paths.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A throw-away home: HOME, XDG_DATA_HOME and the working folder all point
// into a fresh temporary folder for as long as this lives.
class TempHome {
public:
    TempHome()
    {
        qputenv("HOME", QFile::encodeName(_dir.path()));
        // The xdg folder is only named here, not created; write makes missing folders.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
        QDir::setCurrent(_dir.path());
    }
    ~TempHome() { QDir::setCurrent(_previous_cwd); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool is_valid() const { return _dir.isValid(); }
    QString path(const QString& relative) const { return _dir.filePath(relative); }

    static QByteArray read(const QString& file)
    {
        QFile f(file);
        // An unreadable file gives a fixed text no test expects, not empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    static void write(const QString& file, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        // Any open or short-write failure ends the run through qFatal.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write test file %s", qUtf8Printable(file));
    }

private:
    // Filled before the constructor body switches folders, so it holds the earlier working folder.
    QString _previous_cwd = QDir::currentPath();
    QTemporaryDir _dir;
};
