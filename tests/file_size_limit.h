#pragma once

// Caps the size of every file this process writes while it lives, so that a
// write fails part-way as it would on a full disk. SIGXFSZ is ignored
// meanwhile: the failing write then returns an error instead of ending the
// process. Both are put back when it goes.
#include <csignal>

#include <sys/resource.h>

namespace mirvane_app::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        _handler_saved = ::sigaction(SIGXFSZ, &ignore, &_previous_handler) == 0;
        _limit_saved = ::getrlimit(RLIMIT_FSIZE, &_previous_limit) == 0;
        rlimit limited = _previous_limit;
        limited.rlim_cur = bytes;
        _active = _handler_saved && _limit_saved && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (_limit_saved)
            ::setrlimit(RLIMIT_FSIZE, &_previous_limit);
        if (_handler_saved)
            ::sigaction(SIGXFSZ, &_previous_handler, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool is_active() const { return _active; }

private:
    struct sigaction _previous_handler {};
    rlimit _previous_limit{};
    bool _handler_saved = false;
    bool _limit_saved = false;
    bool _active = false;
};

}  // namespace mirvane_app::testing
