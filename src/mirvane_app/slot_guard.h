#pragma once

#include <QString>

#include <exception>
#include <optional>

class QWidget;

namespace mirvane_app {

// Qt aborts the process when an exception crosses the event loop, so every
// handler the program connects to a signal or an event ends its errors here.
// No widgets are included, so the engine can guard its own timer as well.

// The text of a caught error: what() of a std::exception, empty for anything else.
QString error_text(const std::exception_ptr& error) noexcept;

// Writes "mirvane-tray-timer: <what> failed: <text>" to standard error, or
// "mirvane-tray-timer: <what> failed" when the text is empty.
void report_failure(const char* what, const QString& text) noexcept;

// Shows a failure to the user in a critical box over `window`. The box is
// opened rather than run: no event loop of its own spins inside the handler
// that failed, and it deletes itself once closed.
void show_failure_box(QWidget* window, const QString& title, const QString& text) noexcept;

// Runs `step`, catching everything it throws: a failure is reported on
// standard error and its text returned, so a window can show it too; nullopt
// when the step succeeded. The steps done before the failing one stay done.
template <typename Step>
std::optional<QString> guarded(const char* what, Step&& step) noexcept
{
    try {
        step();
        return std::nullopt;
    } catch (...) {
        QString text = error_text(std::current_exception());
        report_failure(what, text);
        return text;
    }
}

}  // namespace mirvane_app
