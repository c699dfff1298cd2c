/*
 * The program's version, kept as one compile-time string constant.
 */
#pragma once

namespace mirvane_app {

inline constexpr const char* VERSION = "0.1.0";

}  // namespace mirvane_app
