// Systems with neither AppKit nor the Windows shell: every platform-only
// call fails exactly as a missing component would, so callers take their
// fallback paths.
#include "mirvane_app/platform/platform.h"

#include <QSysInfo>

#include <cstdlib>

namespace mirvane_app::platform {

namespace {

class OtherPlatform final : public Platform {
public:
    QString os_name() const override { return QSysInfo::kernelType().toLower(); }

    void set_activation_policy(ActivationPolicy) override { throw Unavailable("AppKit is unavailable"); }
    void activate_ignoring_other_apps() override { throw Unavailable("AppKit is unavailable"); }
    void show_toast(const QString&, const QString&, const QString&) override
    {
        throw Unavailable("Windows toast notifications are unavailable");
    }
    void message_beep() override { throw Unavailable("MessageBeep is unavailable"); }
    void exit_now(int status) override { std::_Exit(status); }
};

}  // namespace

std::unique_ptr<Platform> make_system_platform()
{
    return std::make_unique<OtherPlatform>();
}

}  // namespace mirvane_app::platform
