/*
 * Turns values into JSON request bodies and walks JSON replies. JsonBody fills the slots of a
 * pattern from left to right, and WalkRows, WalkMembers and LookUpPaths carry parts of a reply to
 * callbacks. The callbacks receive references into the parsed reply, which must outlive the walk.
 */
#include "bs2api/Wire.h"

#include <stdexcept>

#include "platform/convert/Convert.h"
#include "platform/error/PlainError.h"
#include "platform/json/Json.h"

namespace {

constexpr std::string_view Slot = "<>";

} // namespace

void TBodyValue::AppendTo(std::string& body) const
{
    if (!FIsText) {
        body += std::to_string(FNumber);
        return;
    }
    // The pattern already has the quotation marks, so the outer pair from JsonQuote is cut off and
    // only the escaped inside is added: a"b goes in as a\"b.
    const std::string quoted = JsonQuote(FText);
    body.append(quoted, 1, quoted.size() - 2);
}

std::string JsonBody(std::string_view pattern, std::initializer_list<TBodyValue> values)
{
    std::string body;
    body.reserve(pattern.size() + 16 * values.size());
    auto value = values.begin();
    for (;;) {
        // The search runs over what is left of the pattern, not over the body, so a value that
        // itself contains the slot mark is never filled in again.
        const std::size_t slot = pattern.find(Slot);
        if (slot == std::string_view::npos) {
            break;
        }
        if (value == values.end()) {
            throw std::logic_error("body pattern has more slots than values");
        }
        // The size test comes before the look at the following character, which keeps a slot at
        // the very end of the pattern within range.
        const bool quoted =
            slot > 0 && pattern[slot - 1] == '"' && slot + Slot.size() < pattern.size() && pattern[slot + 2] == '"';
        if (value->IsText() && !quoted) {
            throw std::logic_error("body pattern puts a text outside quotation marks");
        }
        body.append(pattern.substr(0, slot));
        value->AppendTo(body);
        pattern.remove_prefix(slot + Slot.size());
        ++value;
    }
    // Slots and values must match exactly in number; a surplus value is refused rather than
    // dropped.
    if (value != values.end()) {
        throw std::logic_error("body pattern has fewer slots than values");
    }
    body.append(pattern);
    return body;
}

void WalkRows(const TJsonValue& reply, std::string_view collection, TRowsWalk how,
              const std::function<bool(const TJsonValue& row)>& row)
{
    for (const TJsonMember& outer : reply.Members()) {
        if (outer.Name != collection || !outer.Value->IsObject()) {
            continue;
        }
        for (const TJsonMember& inner : outer.Value->Members()) {
            if (inner.Name != "rows") {
                continue;
            }
            if (!inner.Value->IsArray()) {
                if (how.NonArrayRowsEndCollection) {
                    // Ends this collection only; the outer loop goes on to later members of the
                    // reply.
                    break;
                }
                continue;
            }
            for (const auto& element : inner.Value->Elements()) {
                if (how.SkipNonObjectRows && !element->IsObject()) {
                    continue;
                }
                // A callback that returns false stops the current array, not the whole walk.
                if (!row(*element)) {
                    break;
                }
            }
        }
    }
}

// Follows the object's order: a member without a rule is ignored, a repeated member is applied
// each time, so with plain setters the last one wins.
void WalkMembers(const TJsonValue& object, std::initializer_list<TMemberRule> rules)
{
    WithPlainErrors([&] {
        for (const TJsonMember& member : object.Members()) {
            for (const TMemberRule& rule : rules) {
                if (member.Name == rule.Name) {
                    rule.Apply(*member.Value);
                    break;
                }
            }
        }
    });
}

// Follows the order of the rules instead, applying each at most once and skipping those whose
// value is not found.
void LookUpPaths(const TJsonValue& object, std::initializer_list<TMemberRule> rules)
{
    WithPlainErrors([&] {
        for (const TMemberRule& rule : rules) {
            if (const TJsonValue* value = object.FindValue(rule.Name)) {
                rule.Apply(*value);
            }
        }
    });
}

// Converts the value's text, whatever its JSON kind, so a number sent as a string can be read too.
int IntegerOf(const TJsonValue& value)
{
    return StrToInt(value.ValueText());
}

bool BooleanOf(const TJsonValue& value)
{
    return StrToBool(value.ValueText());
}
