/*
 * Loads and saves the user's timer settings as a small JSON object. A load first copies a legacy
 * file into place when only that one exists, then reads the file through detail::read_json,
 * keeping just five named members, and turns them into an AppConfig through _as_pos_int and
 * TimerConfig validation; any failure there gives the defaults. A save validates, then replaces
 * the whole file with a fixed-layout rendering.
 */
#include "mirvane_app/config_store.h"

#include "mirvane_app/file_io.h"
#include "mirvane_app/models.h"
#include "mirvane_app/paths.h"

#include <QChar>
#include <QLoggingCategory>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcConfigStore, "mirvane_app.config_store")

namespace mirvane_app {

namespace {

using detail::JsonScalar;

[[noreturn]] void throw_value_error(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

// How a bad value appears in its error; the errors are never shown, so this
// only has to name the value recognisably.
QString printed_form(const JsonScalar* value)
{
    // A null pointer is how _as_pos_int passes an absent member, so it prints as null too.
    if (!value)
        return QStringLiteral("null");
    switch (value->type) {
    case JsonScalar::Type::null:
        return QStringLiteral("null");
    case JsonScalar::Type::boolean:
        return value->boolean ? QStringLiteral("true") : QStringLiteral("false");
    case JsonScalar::Type::number:
        return value->text;
    case JsonScalar::Type::string:
        return QLatin1Char('\'') + value->text + QLatin1Char('\'');
    case JsonScalar::Type::array:
        return QStringLiteral("[...]");
    case JsonScalar::Type::object:
        return QStringLiteral("{...}");
    }
    return QString();
}

// A JSON number is an integer when written without fraction or exponent;
// the words NaN and Infinity are not integers either.
bool is_integer_text(const QString& text)
{
    // An empty text passes here; toInt then rejects it in _as_pos_int. Example: "-12" is an
    // integer, while "12.0", "1e3" and "+5" are not.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digit && !(i == 0 && c == QLatin1Char('-')))
            return false;
    }
    return true;
}

bool all_decimal_digits(const QString& text)
{
    // Tests the Unicode category of each code point, so decimal digits of any script pass, not
    // ASCII alone.
    const QList<uint> code_points = text.toUcs4();
    for (const uint c : code_points) {
        if (QChar::category(char32_t(c)) != QChar::Number_DecimalDigit)
            return false;
    }
    return true;
}

qsizetype code_point_count(const QString& text)
{
    // Counts code points, not UTF-16 units: a character outside the Basic Multilingual Plane
    // counts once, though it takes two QChars.
    return text.toUcs4().size();
}

QString json_string(const QString& text)
{
    QString out(QLatin1Char('"'));
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QByteArray render(const AppConfig& config)
{
    // No line end after the closing brace. The language goes in last, so a % sequence inside it is
    // never taken for a placeholder.
    return QStringLiteral("{\n"
                          "  \"focus_minutes\": %1,\n"
                          "  \"short_break_minutes\": %2,\n"
                          "  \"long_break_minutes\": %3,\n"
                          "  \"long_break_every_focus\": %4,\n"
                          "  \"language\": %5\n"
                          "}")
        .arg(config.focus_minutes)
        .arg(config.short_break_minutes)
        .arg(config.long_break_minutes)
        .arg(config.long_break_every_focus)
        .arg(json_string(config.language))
        .toUtf8();
}

// What a load keeps of the file: its top-level value, for its kind, and the
// members the store reads, each with the last value the file gives it.
struct ConfigMembers {
    JsonScalar top;
    std::optional<JsonScalar> focus;
    std::optional<JsonScalar> short_break;
    std::optional<JsonScalar> long_break;
    std::optional<JsonScalar> every;
    std::optional<JsonScalar> language;

    // Maps a member name to its field; any other name gives nullptr, so read_config_members drops
    // that member.
    std::optional<JsonScalar>* slot(const QString& key)
    {
        if (key == QLatin1String("focus_minutes"))
            return &focus;
        if (key == QLatin1String("short_break_minutes"))
            return &short_break;
        if (key == QLatin1String("long_break_minutes"))
            return &long_break;
        if (key == QLatin1String("long_break_every_focus"))
            return &every;
        if (key == QLatin1String("language"))
            return &language;
        return nullptr;
    }
};

ConfigMembers read_config_members(const QByteArray& text)
{
    ConfigMembers members;
    // The top-level value is kept so that config_from_json can check that it is an object.
    members.top = detail::read_json(text, [&members](const QString& key, const JsonScalar& value) {
        if (std::optional<JsonScalar>* slot = members.slot(key))
            *slot = value;
    });
    return members;
}

// The member's value, or nullptr for an absent one.
const JsonScalar* present(const std::optional<JsonScalar>& member)
{
    return member ? &*member : nullptr;
}

AppConfig config_from_json(const ConfigMembers& members)
{
    // Throws unless the top-level value is an object, so a file holding an array, for example,
    // fails here before any member is looked at.
    _coerce_dict(members.top);
    const AppConfig defaults = default_config();

    // A language that is not a string of exactly two code points falls back to "zh" silently
    // instead of failing the load.
    QString language = QStringLiteral("zh");
    if (members.language && members.language->type == JsonScalar::Type::string
        && code_point_count(members.language->text) == 2)
        language = members.language->text;

    // These three are required: an absent one arrives as nullptr, _as_pos_int throws "invalid int:
    // null", and the whole file is discarded.
    const int focus = _as_pos_int(present(members.focus));
    const int short_break = _as_pos_int(present(members.short_break));
    const int long_break = _as_pos_int(present(members.long_break));
    // Only this member may be left out; it then takes the default.
    const int every = members.every ? _as_pos_int(present(members.every)) : defaults.long_break_every_focus;

    const AppConfig config{focus, short_break, long_break, every, language};
    // The result is discarded; the call is made so that TimerConfig::validate can throw on a
    // combination it rejects.
    config.to_timer_config();
    return config;
}

}  // namespace

AppConfig AppConfig::from_timer_config(const TimerConfig& config, const QString& language)
{
    return AppConfig{config.focus_minutes, config.short_break_minutes, config.long_break_minutes,
                     config.long_break_every_focus, language};
}

TimerConfig AppConfig::to_timer_config() const
{
    const TimerConfig config{focus_minutes, short_break_minutes, long_break_minutes, long_break_every_focus};
    config.validate();
    return config;
}

AppConfig default_config()
{
    return AppConfig::from_timer_config(TimerConfig{});
}

QString config_path()
{
    return default_config_path();
}

AppConfig load_config(const std::optional<QString>& path)
{
    const QString file = path ? *path : config_path();
    // Runs before the existence check, so a legacy file copied here is read in this same call.
    _migrate_legacy_config_if_needed(file);
    if (!detail::exists_at(file))
        return default_config();

    // A file past the small-file limit is refused as unreadable: the store
    // reads five members, and no file of its own comes near that size.
    ConfigMembers members;
    try {
        members = read_config_members(detail::read_file(file));
    } catch (...) {
        qCWarning(lcConfigStore, "failed to parse config JSON from %s, using defaults", qUtf8Printable(file));
        return default_config();
    }

    try {
        return config_from_json(members);
    } catch (...) {
        // One bad value discards the whole file, its valid members included.
        qCWarning(lcConfigStore, "invalid config data, using defaults");
        return default_config();
    }
}

void save_config(const AppConfig& config, const std::optional<QString>& path)
{
    const QString file = path ? *path : config_path();
    detail::make_dirs(detail::parent_dir(file));
    // Throws before anything is written; the language is written as given, though a load keeps it
    // only when it has two code points.
    config.to_timer_config();
    detail::save_whole_file(file, render(config));
}

void _migrate_legacy_config_if_needed(const QString& target)
{
    const QString legacy = legacy_config_path();
    // Once the target exists, nothing is copied again, so repeated loads copy at most once.
    if (detail::exists_at(target) || !detail::exists_at(legacy))
        return;
    detail::make_dirs(detail::parent_dir(target));
    try {
        // The copy goes by text, so older line ends become line feeds.
        QString text = detail::decode_utf8(detail::read_file(legacy), legacy);
        // CR LF is replaced first, so the pair becomes one line feed rather than two.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // Never over a file that came into being meanwhile: another running
        // copy may just have saved the user's settings there, and then
        // there is nothing left to copy.
        detail::create_whole_file(target, text.toUtf8());
    } catch (...) {
        // Reading, decoding and writing errors end here; the load then reads the target if it
        // appeared, and falls back to defaults otherwise.
        qCWarning(lcConfigStore, "failed to migrate legacy config from %s to %s", qUtf8Printable(legacy),
                  qUtf8Printable(target));
    }
}

const JsonScalar& _coerce_dict(const JsonScalar& value)
{
    if (value.type != JsonScalar::Type::object)
        throw std::invalid_argument("config must be a dict");
    return value;
}

int _as_pos_int(const JsonScalar* value)
{
    int number = 0;
    if (value && value->type == JsonScalar::Type::boolean) {
        throw_value_error(QStringLiteral("value must be int, not bool"));
    } else if (value && value->type == JsonScalar::Type::number && is_integer_text(value->text)) {
        bool ok = false;
        // Only digits with an optional leading minus reach toInt, so "-0" gives 0 and is refused
        // below as not positive.
        number = value->text.toInt(&ok);
        if (!ok) {
            // Beyond int: a bad value, whichever side it overflows.
            throw_value_error((value->text.startsWith(QLatin1Char('-')) ? QStringLiteral("value must be positive: ")
                                                                          : QStringLiteral("invalid int: "))
                              + value->text);
        }
    } else if (value && value->type == JsonScalar::Type::string) {
        // After strip_white_space, a string of decimal digits parses; "-5" and "2.5" fail the
        // digit test and give "invalid int: '-5'" and "invalid int: '2.5'".
        const QString digits = strip_white_space(value->text);
        std::optional<int> parsed;
        try {
            if (!digits.isEmpty() && all_decimal_digits(digits))
                parsed = parse_int(digits);
        } catch (const std::invalid_argument&) {
            // Too many digits for an int.
        }
        if (!parsed)
            throw_value_error(QStringLiteral("invalid int: ") + printed_form(value));
        number = *parsed;
    } else {
        throw_value_error(QStringLiteral("invalid int: ") + printed_form(value));
    }
    // Zero, from "0" or "-0", and any negative JSON integer that fits an int are refused here.
    if (number <= 0)
        throw_value_error(QStringLiteral("value must be positive: ") + QString::number(number));
    return number;
}

}  // namespace mirvane_app
