/*
 * Reads JSON text into a tree of TJsonValue nodes, searches that tree and prints it back. Parse
 * feeds RapidJSON's events to TJsonBuilder, which hangs each new value on the innermost open
 * container through the same Add methods that callers use to build trees by hand. Each node owns
 * its children, and pointers returned by Get and FindValue are borrowed from the tree, so they
 * must not outlive it. Numbers stay text from reading to printing, which avoids rounding and
 * overflow.
 */
#include "platform/json/Json.h"

#include <stdexcept>
#include <utility>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Values are freed and printed recursively, so a hostile text must not nest without bound.
constexpr std::size_t MaxDepth = 512;

/// Builds our own tree from the reader's events; numbers arrive as their raw text.
class TJsonBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TJsonBuilder>
{
public:
    // Owns the whole tree while it grows; when a parse fails, the partial tree goes with the
    // builder.
    std::unique_ptr<TJsonValue> Root;

    bool Null() { return Put(TJsonValue::MakeNull()) != nullptr; }
    bool Bool(bool value) { return Put(TJsonValue::MakeBool(value)) != nullptr; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        // The text is copied because the reader's buffer does not last beyond the event. "1.10"
        // stays "1.10", and an integer too long for 64 bits keeps its digits.
        return Put(TJsonValue::MakeNumber(std::string(text, length))) != nullptr;
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return Put(TJsonValue::MakeString(std::string(text, length))) != nullptr;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        // Held until the member's value arrives. For {"a":{"b":1}}, StartObject uses up "a" when
        // it attaches the inner object, so "b" can then take its place.
        FKey.assign(text, length);
        return true;
    }
    bool StartObject() { return Open(TJsonValue::MakeObject()); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(TJsonValue::MakeArray()); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    TJsonValue* Put(std::unique_ptr<TJsonValue> value)
    {
        // Taken before the move below, since ownership passes to the root or the parent while Open
        // still needs the address.
        TJsonValue* added = value.get();
        if (FOpen.empty()) {
            Root = std::move(value);
        } else if (FOpen.back()->IsObject()) {
            FOpen.back()->Add(std::move(FKey), std::move(value));
            FKey.clear();
        } else {
            FOpen.back()->Add(std::move(value));
        }
        return added;
    }
    bool Open(std::unique_ptr<TJsonValue> container)
    {
        // Checked before the container is attached: 512 nested containers are accepted, and the
        // 513th stops the reader, so Parse returns nullptr.
        if (FOpen.size() >= MaxDepth) {
            return false;
        }
        FOpen.push_back(Put(std::move(container)));
        return true;
    }
    bool Close()
    {
        // The reader reports an end only for a container it has started, so the stack is not empty
        // here.
        FOpen.pop_back();
        return true;
    }

    // The chain of open containers, innermost last. These pointers own nothing; they stay valid
    // because the nodes live on the heap and do not move when a parent's vector grows.
    std::vector<TJsonValue*> FOpen;
    std::string FKey;
};

} // namespace

TJsonValue::TJsonValue(TJsonKind kind, std::string text) : FKind(kind), FText(std::move(text)) {}

TJsonValue::~TJsonValue() = default;

std::unique_ptr<TJsonValue> TJsonValue::Parse(std::string_view text)
{
    // A memory stream, not a C string: the text is not NUL-terminated and may hold a NUL.
    rapidjson::MemoryStream stream(text.data(), text.size());
    TJsonBuilder builder;
    rapidjson::Reader reader;
    // The first flag makes the reader call RawNumber instead of converting numbers; the second
    // makes invalid UTF-8 a parse error.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag>(stream, builder);
    // The reader takes a NUL for the end of the text; anything after one is not JSON.
    if (result.IsError() || stream.Tell() != text.size()) {
        return nullptr;
    }
    return std::move(builder.Root);
}

std::unique_ptr<TJsonValue> TJsonValue::MakeObject()
{
    return std::make_unique<TJsonValue>(TJsonKind::Object);
}

std::unique_ptr<TJsonValue> TJsonValue::MakeArray()
{
    return std::make_unique<TJsonValue>(TJsonKind::Array);
}

std::unique_ptr<TJsonValue> TJsonValue::MakeString(std::string text)
{
    return std::make_unique<TJsonValue>(TJsonKind::String, std::move(text));
}

std::unique_ptr<TJsonValue> TJsonValue::MakeNumber(std::string lexeme)
{
    return std::make_unique<TJsonValue>(TJsonKind::Number, std::move(lexeme));
}

std::unique_ptr<TJsonValue> TJsonValue::MakeBool(bool value)
{
    // True and false are kinds of their own, so the node needs no text.
    return std::make_unique<TJsonValue>(value ? TJsonKind::True : TJsonKind::False);
}

std::unique_ptr<TJsonValue> TJsonValue::MakeNull()
{
    return std::make_unique<TJsonValue>(TJsonKind::Null);
}

const TJsonValue* TJsonValue::Get(std::string_view name) const
{
    // A linear search in document order, so the first duplicate wins: {"a":1,"a":2} gives 1.
    // Values that are no object have no members and fall through to nullptr.
    for (const TJsonMember& member : FMembers) {
        if (member.Name == name) {
            return member.Value.get();
        }
    }
    return nullptr;
}

const TJsonValue* TJsonValue::FindValue(std::string_view path) const
{
    if (path.empty()) {
        return this;
    }
    const TJsonValue* value = this;
    for (;;) {
        const std::size_t dot = path.find('.');
        // For "event_type_id.code" the dot is at 13: the first round looks up "event_type_id",
        // drops 14 characters and goes on with "code". In the last round dot is npos and substr
        // takes the rest. Array elements cannot be reached, nor names that contain a dot.
        value = value->Get(path.substr(0, dot));
        if (value == nullptr || dot == std::string_view::npos) {
            return value;
        }
        path.remove_prefix(dot + 1);
    }
}

std::string TJsonValue::ValueText() const
{
    switch (FKind) {
    case TJsonKind::String:
    case TJsonKind::Number:
        return FText;
    case TJsonKind::True:
        return "true";
    case TJsonKind::False:
        return "false";
    case TJsonKind::Null:
        return "null";
    case TJsonKind::Object:
    case TJsonKind::Array:
        // Containers leave the switch for the empty text; ToJson is the way to print them.
        break;
    }
    return {};
}

std::string TJsonValue::ToJson() const
{
    std::string out;
    AppendJson(out);
    return out;
}

// Appends to one shared string through the whole recursion, so nested values need no result
// strings of their own to join.
void TJsonValue::AppendJson(std::string& out) const
{
    switch (FKind) {
    case TJsonKind::Object: {
        out += '{';
        for (std::size_t i = 0; i < FMembers.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            // Names are stored with escapes resolved, so they must be quoted and escaped again.
            out += JsonQuote(FMembers[i].Name);
            out += ':';
            FMembers[i].Value->AppendJson(out);
        }
        out += '}';
        break;
    }
    case TJsonKind::Array: {
        out += '[';
        for (std::size_t i = 0; i < FElements.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            FElements[i]->AppendJson(out);
        }
        out += ']';
        break;
    }
    case TJsonKind::String:
        out += JsonQuote(FText);
        break;
    case TJsonKind::Number:
        // Written without quotes or checks, so a text given to MakeNumber must itself be a valid
        // JSON number.
        out += FText;
        break;
    case TJsonKind::True:
    case TJsonKind::False:
    case TJsonKind::Null:
        out += ValueText();
        break;
    }
}

TJsonValue& TJsonValue::Add(std::string name, std::unique_ptr<TJsonValue> value)
{
    if (!IsObject()) {
        throw std::logic_error("JSON member added to a value that is no object");
    }
    // Appended without looking for an existing name, which keeps duplicates. The value must not be
    // null, because AppendJson dereferences it.
    FMembers.push_back(TJsonMember{std::move(name), std::move(value)});
    return *this;
}

TJsonValue& TJsonValue::Add(std::unique_ptr<TJsonValue> element)
{
    if (!IsArray()) {
        throw std::logic_error("JSON element added to a value that is no array");
    }
    FElements.push_back(std::move(element));
    return *this;
}

std::string JsonQuote(std::string_view text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer asserts on a null pointer, which an empty view may carry.
    writer.String(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}
