#pragma once

#include <QString>
#include <QTemporaryFile>
#include <QtGlobal>

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// What the process writes to standard error while it lives. Only where the
// descriptors can be redirected; elsewhere it reads nothing.
class StderrCapture {
public:
    StderrCapture()
    {
#ifdef Q_OS_UNIX
        if (!_file.open())
            return;
        std::fflush(stderr);
        _saved = ::dup(2);
        ::dup2(_file.handle(), 2);
#endif
    }
    ~StderrCapture() { restore(); }

    std::optional<QString> text()
    {
        restore();
        if (!_file.isOpen())
            return std::nullopt;
        _file.seek(0);
        return QString::fromUtf8(_file.readAll());
    }

private:
    void restore()
    {
#ifdef Q_OS_UNIX
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        _saved = -1;
#endif
    }

    QTemporaryFile _file;
    int _saved = -1;
};
