#pragma once

// A named pipe where the program expects a file, and a deadline for the code
// that meets it: code that opens the pipe and waits for a writer fails its
// test instead of hanging it.
#include <QFile>
#include <QString>

#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvane_app::testing {

inline bool make_named_pipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool is_named_pipe(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// The result of `step`, run on a thread of its own, or none when it is still
// busy after a few seconds: it then waits for a writer on `pipe`, and is let
// go by a writer that opens the pipe and closes it at once, so that the test
// can fail and go on.
template <typename Step>
auto finished_in_time(const QString& pipe, Step step) -> std::optional<decltype(step())>
{
    auto result = std::async(std::launch::async, std::move(step));
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return result.get();
    // A writer's open fails while no reader waits yet, so it is tried until
    // the step is let go.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    try {
        result.get();
    } catch (...) {
        // Late either way: the test fails on the missed deadline.
    }
    return std::nullopt;
}

}  // namespace mirvane_app::testing
