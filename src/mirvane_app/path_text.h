#pragma once

#include <QString>

// The path dialect of this program: every path is a text in one normal form,
// built by joining with "/", so that two paths compare equal exactly when
// their texts do. Nothing here touches the disk.
namespace mirvane_app {

// Runs of "/" fold into one, except exactly two at the very start, which
// stay two; "." components and a trailing "/" go; ".." stays; an empty
// result is ".".
QString normal_path(const QString& text);

// `base`, then `child`, in normal form. An absolute `child` stands alone.
QString join_path(const QString& base, const QString& child);

// Replaces "$NAME" (the longest run of ASCII letters, digits and "_") and
// "${NAME}" (anything up to the next "}") by the variable's value when it is
// set, an empty value included. Unset variables and every other "$" stay as
// written; inserted values are not scanned again.
QString expand_variables(const QString& text);

}  // namespace mirvane_app
