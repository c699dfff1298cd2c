#include "mirvane_app/i18n.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace mirvane_app {

namespace {

// The one process-wide translator; absent until first needed, never cleared.
std::shared_ptr<Translator> _inst;

std::optional<QString> g_catalog_dir_override;

[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw std::runtime_error(QStringLiteral("cannot load translation catalog %1: %2").arg(path, reason).toStdString());
}

// Only a path that plainly is not there counts as no catalog; anything else
// (a folder that may not be searched, say) must not pass for a missing file.
bool catalog_exists(const QString& path)
{
    // No file can have a NUL in its name, and the system would cut the path
    // there and look at the catalog folder instead.
    if (path.contains(QChar(0)))
        return false;
    std::error_code error;
    const auto status = std::filesystem::status(QFileInfo(path).filesystemFilePath(), error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
            || error == std::errc::too_many_symbolic_link_levels)
            return false;
        fail(path, QString::fromStdString(error.message()));
    }
    return std::filesystem::exists(status);
}

// Takes exactly one JSON object whose values are all texts. A catalog of any
// other shape is refused when it is loaded rather than breaking every later
// lookup.
struct CatalogHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CatalogHandler> {
    QHash<QString, QString> strings;
    QString key;
    int depth = 0;

    bool Default() { return false; }
    bool StartObject() { return depth++ == 0; }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        key = QString::fromUtf8(text, length);
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (depth != 1)
            return false;
        // A key given twice: the later translation wins.
        strings.insert(key, QString::fromUtf8(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return --depth == 0; }
};

QHash<QString, QString> parse_catalog(const QString& path, const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    (void)decoder.decode(bytes);
    if (decoder.hasError())
        fail(path, QStringLiteral("invalid UTF-8"));
    // The reader stops at a NUL byte and would take what precedes it for the whole text.
    if (bytes.contains('\0'))
        fail(path, QStringLiteral("NUL byte in JSON text"));

    CatalogHandler handler;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(bytes.constData());
    const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler);
    if (result.Code() == rapidjson::kParseErrorTermination)
        fail(path, QStringLiteral("a catalog must be one JSON object of texts"));
    if (result.IsError())
        fail(path, QStringLiteral("%1 at byte %2")
                       .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                       .arg(result.Offset()));
    return std::move(handler.strings);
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
    if (!catalog_exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(path, file.errorString());
    file.close();
    _strings = parse_catalog(path, bytes);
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
