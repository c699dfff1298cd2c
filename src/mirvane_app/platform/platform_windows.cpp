// Windows: the beep is the system's own. A toast needs a notification
// component that this program does not ship, so it fails as unavailable and
// the notifier falls back to the beep and the tray balloon.
#include "mirvane_app/platform/platform.h"

#include <windows.h>

#include <cstdlib>

namespace mirvane_app::platform {

namespace {

class WindowsPlatform final : public Platform {
public:
    QString os_name() const override { return QStringLiteral("windows"); }

    void set_activation_policy(ActivationPolicy) override { throw Unavailable("AppKit is unavailable"); }
    void activate_ignoring_other_apps() override { throw Unavailable("AppKit is unavailable"); }
    void show_toast(const QString&, const QString&, const QString&) override
    {
        throw Unavailable("Windows toast notifications are unavailable");
    }
    void message_beep() override { MessageBeep(MB_ICONASTERISK); }
    void exit_now(int status) override { std::_Exit(status); }
};

}  // namespace

std::unique_ptr<Platform> make_system_platform()
{
    return std::make_unique<WindowsPlatform>();
}

}  // namespace mirvane_app::platform
