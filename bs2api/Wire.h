#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "bs2api/BS2_API2_CustomTypes.h"

class TJsonValue;

// How the client module writes request bodies and reads replies and records. Internal to bs2api.

/// One value placed into a request body: a text goes in as the content of a JSON string (escaped as RFC 8259
/// requires; the pattern supplies the quotation marks), a number in decimal.
class TBodyValue
{
public:
    TBodyValue(std::string_view text) : FText(text), FIsText(true) {}
    TBodyValue(const std::string& text) : FText(text), FIsText(true) {}
    TBodyValue(const char* text) : FText(text), FIsText(true) {}
    TBodyValue(std::int64_t number) : FNumber(number) {}
    TBodyValue(int number) : FNumber(number) {}
    TBodyValue(std::uint8_t number) : FNumber(number) {}

    void AppendTo(std::string& body) const;
    bool IsText() const { return FIsText; }

private:
    std::string_view FText;
    std::int64_t FNumber = 0;
    bool FIsText = false;
};

/// `pattern` byte for byte, with each "<>" replaced by the next value. A text value must stand between
/// quotation marks of the pattern, so no value can close its string; std::logic_error for a pattern that
/// does not fit its values.
std::string JsonBody(std::string_view pattern, std::initializer_list<TBodyValue> values);

/// What a collection walk does with the shapes the server should not send.
struct TRowsWalk
{
    /// A "rows" that is no array ends the walk of its collection; otherwise the collection's next member follows.
    bool NonArrayRowsEndCollection = false;
    /// A row that is no object is passed over; otherwise it is handed on like any other row.
    bool SkipNonObjectRows = false;
};

/// Walks the reply's members in document order; in every member named `collection` whose value is an
/// object, every member "rows" whose value is an array; hands its elements on in order. Names compare
/// exactly. `row` returns false to leave the rest of its array unread.
void WalkRows(const TJsonValue& reply, std::string_view collection, TRowsWalk how,
              const std::function<bool(const TJsonValue& row)>& row);

/// WalkRows that appends one new record per row to `list` and only then loads it, so a row that fails to
/// load stays in the list.
template <class T, class Load>
void AppendRows(const TJsonValue& reply, std::string_view collection, TRowsWalk how, TObjectList<T>& list, Load load)
{
    WalkRows(reply, collection, how, [&](const TJsonValue& row) {
        list.push_back(std::make_unique<T>());
        load(*list.back(), row);
        return true;
    });
}

/// AppendRows for records whose Load takes the row alone.
template <class T>
void AppendLoadedRows(const TJsonValue& reply, std::string_view collection, TRowsWalk how, TObjectList<T>& list)
{
    AppendRows(reply, collection, how, list, [](T& record, const TJsonValue& row) { record.Load(row); });
}

/// A member name (or a dotted path) that a record's Load knows, and how its value is applied.
struct TMemberRule
{
    std::string_view Name;
    std::function<void(const TJsonValue& value)> Apply;
};

/// Member walk: the members of `object` in document order, each applied at once by the rule of its exact
/// name, so a name met twice is applied twice; other members are passed over, and a value that is no object
/// has none. An error ends the walk and is raised again as a plain std::runtime_error with its message.
void WalkMembers(const TJsonValue& object, std::initializer_list<TMemberRule> rules);

/// Path lookup: each rule's dotted path in turn, looked up in `object` and applied when present; a value
/// that is no object has no paths. Errors as for WalkMembers.
void LookUpPaths(const TJsonValue& object, std::initializer_list<TMemberRule> rules);

/// The value text read as a signed 32-bit decimal integer; EConvertError otherwise.
int IntegerOf(const TJsonValue& value);
/// The value text read by the wider Boolean conversion (StrToBool); EConvertError otherwise.
bool BooleanOf(const TJsonValue& value);
