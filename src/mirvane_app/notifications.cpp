#include "mirvane_app/notifications.h"

#include "mirvane_app/applescript.h"
#include "mirvane_app/models.h"
#include "mirvane_app/platform/platform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace mirvane_app {

namespace {

Q_LOGGING_CATEGORY(lcNotifications, "mirvane_app.notifications")

// Names the Windows toast component in the warning when it fails.
constexpr const char* WINDOWS_TOAST_COMPONENT = "Windows toast";

// The native command can hold the GUI thread only this long.
constexpr int COMMAND_LIMIT_MS = 2500;

constexpr int TOAST_MIN_WIDTH = 260;
constexpr int TOAST_MAX_WIDTH = 360;
constexpr int TOAST_MARGIN = 16;
constexpr int TOAST_DEFAULT_MS = 4500;
constexpr int TOAST_MIN_MS = 1000;
constexpr int TOAST_MAX_MS = 15000;

const QString TOAST_STYLE_SHEET = QStringLiteral(
    "QWidget {\n"
    "    background: rgba(20, 20, 20, 220);\n"
    "    border: 1px solid rgba(255, 255, 255, 40);\n"
    "    border-radius: 12px;\n"
    "}\n"
    "QLabel {\n"
    "    color: white;\n"
    "    padding: 12px 14px;\n"
    "    font-size: 13px;\n"
    "}\n");

// The notifier's two flags know only off words: "off" or "n" leave them on.
bool flag_is_off(const char* name)
{
    const QString value = strip_white_space(qEnvironmentVariable(name)).toLower();
    return value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("no");
}

QStringList search_path()
{
    if (!qEnvironmentVariableIsSet("PATH"))
        return {QStringLiteral("/bin"), QStringLiteral("/usr/bin")};
    const QString path = qEnvironmentVariable("PATH");
    if (path.isEmpty())
        return {};
    return path.split(QDir::listSeparator());
}

// The first entry of `name` on the search path that the user may execute,
// or the empty text.
QString find_executable(const QString& name)
{
    for (const QString& folder : search_path()) {
        // An empty entry stands for the working folder, as in the shell.
        const QString candidate = folder.isEmpty() ? QStringLiteral("./") + name : folder + QLatin1Char('/') + name;
        const QFileInfo info(candidate);
        if (info.exists() && !info.isDir() && info.isExecutable())
            return candidate;
    }
    return {};
}

QString find_terminal_notifier()
{
    const QString on_path = find_executable(QStringLiteral("terminal-notifier"));
    if (!on_path.isEmpty())
        return on_path;
    const QString local = QDir::homePath() + QStringLiteral("/.local/bin/terminal-notifier");
    const QFileInfo info(local);
    if (info.isFile() && info.isExecutable())
        return local;
    return {};
}

// True when `program` started, ended by itself within the limit and exited
// with status 0. Its output is thrown away; a child still running at the
// limit is killed and reaped, so no zombie is left behind.
bool run_with_limit(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return false;
    const QDeadlineTimer deadline(COMMAND_LIMIT_MS);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    const bool started = process.waitForStarted(int(deadline.remainingTime()));
    if (started)
        process.waitForFinished(int(deadline.remainingTime()));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    return started && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Read only after the toast is shown. Unset or blank means the default; a
// value that is not a whole number throws.
int toast_display_ms()
{
    // A whole number too large for an int still only means "as long as allowed".
    const int value = parse_int(qEnvironmentVariable("MIRVANE_QT_TOAST_DURATION_MS"), IntOverflow::saturate)
                          .value_or(TOAST_DEFAULT_MS);
    return std::clamp(value, TOAST_MIN_MS, TOAST_MAX_MS);
}

// The close timer is the toast's child, so the toast holds its own end and
// takes the timer with it when it is deleted on close.
void close_toast_after(QWidget* toast, int milliseconds)
{
    auto* timer = new QTimer(toast);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, toast, &QWidget::close);
    timer->start(milliseconds);
}

}  // namespace

namespace detail {

int toast_label_width(int hint_width)
{
    return std::min(TOAST_MAX_WIDTH, std::max(TOAST_MIN_WIDTH, hint_width));
}

QString osascript_script(const QString& title, const QString& message)
{
    return QStringLiteral("display notification ") + applescript_string_literal(message)
           + QStringLiteral(" with title ") + applescript_string_literal(title);
}

}  // namespace detail

Notifier::Notifier(QString app_id, NotificationFallback fallback)
    : _app_id(std::move(app_id)), _fallback(std::move(fallback))
{
}

void Notifier::notify(const QString& title, const QString& message)
{
    try {
        if (platform::is_macos()) {
            if (_notify_macos(title, message)) {
                _show_tray_popup_macos(title, message);
                _show_qt_toast_macos(title, message);
            } else {
                _notify_fallback(title, message);
            }
            return;
        }
        if (!platform::is_windows()) {
            _notify_fallback(title, message);
            return;
        }
        try {
            platform::current().show_toast(_app_id, title, message);
        } catch (...) {
            qCWarning(lcNotifications, "%s notification failed, using fallback", WINDOWS_TOAST_COMPONENT);
            _notify_fallback(title, message);
        }
    } catch (...) {
        // Each channel guards itself; whatever still slips through must not
        // reach the phase-finished handler, which has a history row to write.
    }
}

bool Notifier::_notify_macos(const QString& title, const QString& message)
{
    try {
        // Looked for anew each time: the user may install the tool while the
        // program runs. Only one tool is tried per notification.
        const QString notifier = find_terminal_notifier();
        const bool succeeded =
            notifier.isEmpty()
                ? run_with_limit(find_executable(QStringLiteral("osascript")),
                                 {QStringLiteral("-e"), detail::osascript_script(title, message)})
                : run_with_limit(notifier, {QStringLiteral("-title"), title, QStringLiteral("-message"), message,
                                            QStringLiteral("-sound"), QStringLiteral("default")});
        if (succeeded)
            return true;
    } catch (...) {
    }
    qCWarning(lcNotifications, "macOS notification failed");
    return false;
}

void Notifier::_show_tray_popup_macos(const QString& title, const QString& message)
{
    if (flag_is_off("MIRVANE_TRAY_POPUP") || !_fallback)
        return;
    try {
        _fallback(title, message);
    } catch (...) {
        qCWarning(lcNotifications, "macOS tray popup failed");
    }
}

void Notifier::_show_qt_toast_macos(const QString& title, const QString& message)
{
    if (flag_is_off("MIRVANE_QT_TOAST"))
        return;
    try {
        // Widgets need the widget application; without one there is nothing
        // to show the toast on.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;

        const QString text = strip_white_space(title + QLatin1Char('\n') + message);

        // Owned here until shown, so a toast that cannot be placed is
        // discarded rather than left hidden.
        auto toast = std::make_unique<QWidget>();
        toast->setAttribute(Qt::WA_DeleteOnClose, true);
        toast->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // macOS hides tool windows while their application is inactive, and a
        // menu-bar program nearly always is when a phase ends.
        toast->setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
        toast->setStyleSheet(TOAST_STYLE_SHEET);

        auto* label = new QLabel(text, toast.get());
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setWordWrap(true);
        label->adjustSize();

        label->setFixedWidth(detail::toast_label_width(label->sizeHint().width()));
        label->adjustSize();
        toast->resize(label->sizeHint().width(), label->sizeHint().height());

        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
        toast->move(available.x() + available.width() - toast->width() - TOAST_MARGIN, available.y() + TOAST_MARGIN);

        toast->show();
        QWidget* shown = toast.release();

        int display_ms = TOAST_DEFAULT_MS;
        try {
            display_ms = toast_display_ms();
        } catch (...) {
            // A toast on screen with nothing to close it would stay for good:
            // it still goes after the default time, and the warning follows.
            close_toast_after(shown, TOAST_DEFAULT_MS);
            throw;
        }
        close_toast_after(shown, display_ms);
    } catch (...) {
        qCWarning(lcNotifications, "macOS Qt toast failed");
    }
}

void Notifier::_notify_fallback(const QString& title, const QString& message)
{
    try {
        if (platform::is_windows())
            _beep_windows();
    } catch (...) {
    }
    if (!_fallback)
        return;
    try {
        _fallback(title, message);
    } catch (...) {
    }
}

void Notifier::_beep_windows()
{
    try {
        platform::current().message_beep();
    } catch (...) {
    }
}

}  // namespace mirvane_app
