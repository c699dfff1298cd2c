#include "mirvane_app/json_reader.h"

#include "mirvane_app/file_io.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirvane_app::detail {

namespace {

// Deeper nesting is refused instead of risking the stack on a hostile file.
constexpr int MAX_DEPTH = 512;

constexpr unsigned PARSE_FLAGS =
    rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

// Follows the parse to the top level: the root value, and the members of a
// root object as they come. Whatever lies deeper is only checked.
class TopLevelReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelReader> {
public:
    explicit TopLevelReader(const JsonMemberSink& on_member) : _on_member(on_member) {}

    bool Null() { return value(JsonScalar{}); }

    bool Bool(bool b)
    {
        JsonScalar scalar;
        scalar.type = JsonScalar::Type::boolean;
        scalar.boolean = b;
        return value(std::move(scalar));
    }

    bool RawNumber(const char* str, rapidjson::SizeType length, bool)
    {
        const QLatin1String text(str, qsizetype(length));
        // RapidJSON also takes Inf, -Inf, -NaN and a fraction or exponent
        // after these words; the file format knows only these three.
        const bool word = text.contains(QLatin1Char('N')) || text.contains(QLatin1Char('I'));
        if (word && text != QLatin1String("NaN") && text != QLatin1String("Infinity")
            && text != QLatin1String("-Infinity"))
            return fail("invalid number " + std::string(str, length));
        JsonScalar scalar;
        scalar.type = JsonScalar::Type::number;
        if (kept())
            scalar.text = text;
        return value(std::move(scalar));
    }

    bool String(const char* str, rapidjson::SizeType length, bool)
    {
        std::optional<QString> text = decoded(str, length);
        if (!text)
            return false;
        JsonScalar scalar;
        scalar.type = JsonScalar::Type::string;
        scalar.text = *std::move(text);
        return value(std::move(scalar));
    }

    bool Key(const char* str, rapidjson::SizeType length, bool)
    {
        std::optional<QString> text = decoded(str, length);
        if (!text)
            return false;
        if (_depth == 1)
            _key = *std::move(text);
        return true;
    }

    bool StartObject() { return open(JsonScalar::Type::object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonScalar::Type::array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    JsonScalar take_root() { return std::move(_root); }
    const std::string& error() const { return _error; }

private:
    // Whether a value read now reaches a caller: the root itself, or a
    // member of a root object.
    bool kept() const
    {
        return _depth == 0 || (_depth == 1 && _root.type == JsonScalar::Type::object);
    }

    bool value(JsonScalar scalar)
    {
        if (_depth == 0)
            _root = std::move(scalar);
        else if (kept() && _on_member)
            _on_member(_key, scalar);
        return true;
    }

    bool open(JsonScalar::Type kind)
    {
        if (_depth >= MAX_DEPTH)
            return fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
        JsonScalar scalar;
        scalar.type = kind;
        value(std::move(scalar));
        ++_depth;
        return true;
    }

    bool close()
    {
        --_depth;
        return true;
    }

    // The text of a string or key. The whole file is valid UTF-8 by now, so
    // invalid bytes here come from an escape: RapidJSON turns a low
    // surrogate escape without its high half into the bytes of that
    // surrogate, which would otherwise arrive as replacement characters.
    std::optional<QString> decoded(const char* str, rapidjson::SizeType length)
    {
        std::optional<QString> text = strict_utf8(QByteArray::fromRawData(str, qsizetype(length)));
        if (!text)
            fail("a \\u escape stands for half a surrogate pair");
        return text;
    }

    bool fail(std::string reason)
    {
        _error = std::move(reason);
        return false;
    }

    const JsonMemberSink& _on_member;
    int _depth = 0;
    JsonScalar _root;
    QString _key;
    std::string _error;
};

}  // namespace

JsonScalar read_json(const QByteArray& text, const JsonMemberSink& on_member)
{
    // The reader's stream ends at a NUL byte and would ignore what follows.
    if (text.contains('\0'))
        throw std::invalid_argument("JSON text holds a NUL byte");
    // RapidJSON checks a multi-byte character by reading all of its bytes,
    // on past the end of the text when the character is cut off there: the
    // whole text must be sound before it sees any of it.
    if (!strict_utf8(text))
        throw std::invalid_argument("JSON text is not valid UTF-8");

    rapidjson::StringStream stream(text.constData());
    rapidjson::Reader reader;
    TopLevelReader handler(on_member);
    const rapidjson::ParseResult result = reader.Parse<PARSE_FLAGS>(stream, handler);
    if (result.IsError()) {
        const std::string reason =
            handler.error().empty() ? std::string(rapidjson::GetParseError_En(result.Code())) : handler.error();
        throw std::invalid_argument("invalid JSON at offset " + std::to_string(result.Offset()) + ": " + reason);
    }
    return handler.take_root();
}

}  // namespace mirvane_app::detail
