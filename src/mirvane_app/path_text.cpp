/*
 * Builds path texts in one normal form and expands environment references in them, without
 * touching the disk. join_path passes every result through normal_path. expand_variables looks up
 * each reference through variable and keeps the reference's own text when no value is found.
 */
#include "mirvane_app/path_text.h"

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace mirvane_app {

namespace {

const QChar SEPARATOR = QLatin1Char('/');

bool is_name_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// The environment cannot hold a name with "=" or NUL in it; asking for one
// would find a shorter name instead.
std::optional<QString> variable(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
        return std::nullopt;
    const QByteArray key = name.toUtf8();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

}  // namespace

QString normal_path(const QString& text)
{
    QString root;
    // Only exactly two leading slashes keep a "//" root; three or more fold to "/". For example,
    // "///a" gives "/a" and "//a/./b/" gives "//a/b".
    if (text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1String("///")))
        root = QStringLiteral("//");
    else if (text.startsWith(SEPARATOR))
        root = SEPARATOR;

    QStringList parts = text.split(SEPARATOR, Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    const QString result = root + parts.join(SEPARATOR);
    // A bare "/" keeps its root and stays "/"; only texts like "" or "./." end up empty and come
    // out as ".".
    return result.isEmpty() ? QStringLiteral(".") : result;
}

QString join_path(const QString& base, const QString& child)
{
    if (child.startsWith(SEPARATOR))
        return normal_path(child);
    const QString head = normal_path(base);
    if (head == QLatin1String("."))
        return normal_path(child);
    // Adding one more "/" would make "///a", which normal_path folds to "/a", losing a "//" root.
    if (head.endsWith(SEPARATOR))  // "/" or "//"
        return normal_path(head + child);
    return normal_path(head + SEPARATOR + child);
}

QString expand_variables(const QString& text)
{
    QString result;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype dollar = text.indexOf(QLatin1Char('$'), i);
        if (dollar < 0)
            break;
        result += text.mid(i, dollar - i);

        qsizetype end = dollar + 1;
        QString name;
        // For "$HOME/x" this stops at "/", giving the name "HOME".
        while (end < text.size() && is_name_char(text.at(end)))
            ++end;
        if (end > dollar + 1) {
            name = text.mid(dollar + 1, end - dollar - 1);
        } else if (end < text.size() && text.at(end) == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), end + 1);
            // Without a closing "}", end stays just past the "$", so "${A" is copied through
            // unchanged.
            if (close >= 0) {
                name = text.mid(end + 1, close - end - 1);
                end = close + 1;
            }
        }
        if (end == dollar + 1) {  // a "$" that starts no reference
            result += QLatin1Char('$');
            // Scanning resumes right after this "$", so in "$$HOME" the second "$" still starts a
            // reference.
            i = dollar + 1;
            continue;
        }
        const std::optional<QString> value = variable(name);
        // The empty name from "${}" is refused by variable, so "${}" stays as written.
        result += value ? *value : text.mid(dollar, end - dollar);
        i = end;
    }
    result += text.mid(i);
    return result;
}

}  // namespace mirvane_app
