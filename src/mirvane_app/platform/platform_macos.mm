// macOS: the few AppKit calls the program makes, kept behind the plain C++
// interface so no other file touches Objective-C.
#include "mirvane_app/platform/platform.h"

#import <AppKit/AppKit.h>

#include <cstdlib>

namespace mirvane_app::platform {

namespace {

class MacPlatform final : public Platform {
public:
    QString os_name() const override { return QStringLiteral("darwin"); }

    void set_activation_policy(ActivationPolicy policy) override
    {
        NSApplication* app = [NSApplication sharedApplication];
        [app setActivationPolicy:(policy == ActivationPolicy::accessory
                                      ? NSApplicationActivationPolicyAccessory
                                      : NSApplicationActivationPolicyRegular)];
    }
    void activate_ignoring_other_apps() override
    {
        [[NSApplication sharedApplication] activateIgnoringOtherApps:YES];
    }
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
    return std::make_unique<MacPlatform>();
}

}  // namespace mirvane_app::platform
