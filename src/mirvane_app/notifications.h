#pragma once

#include <QString>

#include <functional>

namespace mirvane_app {

// Shows a title and a message some other way; the program lends the tray
// balloon here.
using NotificationFallback = std::function<void(const QString& title, const QString& message)>;

// Delivers a desktop notification through whatever the running system
// offers. Every channel is optional: a failing one costs at most one warning
// on "mirvane_app.notifications", never an error for the caller.
class Notifier {
public:
    explicit Notifier(QString app_id = QStringLiteral("MirvaneApp"), NotificationFallback fallback = {});

    // macOS: the native command, then the tray balloon and the on-screen
    // toast, or the fallback alone when the command failed. Windows: a system
    // toast, or a beep and the fallback. Elsewhere: the fallback. Never throws.
    void notify(const QString& title, const QString& message);

    // True when terminal-notifier (else osascript) ran and exited with 0
    // within 2.5 s.
    bool _notify_macos(const QString& title, const QString& message);
    void _show_tray_popup_macos(const QString& title, const QString& message);
    // A frameless, always-on-top window at the top right of the primary
    // screen that closes itself after MIRVANE_QT_TOAST_DURATION_MS.
    void _show_qt_toast_macos(const QString& title, const QString& message);
    void _notify_fallback(const QString& title, const QString& message);
    void _beep_windows();

private:
    QString _app_id;
    NotificationFallback _fallback;
};

namespace detail {

// The toast label's width for a label whose size hint is `hint_width` wide.
int toast_label_width(int hint_width);

// The osascript program text that shows `message` under `title`.
QString osascript_script(const QString& title, const QString& message);

}  // namespace detail

}  // namespace mirvane_app
