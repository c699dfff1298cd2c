#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

// The one seam to what exists on a single operating system only. Everything
// else in the program is portable Qt; tests put a fake in with set_for_testing
// so the macOS and Windows branches run everywhere.
namespace mirvane_app::platform {

// What a call throws where its component is missing on this system.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ActivationPolicy { regular, accessory };

class Platform {
public:
    virtual ~Platform() = default;

    // Lower-cased operating-system name: "darwin", "windows", "linux", ...
    virtual QString os_name() const = 0;

    // macOS AppKit.
    virtual void set_activation_policy(ActivationPolicy policy) = 0;
    virtual void activate_ignoring_other_apps() = 0;

    // Windows: a toast with the default sound played once, and
    // MessageBeep(MB_ICONASTERISK).
    virtual void show_toast(const QString& app_id, const QString& title, const QString& message) = 0;
    virtual void message_beep() = 0;

    // Ends the process at once with `status`, running no clean-up.
    virtual void exit_now(int status) = 0;
};

// The platform in force: the system's own unless a test replaced it.
Platform& current();

// The two systems the program has branches for, told by the platform's
// name in any case.
bool is_macos();
bool is_windows();

// Puts `fake` in place of the system platform; nullptr restores the system's.
// The caller keeps ownership and must restore before `fake` dies.
void set_for_testing(Platform* fake);

// Built by the one platform_*.cpp that this system compiles.
std::unique_ptr<Platform> make_system_platform();

}  // namespace mirvane_app::platform
