#pragma once

#include <QString>

namespace mirvane_app {

// `text` as an AppleScript string literal, double quotes included. AppleScript
// knows only the escapes \" \\ \n \r \t; every other character, non-ASCII text
// included, stands in the literal as itself, since osascript reads its script
// as UTF-8.
QString applescript_string_literal(const QString& text);

}  // namespace mirvane_app
