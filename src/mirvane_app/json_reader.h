#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// A strict reader for the program's small JSON files. Numbers keep their own
// text, so a reader can tell 25 from 25.0 or 3e1 and never sees a rounded
// value; the bare words NaN, Infinity and -Infinity are read as numbers.
namespace mirvane_app::detail {

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    // A string's text, or a number's text exactly as written ("25", "25.0", "NaN").
    QString text;
    std::vector<JsonValue> items;
    // Each key once, in the order of its first occurrence, with its last value.
    std::vector<std::pair<QString, JsonValue>> members;

    // The member under `key`, or nullptr when the object has none.
    const JsonValue* member(const QString& key) const;
};

// Reads `text` as exactly one JSON value, white space around it allowed.
// Throws std::invalid_argument for anything else: invalid UTF-8, a byte-order
// mark, a NUL byte, trailing text, or nesting deeper than a sane file needs.
JsonValue parse_json(const QByteArray& text);

}  // namespace mirvane_app::detail
