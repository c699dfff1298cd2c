/*
 * Hands out the platform in force: a fake set by a test when there is one, otherwise the system's
 * own, built once and kept.
 */
#include "mirvane_app/platform/platform.h"

namespace mirvane_app::platform {

namespace {
Platform* g_fake = nullptr;
}

Platform& current()
{
    if (g_fake)
        return *g_fake;
    // Built on the first call that finds no fake, and kept for the rest of the process.
    static const std::unique_ptr<Platform> system = make_system_platform();
    return *system;
}

bool is_macos()
{
    return current().os_name().toLower() == QLatin1String("darwin");
}

bool is_windows()
{
    return current().os_name().toLower() == QLatin1String("windows");
}

void set_for_testing(Platform* fake)
{
    g_fake = fake;
}

}  // namespace mirvane_app::platform
