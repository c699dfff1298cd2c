#include "mirvane_app/i18n.h"

#include "mirvane_app/file_io.h"
#include "mirvane_app/json_reader.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace mirvane_app {

namespace {

// The one process-wide translator; absent until first needed, never cleared.
std::shared_ptr<Translator> _inst;

std::optional<QString> g_catalog_dir_override;

[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw std::runtime_error(QStringLiteral("cannot load translation catalog %1: %2").arg(path, reason).toStdString());
}

// A catalog must be one JSON object whose values are all texts: one of any
// other shape is refused when it is loaded rather than breaking every later
// lookup. Of a key given twice, the later translation wins. The texts go
// straight into the map as the file is read.
QHash<QString, QString> parse_catalog(const QString& path, const QByteArray& bytes)
{
    QHash<QString, QString> strings;
    // Keys whose last value so far is not a text, each with the place of
    // that value among the members: a later text still wins, and the one
    // named is the key that got its non-text value first. A hash, since a
    // file of a million bytes may hold a hundred thousand such members.
    QHash<QString, qsizetype> not_texts;
    qsizetype member = 0;
    detail::JsonScalar catalog;
    try {
        catalog = detail::read_json(bytes, [&](const QString& key, const detail::JsonScalar& value) {
            if (value.type == detail::JsonScalar::Type::string) {
                not_texts.remove(key);
                strings.insert(key, value.text);
            } else {
                strings.remove(key);
                not_texts.insert(key, member);
            }
            ++member;
        });
    } catch (const std::invalid_argument& error) {
        fail(path, QString::fromUtf8(error.what()));
    }
    if (catalog.type != detail::JsonScalar::Type::object)
        fail(path, QStringLiteral("a catalog must be one JSON object of texts"));
    if (!not_texts.isEmpty()) {
        const auto first = std::min_element(not_texts.cbegin(), not_texts.cend());
        fail(path, QStringLiteral("the translation of \"%1\" is not a text").arg(first.key()));
    }
    return strings;
}

}  // namespace

Translator::Translator(const QString& language)
{
    _init(language);
}

void Translator::_init(const QString& language)
{
    _language = language;
    _strings = {};
    _load();
}

void Translator::_load()
{
    const QString path = detail::catalog_dir() + QLatin1Char('/') + _language + QStringLiteral(".json");
    // Only a path that plainly is not there counts as no catalog; anything
    // else (a folder that may not be searched, say) must not pass for a
    // missing file.
    if (!detail::exists_at(path))
        return;
    _strings = parse_catalog(path, detail::read_file(path));
}

QString Translator::get(const QString& key) const
{
    const auto found = _strings.constFind(key);
    return found == _strings.constEnd() ? key : *found;
}

void Translator::setup(const QString& language)
{
    auto created = std::make_shared<Translator>(language);
    _inst = std::move(created);
}

void Translator::switch_language(const QString& language)
{
    if (!_inst) {
        setup(language);
        return;
    }
    _inst->_init(language);
}

std::shared_ptr<Translator> Translator::instance()
{
    if (!_inst)
        _inst = std::make_shared<Translator>(QStringLiteral("zh"));
    return _inst;
}

QString Translator::translate(const QString& key)
{
    return instance()->get(key);
}

QString _(const QString& key)
{
    return Translator::translate(key);
}

namespace detail {

QString catalog_dir()
{
    if (g_catalog_dir_override)
        return *g_catalog_dir_override;
    const QString executable = QCoreApplication::applicationFilePath();
    const QString real = QFileInfo(executable).canonicalFilePath();
    return QFileInfo(real.isEmpty() ? executable : real).absolutePath() + QStringLiteral("/mirvane_app/i18n");
}

void set_catalog_dir_for_testing(std::optional<QString> dir)
{
    g_catalog_dir_override = std::move(dir);
}

void reset_translator_for_testing()
{
    _inst.reset();
}

}  // namespace detail

}  // namespace mirvane_app
