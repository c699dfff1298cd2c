#pragma once

// A fresh HOME, XDG_DATA_HOME and working folder under one temporary folder
// for the length of a test, so nothing can reach the real home folder.
// Variables it sets are restored when it goes.
#include <QByteArray>
#include <QDir>
#include <QList>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace mirvane_app::testing {

class TempEnvironment {
public:
    TempEnvironment() : _previous_cwd(QDir::currentPath())
    {
        // Canonical, so paths the program resolves compare equal to ours.
        _base = QDir(_dir.path()).canonicalPath();
        QDir(_base).mkpath(QStringLiteral("home"));
        QDir(_base).mkpath(QStringLiteral("work"));
        set("HOME", home());
        set("XDG_DATA_HOME", xdg_data_home());
        QDir::setCurrent(work());
    }
    ~TempEnvironment()
    {
        QDir::setCurrent(_previous_cwd);
        for (auto it = _saved.crbegin(); it != _saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    bool is_valid() const { return _dir.isValid(); }
    QString base() const { return _base; }
    QString home() const { return _base + QStringLiteral("/home"); }
    QString xdg_data_home() const { return _base + QStringLiteral("/xdg"); }
    QString work() const { return _base + QStringLiteral("/work"); }

    // Sets (or, given none, unsets) a variable until the environment goes.
    void set(const char* name, const std::optional<QString>& value)
    {
        const std::optional<QByteArray> old =
            qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
        _saved.append({QByteArray(name), old});
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }

private:
    QTemporaryDir _dir;
    QString _base;
    QString _previous_cwd;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> _saved;
};

// Starts a test function in a fresh environment, failing it on any warning
// that it does not announce with QTest::ignoreMessage.
inline void start_quiet_test(std::unique_ptr<TempEnvironment>& env)
{
    env = std::make_unique<TempEnvironment>();
    QVERIFY(env->is_valid());
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

}  // namespace mirvane_app::testing
