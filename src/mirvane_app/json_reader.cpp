#include "mirvane_app/json_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <QHash>

#include <stdexcept>
#include <string>

namespace mirvane_app::detail {

namespace {

// Deeper nesting is refused instead of risking the stack on a hostile file.
constexpr int MAX_DEPTH = 512;

constexpr unsigned PARSE_FLAGS =
    rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    bool Null() { return add(JsonValue{}); }

    bool Bool(bool b)
    {
        JsonValue value;
        value.type = JsonValue::Type::boolean;
        value.boolean = b;
        return add(std::move(value));
    }

    bool RawNumber(const char* str, rapidjson::SizeType length, bool)
    {
        JsonValue value;
        value.type = JsonValue::Type::number;
        value.text = QString::fromUtf8(str, length);
        // RapidJSON also takes Inf, -Inf, -NaN and a fraction or exponent
        // after these words; the file format knows only these three.
        const bool word = value.text.contains(QLatin1Char('N')) || value.text.contains(QLatin1Char('I'));
        if (word && value.text != QLatin1String("NaN") && value.text != QLatin1String("Infinity")
            && value.text != QLatin1String("-Infinity")) {
            _error = "invalid number " + value.text.toStdString();
            return false;
        }
        return add(std::move(value));
    }

    bool String(const char* str, rapidjson::SizeType length, bool)
    {
        JsonValue value;
        value.type = JsonValue::Type::string;
        value.text = QString::fromUtf8(str, length);
        return add(std::move(value));
    }

    bool Key(const char* str, rapidjson::SizeType length, bool)
    {
        _frames.back().key = QString::fromUtf8(str, length);
        return true;
    }

    bool StartObject() { return open(JsonValue::Type::object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::Type::array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    JsonValue take_root() { return std::move(_root); }
    const std::string& error() const { return _error; }

private:
    struct Frame {
        JsonValue value;
        QString key;
        QHash<QString, size_t> index;
    };

    bool open(JsonValue::Type type)
    {
        if (_frames.size() >= MAX_DEPTH) {
            _error = "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels";
            return false;
        }
        Frame frame;
        frame.value.type = type;
        _frames.push_back(std::move(frame));
        return true;
    }

    bool close()
    {
        JsonValue value = std::move(_frames.back().value);
        _frames.pop_back();
        return add(std::move(value));
    }

    bool add(JsonValue value)
    {
        if (_frames.empty()) {
            _root = std::move(value);
            return true;
        }
        Frame& frame = _frames.back();
        if (frame.value.type == JsonValue::Type::array) {
            frame.value.items.push_back(std::move(value));
            return true;
        }
        // A repeated key keeps its first place and takes the later value.
        const auto found = frame.index.constFind(frame.key);
        if (found != frame.index.cend()) {
            frame.value.members[*found].second = std::move(value);
        } else {
            frame.index.insert(frame.key, frame.value.members.size());
            frame.value.members.emplace_back(frame.key, std::move(value));
        }
        return true;
    }

    std::vector<Frame> _frames;
    JsonValue _root;
    std::string _error;
};

}  // namespace

const JsonValue* JsonValue::member(const QString& key) const
{
    for (const auto& [name, value] : members) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

JsonValue parse_json(const QByteArray& text)
{
    // The reader's stream ends at a NUL byte and would ignore what follows.
    if (text.contains('\0'))
        throw std::invalid_argument("JSON text holds a NUL byte");

    rapidjson::StringStream stream(text.constData());
    rapidjson::Reader reader;
    TreeBuilder builder;
    const rapidjson::ParseResult result = reader.Parse<PARSE_FLAGS>(stream, builder);
    if (result.IsError()) {
        const std::string reason =
            builder.error().empty() ? std::string(rapidjson::GetParseError_En(result.Code())) : builder.error();
        throw std::invalid_argument("invalid JSON at offset " + std::to_string(result.Offset()) + ": " + reason);
    }
    return builder.take_root();
}

}  // namespace mirvane_app::detail
