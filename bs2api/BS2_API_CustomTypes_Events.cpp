/*
 * Loads event types and event records from JSON, and tells which of two records is further on by
 * hint or by date. Loading hands WalkMembers a table of names and setters, so an absent member
 * leaves its field as it was. The hint comparison counts UTF-8 characters, splits both hints at
 * the same character and compares the pieces as 64-bit numbers.
 */
#include "bs2api/BS2_API_CustomTypes.h"

#include "bs2api/Wire.h"
#include "platform/convert/Convert.h"
#include "platform/json/Json.h"

namespace {

// A signed 64-bit integer holds any 16-digit number but not any 20-digit one, so hints are
// compared in two pieces, the first of this many characters.
constexpr std::size_t HintHeadCharacters = 16;

bool StartsCharacter(char byte)
{
    // UTF-8 continuation bytes are 10xxxxxx; every other byte begins a character.
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

std::size_t CharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char byte : text) {
        count += StartsCharacter(byte) ? 1 : 0;
    }
    return count;
}

/// The byte offset at which character `index` (from 0) begins, or the text's size when it has fewer.
std::size_t OffsetOfCharacter(std::string_view text, std::size_t index)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The short circuit matters: seen goes up only at bytes that begin a character. In "é1"
        // index 1 passes over the continuation byte and gives offset 2.
        if (StartsCharacter(text[at]) && seen++ == index) {
            return at;
        }
    }
    return text.size();
}

} // namespace

void TEventType::Load(const TJsonValue& JV)
{
    WalkMembers(JV, {
                        {"code", [this](const TJsonValue& v) { SetCode(IntegerOf(v)); }},
                        {"name", [this](const TJsonValue& v) { SetName(v.ValueText()); }},
                        {"description", [this](const TJsonValue& v) { SetDescription(v.ValueText()); }},
                        {"alterable", [this](const TJsonValue& v) { SetAlterable(BooleanOf(v)); }},
                        {"enable_alert", [this](const TJsonValue& v) { SetEnableAlert(BooleanOf(v)); }},
                    });
}

// The members user_id, user_group_id and device_id hold objects here, not bare ids, so each is
// walked or loaded in its turn.
void TMarcatge::Load(const TJsonValue& JV)
{
    WalkMembers(JV, {
                        {"id", [this](const TJsonValue& v) { SetId(IntegerOf(v)); }},
                        {"server_datetime", [this](const TJsonValue& v) { SetServerDatetime(v.ValueText()); }},
                        {"datetime", [this](const TJsonValue& v) { SetDatetime(v.ValueText()); }},
                        {"tna_key", [this](const TJsonValue& v) { SetTnaKey(IntegerOf(v)); }},
                        {"hint", [this](const TJsonValue& v) { SetHint(v.ValueText()); }},
                        {"user_id",
                         [this](const TJsonValue& v) {
                             // The event's user carries its id as "user_id", not "id".
                             WalkMembers(v, {
                                                {"user_id", [this](const TJsonValue& u) { User.SetId(u.ValueText()); }},
                                                {"name", [this](const TJsonValue& u) { User.SetName(u.ValueText()); }},
                                            });
                         }},
                        {"user_group_id", [this](const TJsonValue& v) { UserGroup.Load(v); }},
                        {"device_id", [this](const TJsonValue& v) { Device.Load(v); }},
                    });
}

// True only when this hint is strictly greater; equal hints give false. The hint with more
// characters wins outright, before any conversion to a number.
bool TMarcatge::HintBigger(const std::string& t_hint) const
{
    const std::size_t mine = CharacterCount(FHint);
    const std::size_t theirs = CharacterCount(t_hint);
    if (mine != theirs) {
        return mine > theirs;
    }
    const std::string_view own = FHint;
    const std::string_view other = t_hint;
    const std::size_t ownSplit = OffsetOfCharacter(own, HintHeadCharacters);
    const std::size_t otherSplit = OffsetOfCharacter(other, HintHeadCharacters);
    const std::int64_t ownHead = StrToInt64(own.substr(0, ownSplit));
    const std::int64_t otherHead = StrToInt64(other.substr(0, otherSplit));
    // The heads have equal length and stand for the high digits, so the tails count only when the
    // heads are equal: 12345678901234560002 beats 12345678901234560001 by 2 > 1 in the tails.
    if (ownHead != otherHead) {
        return ownHead > otherHead;
    }
    return StrToInt64(own.substr(ownSplit)) > StrToInt64(other.substr(otherSplit));
}

// Returns the later of the two texts unchanged, not a reformatted date. On a tie the argument is
// returned, and if either text fails to convert the record's own one is.
std::string TMarcatge::DatetimeBigger(const std::string& t_datetime) const
{
    if (t_datetime.empty()) {
        return FDatetime;
    }
    try {
        return ISO8601ToDate(FDatetime) > ISO8601ToDate(t_datetime) ? FDatetime : t_datetime;
    } catch (const EConvertError&) {
        return FDatetime;
    }
}
