#include <cstdio>

int main()
{
    // The tray shell is wired up by the start-up work that follows the core.
    std::fputs("mirvane-tray-timer: the tray shell is not built yet\n", stderr);
    return 1;
}
