/*
 * Builds an AppleScript string literal by wrapping the text in double quotes and escaping it one
 * character at a time.
 */
#include "mirvane_app/applescript.h"

namespace mirvane_app {

QString applescript_string_literal(const QString& text)
{
    QString literal;
    // Two units for the quotes; each escape adds one unit beyond this.
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': literal += QLatin1String("\\\""); break;
        case u'\\': literal += QLatin1String("\\\\"); break;
        case u'\n': literal += QLatin1String("\\n"); break;
        case u'\r': literal += QLatin1String("\\r"); break;
        case u'\t': literal += QLatin1String("\\t"); break;
        default: literal += c; break;
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

}  // namespace mirvane_app
