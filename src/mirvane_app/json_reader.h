#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A strict reader for the program's small JSON files. Numbers keep their own
// text, so a reader can tell 25 from 25.0 or 3e1 and never sees a rounded
// value; the bare words NaN, Infinity and -Infinity are read as numbers.
//
// Its readers want no more than the top level of a file, so that is all it
// hands out, as the parse goes: the rest of the text is checked but never
// kept, and a huge file costs no more memory than a small one.
namespace mirvane_app::detail {

// One value as a reader of the top level sees it: a scalar whole, an array
// or an object by its kind alone.
struct JsonScalar {
    enum class Type { null, boolean, number, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    // A string's text, or a number's text exactly as written ("25", "25.0", "NaN").
    QString text;

    bool operator==(const JsonScalar&) const = default;
};

// Receives each member of a top-level object in the order of the text, a
// key given twice each time. It may throw to refuse the file; the exception
// then leaves read_json unchanged.
using JsonMemberSink = std::function<void(const QString& key, const JsonScalar& value)>;

// Reads `text` as exactly one JSON value, white space around it allowed, and
// returns that value as a JsonScalar; when it is an object, `on_member` is
// given its members as they are read. Throws std::invalid_argument for
// anything else: invalid UTF-8 anywhere, a byte-order mark, a NUL byte, an
// escape that stands for half a surrogate pair, trailing text, or nesting
// deeper than a sane file needs. Members already handed out count for
// nothing once it throws.
JsonScalar read_json(const QByteArray& text, const JsonMemberSink& on_member = {});

}  // namespace mirvane_app::detail
