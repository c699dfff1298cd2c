#include "mirvane_app/ini_reader.h"

#include "mirvane_app/file_io.h"
#include "mirvane_app/models.h"

#include <QSet>

#include <utility>

namespace mirvane_app {

namespace {

// Nesting of "%(name)s" references, the looked-up value being the first level.
constexpr int MAX_INTERPOLATION_DEPTH = 10;

// Ten levels of references can still multiply a small file into gigabytes:
// an expanded value is a folder path, and 64 Ki characters is plenty for one.
constexpr qsizetype MAX_EXPANDED_LENGTH = 64 * 1024;

// The work of one lookup: every character produced, at every level, plus the
// text of every reference followed. A fan-out of references that all expand
// to nothing never grows the value, yet would otherwise take ten to the tenth
// steps. A value within the length limit costs at most ten times that limit
// in characters, which leaves room for tens of thousands of references.
constexpr qsizetype INTERPOLATION_BUDGET = 16 * MAX_EXPANDED_LENGTH;

// Line ends are LF, CR or CR LF; nothing else breaks a line.
QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

[[noreturn]] void fail(int line_number, const QString& what)
{
    throw IniError(QStringLiteral("line %1: %2").arg(line_number).arg(what).toStdString());
}

// A value's pieces are its first line and its continuation lines, blank
// lines between them kept; trailing blank lines are not part of it.
QString join_pieces(QStringList pieces)
{
    while (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces.join(QLatin1Char('\n'));
}

}  // namespace

IniFile IniFile::parse(const QByteArray& bytes)
{
    // A leading byte-order mark stays in the text, where no line allows it.
    const std::optional<QString> text = detail::strict_utf8(bytes);
    if (!text)
        throw IniError("settings text is not valid UTF-8");
    return parse(*text);
}

IniFile IniFile::parse(const QString& text)
{
    QHash<QString, QHash<QString, QStringList>> sections;
    QHash<QString, QStringList> defaults;
    QSet<QString> keys_seen;  // section name + "\n" + key

    QHash<QString, QStringList>* section = nullptr;
    QString section_name;
    QString key;  // the key whose value a continuation line extends; empty for none
    qsizetype indent_level = 0;

    const QStringList lines = split_lines(text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int line_number = int(index + 1);
        const QString& line = lines.at(index);
        const QString stripped = strip_white_space(line);

        if (stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';')))
            continue;
        if (stripped.isEmpty()) {
            if (section && !key.isEmpty())
                (*section)[key].append(QString());
            continue;
        }

        // Leading white space is all in the Basic Multilingual Plane, so the
        // first occurrence of the stripped text's first unit is its indent.
        const qsizetype indent = line.indexOf(stripped.at(0));
        if (section && !key.isEmpty() && indent > indent_level) {
            (*section)[key].append(stripped);
            continue;
        }
        indent_level = indent;

        const qsizetype close = stripped.lastIndexOf(QLatin1Char(']'));
        if (stripped.startsWith(QLatin1Char('[')) && close >= 2) {
            section_name = stripped.mid(1, close - 1);
            if (section_name == DEFAULT_SECTION) {
                section = &defaults;
            } else {
                if (sections.contains(section_name))
                    fail(line_number, QStringLiteral("section '%1' occurs twice").arg(section_name));
                section = &sections[section_name];
            }
            key.clear();
            continue;
        }
        if (!section)
            fail(line_number, QStringLiteral("text before the first section header"));

        qsizetype delimiter = -1;
        for (qsizetype i = 0; i < stripped.size() && delimiter < 0; ++i) {
            if (stripped.at(i) == QLatin1Char('=') || stripped.at(i) == QLatin1Char(':'))
                delimiter = i;
        }
        if (delimiter < 0)
            fail(line_number, QStringLiteral("a line that is no key, section or comment"));
        key = strip_white_space(stripped.left(delimiter)).toLower();
        if (key.isEmpty())
            fail(line_number, QStringLiteral("an empty key name"));
        const QString seen = section_name + QLatin1Char('\n') + key;
        if (keys_seen.contains(seen))
            fail(line_number, QStringLiteral("key '%1' occurs twice in '%2'").arg(key, section_name));
        keys_seen.insert(seen);
        (*section)[key] = QStringList{strip_white_space(stripped.mid(delimiter + 1))};
    }

    IniFile file;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        file._defaults.insert(it.key(), join_pieces(it.value()));
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        Section& values = file._sections[it.key()];
        for (auto value = it.value().cbegin(); value != it.value().cend(); ++value)
            values.insert(value.key(), join_pieces(value.value()));
    }
    return file;
}

bool IniFile::has_section(const QString& section) const
{
    return _sections.contains(section);
}

std::optional<QString> IniFile::get(const QString& section, const QString& key) const
{
    static const Section no_keys;
    const Section* values = &no_keys;
    if (section != DEFAULT_SECTION) {
        const auto found = _sections.constFind(section);
        if (found == _sections.cend())
            return std::nullopt;
        values = &found.value();
    }
    const std::optional<QString> raw = lookup(*values, key.toLower());
    if (!raw)
        return std::nullopt;
    qsizetype budget = INTERPOLATION_BUDGET;
    return interpolate(*values, *raw, 1, budget);
}

std::optional<QString> IniFile::lookup(const Section& section, const QString& key) const
{
    if (const auto found = section.constFind(key); found != section.cend())
        return found.value();
    if (const auto found = _defaults.constFind(key); found != _defaults.cend())
        return found.value();
    return std::nullopt;
}

QString IniFile::interpolate(const Section& section, const QString& value, int depth, qsizetype& budget) const
{
    if (depth > MAX_INTERPOLATION_DEPTH)
        throw IniError("interpolation nested too deeply");

    QString result;
    // Every piece goes through here, so neither limit can be stepped around.
    const auto append = [&](QStringView piece) {
        budget -= piece.size();
        if (budget < 0)
            throw IniError("interpolation takes too many steps");
        if (result.size() + piece.size() > MAX_EXPANDED_LENGTH)
            throw IniError("interpolated value too long");
        result += piece;
    };

    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype percent = value.indexOf(QLatin1Char('%'), i);
        if (percent < 0) {
            append(QStringView(value).mid(i));
            break;
        }
        append(QStringView(value).mid(i, percent - i));
        const QChar next = percent + 1 < value.size() ? value.at(percent + 1) : QChar();
        if (next == QLatin1Char('%')) {
            append(u"%");
            i = percent + 2;
            continue;
        }
        if (next != QLatin1Char('('))
            throw IniError("'%' must be followed by '%' or '('");

        const qsizetype close = value.indexOf(QLatin1Char(')'), percent + 2);
        if (close <= percent + 2 || close + 1 >= value.size() || value.at(close + 1) != QLatin1Char('s'))
            throw IniError("bad interpolation reference");
        budget -= close + 2 - percent;
        if (budget < 0)
            throw IniError("interpolation takes too many steps");
        const QString name = value.mid(percent + 2, close - percent - 2).toLower();
        const std::optional<QString> referenced = lookup(section, name);
        if (!referenced)
            throw IniError(QStringLiteral("no key '%1' to interpolate").arg(name).toStdString());
        if (referenced->contains(QLatin1Char('%')))
            append(interpolate(section, *referenced, depth + 1, budget));
        else
            append(*referenced);
        i = close + 2;
    }
    return result;
}

}  // namespace mirvane_app
