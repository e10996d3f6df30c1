#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TJsonKind
{
    Object,
    Array,
    String,
    Number,
    True,
    False,
    Null
};

class TJsonValue;

/// One member of an object: its name (escapes resolved) and its value, owned by the object.
struct TJsonMember
{
    std::string Name;
    std::unique_ptr<TJsonValue> Value;
};

/// A parsed JSON value that keeps what the server sent: members in document order, duplicate member names,
/// and numbers as their exact text. Owns its members and elements.
class TJsonValue
{
public:
    explicit TJsonValue(TJsonKind kind, std::string text = {});
    ~TJsonValue();
    TJsonValue(const TJsonValue&) = delete;
    TJsonValue& operator=(const TJsonValue&) = delete;

    /// The value of a whole JSON text, or nullptr when the text is not valid JSON (never throws for bad text).
    static std::unique_ptr<TJsonValue> Parse(std::string_view text);

    static std::unique_ptr<TJsonValue> MakeObject();
    static std::unique_ptr<TJsonValue> MakeArray();
    static std::unique_ptr<TJsonValue> MakeString(std::string text);
    /// `lexeme` is kept as the number's text without being checked.
    static std::unique_ptr<TJsonValue> MakeNumber(std::string lexeme);
    static std::unique_ptr<TJsonValue> MakeBool(bool value);
    static std::unique_ptr<TJsonValue> MakeNull();

    TJsonKind Kind() const { return FKind; }
    bool IsObject() const { return FKind == TJsonKind::Object; }
    bool IsArray() const { return FKind == TJsonKind::Array; }
    /// A string's characters or a number's text as written; empty for the other kinds.
    const std::string& Text() const { return FText; }
    /// An object's members in document order; empty for the other kinds.
    const std::vector<TJsonMember>& Members() const { return FMembers; }
    /// An array's elements in order; empty for the other kinds.
    const std::vector<std::unique_ptr<TJsonValue>>& Elements() const { return FElements; }

    /// The first member of that name (compared exactly), or nullptr; nullptr too when this is no object.
    const TJsonValue* Get(std::string_view name) const;
    /// Follows a dotted path of member names ("event_type_id.code") through nested objects; the empty path
    /// gives this value. nullptr when any step is missing.
    const TJsonValue* FindValue(std::string_view path) const;

    /// The value read as text: a string's characters, a number's text, "true", "false", "null"; an object or
    /// an array gives the empty text.
    std::string ValueText() const;
    /// Compact JSON text of the value; numbers come out exactly as they were read.
    std::string ToJson() const;

    /// Appends a member to an object; throws std::logic_error when this is no object. Returns this object.
    TJsonValue& Add(std::string name, std::unique_ptr<TJsonValue> value);
    /// Appends an element to an array; throws std::logic_error when this is no array. Returns this array.
    TJsonValue& Add(std::unique_ptr<TJsonValue> element);

private:
    void AppendJson(std::string& out) const;

    TJsonKind FKind;
    std::string FText;
    std::vector<TJsonMember> FMembers;
    std::vector<std::unique_ptr<TJsonValue>> FElements;
};

/// `text` (UTF-8) as a JSON string: in quotation marks, with quotation mark, reverse solidus and control
/// characters escaped as RFC 8259 requires; all other characters are left as they are.
std::string JsonQuote(std::string_view text);
