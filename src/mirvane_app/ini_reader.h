#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// The INI dialect of "settings.ini": sections, a "DEFAULT" section that lends
// its keys to every other one, case-insensitive keys split from their value
// at the first "=" or ":", whole-line comments only, indented continuation
// lines, and "%%" / "%(name)s" interpolation when a value is looked up.
namespace mirvane_app {

// A file that does not parse, or a value whose interpolation fails.
class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    static inline const QString DEFAULT_SECTION = QStringLiteral("DEFAULT");

    // An empty file: no sections, no keys.
    IniFile() = default;

    // Parses a whole file's bytes as strict UTF-8 (a leading byte-order mark
    // is text, and so fails as a first line). Throws IniError on invalid
    // UTF-8 and on any line the dialect does not allow.
    static IniFile parse(const QByteArray& bytes);
    static IniFile parse(const QString& text);

    bool has_section(const QString& section) const;

    // The interpolated value of `key` (case ignored) in `section`, taken from
    // "DEFAULT" when the section lacks it; none when the section or the key
    // is missing. Throws IniError when interpolation fails, and when it would
    // grow past 64 Ki characters or take too many steps.
    std::optional<QString> get(const QString& section, const QString& key) const;

private:
    using Section = QHash<QString, QString>;

    // `budget` is the work left to the whole lookup, shared by every level.
    QString interpolate(const Section& section, const QString& value, int depth, qsizetype& budget) const;
    std::optional<QString> lookup(const Section& section, const QString& key) const;

    QHash<QString, Section> _sections;
    Section _defaults;
};

}  // namespace mirvane_app
