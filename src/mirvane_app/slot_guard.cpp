#include "mirvane_app/slot_guard.h"

#include <QMessageBox>

#include <cstdio>

namespace mirvane_app {

QString error_text(const std::exception_ptr& error) noexcept
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        try {
            return QString::fromUtf8(caught.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return QString();
}

void report_failure(const char* what, const QString& text) noexcept
{
    try {
        if (text.isEmpty())
            std::fprintf(stderr, "mirvane-tray-timer: %s failed\n", what);
        else
            std::fprintf(stderr, "mirvane-tray-timer: %s failed: %s\n", what, text.toUtf8().constData());
    } catch (...) {
        // Nowhere is left to report to.
    }
}

void show_failure_box(QWidget* window, const QString& title, const QString& text) noexcept
{
    // The report on standard error has been made; the box is only a courtesy
    // and must not fail in turn.
    try {
        auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    } catch (...) {
    }
}

}  // namespace mirvane_app
