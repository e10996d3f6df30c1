/*
 * Feeds JSON text to the Load methods of users, events, event types, devices and id/name pairs,
 * and checks what each record holds afterwards; the comparisons of event hints and datetimes are
 * tested as well. Text passes through Json into Load, and then Custom or Show flattens the record
 * into one string, so that a single comparison covers many fields. The failure tables also check
 * the conversion message and that whatever stood ahead of the bad member was kept. Members are
 * applied in document order, so the order inside the JSON literals is part of each test.
 */
#include "bs2api/BS2_API_CustomTypes.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/convert/Convert.h"
#include "platform/json/Json.h"
#include "tests/support/FakeClock.h"

namespace {

// Throws on text that does not parse instead of returning null, because callers dereference the
// result at once. In a call such as `user.Load(*Json(...), true)` the temporary lives until Load
// has returned.
std::unique_ptr<TJsonValue> Json(const std::string& text)
{
    auto value = TJsonValue::Parse(text);
    if (!value) {
        throw std::invalid_argument("test JSON does not parse: " + text);
    }
    return value;
}

// Writes "Id=Name;" per field in list order. Id holds the custom field's name and Name holds the
// row's item, so {"item": "Dept", "custom_field": {"id": "1", "name": "Area"}} shows as
// "Area=Dept;" and the JSON id "1" appears nowhere.
std::string Custom(const TUser& user)
{
    std::string out;
    for (const auto& field : user.CampsAfegits) {
        out += field->Id() + "=" + field->Name() + ";";
    }
    return out;
}

// Empty texts leave nothing between the bars and an unset flag shows as "-". "8|||0|B--" is
// therefore a card with id 8, no card id or display id, status 0, and only the blocked flag set.
std::string Show(const TCard& card)
{
    return card.Id() + "|" + card.CardId() + "|" + card.DisplayCardId() + "|" + std::to_string(card.Status()) + "|" +
           (card.IsBlocked() ? "B" : "-") + (card.IsAssigned() ? "A" : "-") + (card.MobileCard() ? "M" : "-");
}

// A reply row as the server sends it: string-typed numbers, escaped slashes, an unknown member, a member
// spelt with another case, a duplicate name, and null where text is expected.
const char* const RealUser = R"({
  "user_id": 12, "name": "Old", "Name": "Capital", "name": "Marta Puig",
  "user_group_id": {"id": "1", "name": "All Users", "parent_id": {"id": "0"}},
  "disabled": true, "self_user": "false", "expiry_datetime": "2030-12-31T23:59:00.00Z",
  "start_datetime": "2022-05-31T16:05:00.000Z", "last_modify": "25", "email": null, "Email": "x@y",
  "phone": "+34 600", "password_exists": "false", "photo_exists": "true", "photo": "aGk\/Pw==",
  "pin_exists": false, "status": "AC", "card_count": "2", "face_template_count": 0,
  "fingerprint_template_count": "-1",
  "user_custom_fields": [
    {"item": "Dept", "custom_field": {"id": "1", "name": "Area"}},
    {"custom_field": {"id": "2", "name": "Floor"}},
    {"item": "lost", "custom_field": {"id": "3", "name": ""}},
    {"item": "orphan"},
    {"item": "a", "item": "b", "custom_field": {"name": "X", "name": "Twice"}},
    "not an object"
  ],
  "cards": [
    {"id": "7", "card_id": "0012", "card_id": "dup", "display_card_id": "12", "status": "1",
     "is_blocked": "True", "is_assigned": true, "mobile_card": "true"},
    {"card_id": "no id"},
    {"id": 8, "is_blocked": true, "is_assigned": "1"}
  ]
})";

TEST(TUserLoad, ReadsARealReplyRow)
{
    TUser user;
    user.Load(*Json(RealUser), true);
    EXPECT_EQ(user.UserId(), "12");
    // Three members compete here. "Old" is replaced by the later "name", while "Capital" is
    // ignored because "Name" differs in case.
    EXPECT_EQ(user.Name(), "Marta Puig");
    EXPECT_EQ(user.UserGroup.Id(), "1");
    EXPECT_EQ(user.UserGroup.Name(), "All Users");
    EXPECT_EQ(user.Disabled(), "true");
    // JSON null becomes the four-letter text "null", not an empty string, and "Email" with a
    // capital does not replace it.
    EXPECT_EQ(user.Email(), "null");
    EXPECT_EQ(user.PhoneNumber(), "+34 600");
    EXPECT_EQ(user.PasswordExist(), "false");
    EXPECT_EQ(user.PhotoExist(), "true");
    // The JSON escape `\/` is decoded to a plain slash; the rest of the photo text is kept as it
    // came.
    EXPECT_EQ(user.Photo(), "aGk/Pw==");
    EXPECT_EQ(user.PinExist(), "false");
    EXPECT_EQ(user.Status(), "AC");
    EXPECT_EQ(user.CardCount(), 2);
    EXPECT_EQ(user.FaceTemplateCount(), 0);
    EXPECT_EQ(user.FingerprintTemplateCount(), -1);
    EXPECT_EQ(user.LastModify(), 25);
    EXPECT_EQ(DateTimeToRequestText(user.StartDatetime()), "2022-05-31T16:05:00.000Z");
    EXPECT_EQ(DateTimeToRequestText(user.ExpiryDatetime()), "2030-12-31T23:59:00.000Z");
    // Six entries give three fields. An empty field name, a missing custom_field and an entry that
    // is no object are each dropped without an error, while a missing item only leaves the value
    // empty, as in "Floor=". With repeated names the last one counts: "a" then "b" gives "b", and
    // "X" then "Twice" gives "Twice".
    EXPECT_EQ(Custom(user), "Area=Dept;Floor=;Twice=b;");
    // The middle one of the three card rows has no id and is left out.
    ASSERT_EQ(user.Cards.size(), 2u);
    // Cards differ from the user's own members: the first of two equal names wins, so card_id
    // stays "0012" and not "dup". A flag needs JSON true or exactly the text "true"; "True" leaves
    // the blocked flag unset here, and "1" leaves the assigned flag unset on the next card.
    EXPECT_EQ(Show(*user.Cards[0]), "7|0012|12|1|-AM");
    EXPECT_EQ(Show(*user.Cards[1]), "8|||0|B--");
    // Loading does not hand the user's id, "12", down to the cards.
    EXPECT_EQ(user.Cards[0]->UserId(), "");
}

TEST(TUserLoad, NewUserAndMissingMembersKeepDefaults)
{
    // Fixes the current time within this test, so that the comparison with Today() below does not
    // depend on the day of the run.
    const TFakeClock clock(TDateTime::Encode(2021, 3, 18, 9, 30));
    TUser user;
    user.Load(*Json(R"({"user_id": "5", "photo": "data"})"), false);
    EXPECT_EQ(user.UserId(), "5");
    // The row does carry a photo, but the second argument of Load is false, so it is not stored.
    // The test above passes true and gets it.
    EXPECT_EQ(user.Photo(), "");
    EXPECT_EQ(user.Disabled(), "false");
    EXPECT_EQ(user.StartDatetime(), TDateTime());
    // A start date that is absent stays at the zero TDateTime; it is not filled in with the
    // current day.
    EXPECT_NE(user.StartDatetime().DateOf(), Today());
    EXPECT_EQ(user.CardCount(), 0);
    EXPECT_TRUE(user.CampsAfegits.empty());
    EXPECT_TRUE(user.Cards.empty());
}

// Each list and the group appear twice, both times in a shape that cannot be used: text, null or
// an object for a list, null or text for the group. They are skipped without an error and the load
// goes on, which is why "name" in the middle is still read.
TEST(TUserLoad, EmptyListsInOtherShapesArePassedOver)
{
    TUser user;
    user.Load(*Json(R"({"user_custom_fields": "", "cards": null, "user_group_id": null, "name": "N",
                        "cards": {"id": "1"}, "user_custom_fields": {"item": "x"}, "user_group_id": "3"})"),
              true);
    EXPECT_EQ(user.Name(), "N");
    EXPECT_EQ(user.UserGroup.Id(), "");
    EXPECT_TRUE(user.CampsAfegits.empty());
    EXPECT_TRUE(user.Cards.empty());
}

TEST(TUserLoad, DatesAreReadIntoUtc)
{
    TUser user;
    user.Load(*Json(R"({"start_datetime": "2021-03-18T01:00:00+02:00", "expiry_datetime": "2001-01-01T00:00:00"})"),
              false);
    // 01:00 at an offset of +02:00 is 23:00 UTC on the day before, so the date changes along with
    // the hour.
    EXPECT_EQ(DateTimeToRequestText(user.StartDatetime()), "2021-03-17T23:00:00.000Z");
    // A datetime without any offset is taken as UTC already.
    EXPECT_EQ(DateTimeToRequestText(user.ExpiryDatetime()), "2001-01-01T00:00:00.000Z");
}

// Load replaces single values but adds to the lists without emptying them. Two loads of a row with
// three usable fields and two usable cards leave six and four, so a caller that reuses a TUser has
// to expect the old entries in front.
TEST(TUserLoad, LoadingTwiceAppendsTheListsAgain)
{
    const auto row = Json(RealUser);
    TUser user;
    user.Load(*row, false);
    user.Load(*row, false);
    EXPECT_EQ(Custom(user), "Area=Dept;Floor=;Twice=b;Area=Dept;Floor=;Twice=b;");
    EXPECT_EQ(user.Cards.size(), 4u);
    EXPECT_EQ(user.Name(), "Marta Puig");
}

struct TFailureCase
{
    const char* Label;
    // A whole JSON member, name included, which is spliced into the middle of the row.
    const char* Value;
    const char* Message;
};

// GoogleTest prints parameters through this operator, so a failing case is reported by its label.
std::ostream& operator<<(std::ostream& os, const TFailureCase& c)
{
    return os << c.Label;
}

class TUserLoadFailure : public testing::TestWithParam<TFailureCase>
{
};

// The failing member sits between two text members: the one before is applied, the one after is not.
TEST_P(TUserLoadFailure, EndsTheLoadAtTheMemberWithTheConversionMessage)
{
    // A valid "cards" list stands ahead of the bad member and another follows it, so exactly one
    // card, with id 1, shows that loading stopped in between. In the CardStatus case the bad
    // member is a card list itself, and its card 9 must not be kept either.
    const std::string text = std::string(R"({"name": "Before", "user_custom_fields": [{"item": "v",)") +
                             R"("custom_field": {"name": "F"}}], "cards": [{"id": "1"}],)" + GetParam().Value +
                             R"(, "email": "after", "cards": [{"id": "2"}]})";
    TUser user;
    try {
        user.Load(*Json(text), false);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        // typeid on the caught reference gives the dynamic type, so an exception class derived
        // from std::runtime_error fails here although the catch accepts it.
        EXPECT_EQ(typeid(error), typeid(std::runtime_error));
        EXPECT_STREQ(error.what(), GetParam().Message);
    }
    EXPECT_EQ(user.Name(), "Before");
    EXPECT_EQ(user.Email(), "");
    EXPECT_EQ(Custom(user), "F=v;");
    ASSERT_EQ(user.Cards.size(), 1u);
    EXPECT_EQ(user.Cards[0]->Id(), "1");
}

// Each message quotes the text that was handed to the conversion. Null is quoted as 'null', and an
// object has no text of its own and is quoted as ''. 2147483648 is one more than a signed 32-bit
// integer can hold, and a date without a time is refused.
INSTANTIATE_TEST_SUITE_P(
    Members, TUserLoadFailure,
    testing::Values(
        TFailureCase{"CountWord", R"("card_count": "two")", "'two' is not a valid integer value"},
        TFailureCase{"CountEmpty", R"("card_count": "")", "'' is not a valid integer value"},
        TFailureCase{"CountNull", R"("face_template_count": null)", "'null' is not a valid integer value"},
        TFailureCase{"CountObject", R"("last_modify": {"n": 1})", "'' is not a valid integer value"},
        TFailureCase{"CountOutOfRange", R"("last_modify": 2147483648)", "'2147483648' is not a valid integer value"},
        TFailureCase{"CountFraction", R"("fingerprint_template_count": 1.5)", "'1.5' is not a valid integer value"},
        TFailureCase{"StartNull", R"("start_datetime": null)", "'null' is not a valid date and time"},
        TFailureCase{"ExpiryEmpty", R"("expiry_datetime": "")", "'' is not a valid date and time"},
        TFailureCase{"StartDateOnly", R"("start_datetime": "2021-03-18")", "'2021-03-18' is not a valid date and time"},
        TFailureCase{"CardStatus", R"("cards": [{"id": "9", "status": "x"}])", "'x' is not a valid integer value"}),
    [](const testing::TestParamInfo<TFailureCase>& param) { return std::string(param.param.Label); });

TEST(TIdNameLoad, WalksIdAndNameInOrder)
{
    TIdName group;
    group.Load(*Json(R"({"id": 3, "Name": "no", "name": "First", "name": "Second", "parent_id": 1})"));
    EXPECT_EQ(group.Id(), "3");
    EXPECT_EQ(group.Name(), "Second");
    // parent_id is present in the row but this load does not take it over.
    EXPECT_EQ(group.ParentId(), 0);
    // An array is passed over even though it contains the words "id" and "name"; the earlier
    // values stay and nothing is thrown.
    group.Load(*Json(R"(["id", "name"])"));
    EXPECT_EQ(group.Id(), "3");
}

// Find returns an index, or -1 when nothing matches or the list is empty. The ids are "10", "1",
// "1": looking for "1" must skip "10" at index 0, since a prefix is no match, and stop at index 1
// rather than 2.
TEST(ListHolders, FindTheFirstExactMatch)
{
    TUsers users;
    EXPECT_EQ(users.Find("1"), -1);
    for (const char* id : {"10", "1", "1"}) {
        users.user.push_back(std::make_unique<TUser>());
        users.user.back()->SetUserId(id);
    }
    EXPECT_EQ(users.Find("1"), 1);
    EXPECT_EQ(users.Find("10"), 0);
    EXPECT_EQ(users.Find("2"), -1);
}

std::string Show(const TIdName& pair)
{
    return pair.Id() + "/" + pair.Name();
}

// The alterable flag shows as A and the alert flag as E, so "0|||--|" is an event type that
// nothing has been loaded into.
std::string Show(const TEventType& type)
{
    return std::to_string(type.Code()) + "|" + type.Name() + "|" + type.Description() + "|" +
           (type.Alterable() ? "A" : "-") + (type.EnableAlert() ? "E" : "-") + "|" + type.MessageKey();
}

// Fields come in a fixed order whatever the order in the JSON, with the event's own datetime ahead
// of the server's. An untouched event shows as "0|||0||/|/|/", each slash being an empty id/name
// pair.
std::string Show(const TMarcatge& event)
{
    return std::to_string(event.Id()) + "|" + event.Datetime() + "|" + event.ServerDatetime() + "|" +
           std::to_string(event.TnaKey()) + "|" + event.Hint() + "|" + Show(event.User) + "|" + Show(event.UserGroup) +
           "|" + Show(event.Device);
}

std::string Show(const TDevice& device)
{
    return device.Id() + "|" + device.Name() + "|" + std::to_string(device.Status()) + "|" + Show(device.DeviceGroup) +
           "|" + Show(device.DeviceType);
}

/// Loads `json` into a record that already holds `Before`-style values and shows what the record holds
/// afterwards, and the error if any.
struct TRecordCase
{
    const char* Label;
    // Hides the record type, so one table can hold event types, events and devices. The pair is
    // the shown record and the error text.
    std::function<std::pair<std::string, std::string>(const TJsonValue&)> Load;
    const char* Json;
    const char* Shown;
    const char* Error; // empty: none
};

std::ostream& operator<<(std::ostream& os, const TRecordCase& c)
{
    return os << c.Label;
}

// Each call starts from a default-constructed record, and the record is shown even after an
// exception, which makes a half-finished load visible. The Show overloads must stand above this
// template, because argument-dependent lookup at instantiation does not search the unnamed
// namespace they are in.
template <class T> std::function<std::pair<std::string, std::string>(const TJsonValue&)> Into()
{
    return [](const TJsonValue& jv) {
        T record;
        std::string error;
        try {
            record.Load(jv);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(typeid(e), typeid(std::runtime_error));
            error = e.what();
        }
        return std::pair{Show(record), error};
    };
}

class WalkingLoads : public testing::TestWithParam<TRecordCase>
{
};

TEST_P(WalkingLoads, ApplyEachMemberInDocumentOrder)
{
    const auto [shown, error] = GetParam().Load(*Json(GetParam().Json));
    EXPECT_EQ(shown, GetParam().Shown);
    EXPECT_EQ(error, GetParam().Error);
}

// Event type flags are read more widely than card flags: "TRUE", "1", "2" and 0.5 set them, "0"
// and "-0" clear them, and "yes" or an empty text is an error. A repeated nested object is applied
// on top of the first, so {"user_id":"1"} followed by {"name":"Bo"} gives "1/Bo". Inside an
// event's user object the id is taken from "user_id", and a plain "id" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Records, WalkingLoads,
    testing::Values(
        TRecordCase{"EventTypeRow", Into<TEventType>(),
                    R"({"code":"4867","name":"Identify success","description":"1:N ok","alterable":"false",)"
                    R"("enable_alert":true,"message_key":"k","Code":"1"})",
                    "4867|Identify success|1:N ok|-E|", ""},
        TRecordCase{"EventTypeDuplicatesTwice", Into<TEventType>(),
                    R"({"name":"a","alterable":"1","name":"b","alterable":"0"})", "0|b||--|", ""},
        TRecordCase{"EventTypeWideBoolean", Into<TEventType>(), R"({"alterable":"TRUE","enable_alert":"2"})", "0|||AE|",
                    ""},
        TRecordCase{"EventTypeBooleanNumber", Into<TEventType>(), R"({"alterable":0.5,"enable_alert":"-0"})", "0|||A-|",
                    ""},
        TRecordCase{"EventTypeBadBoolean", Into<TEventType>(),
                    R"({"name":"kept","alterable":"yes","description":"lost"})", "0|kept||--|",
                    "'yes' is not a valid boolean value"},
        TRecordCase{"EventTypeEmptyBoolean", Into<TEventType>(), R"({"enable_alert":""})", "0|||--|",
                    "'' is not a valid boolean value"},
        TRecordCase{"EventTypeBadCode", Into<TEventType>(), R"({"code":null})", "0|||--|",
                    "'null' is not a valid integer value"},
        TRecordCase{
            "EventRow", Into<TMarcatge>(),
            R"({"id":"155","server_datetime":"2024-05-01T10:00:01.00Z","datetime":"2024-05-01T10:00:00.00Z",)"
            R"("index":"9","user_id":{"user_id":"42","name":"Ann","id":"no"},"user_group_id":{"id":"1","name":"All"},)"
            R"("device_id":{"id":"5423","name":"BS2"},"event_type_id":{"code":"4867"},"tna_key":"2","hint":"x",)"
            R"("door_id":{"id":"3"}})",
            "155|2024-05-01T10:00:00.00Z|2024-05-01T10:00:01.00Z|2|x|42/Ann|1/All|5423/BS2", ""},
        TRecordCase{"EventDuplicates", Into<TMarcatge>(),
                    R"({"user_id":{"user_id":"1"},"user_id":{"name":"Bo"},"id":1,"id":2})", "2|||0||1/Bo|/|/", ""},
        TRecordCase{"EventObjectsOfAnotherKind", Into<TMarcatge>(),
                    R"({"user_id":"42","device_id":null,"user_group_id":["1"],"hint":{"a":1}})", "0|||0||/|/|/", ""},
        TRecordCase{"EventEmptyTnaKey", Into<TMarcatge>(), R"({"id":"7","tna_key":"","hint":"lost"})", "7|||0||/|/|/",
                    "'' is not a valid integer value"},
        TRecordCase{"EventIdOutOfRange", Into<TMarcatge>(), R"({"datetime":"d","id":"2147483648"})", "0|d||0||/|/|/",
                    "'2147483648' is not a valid integer value"},
        TRecordCase{"DeviceRow", Into<TDevice>(),
                    R"({"id":"542341360","name":"BioStation","status":"1","device_group_id":{"id":"1","name":"All"},)"
                    R"("device_type_id":{"id":"10","name":"BS2","id":"11"},"Name":"no"})",
                    "542341360|BioStation|1|1/All|11/BS2", ""},
        TRecordCase{"DeviceBadStatus", Into<TDevice>(), R"({"device_group_id":{"id":"2"},"status":"on","name":"lost"})",
                    "||0|2/|/", "'on' is not a valid integer value"},
        TRecordCase{"DeviceNotAnObject", Into<TDevice>(), R"(["id","name"])", "||0|/|/", ""}),
    [](const testing::TestParamInfo<TRecordCase>& param) { return std::string(param.param.Label); });

TEST(WalkingLoads, ClearNothingBeforeALoad)
{
    TMarcatge event;
    event.Load(*Json(R"({"id":"1","hint":"h","user_id":{"user_id":"7","name":"Ann"}})"));
    event.Load(*Json(R"({"id":"2","user_id":{"name":"Bo"}})"));
    // Only what the second row names has changed: the id went from 1 to 2 and the name from Ann to
    // Bo, while the hint "h" and the user id 7 are left from the first row.
    EXPECT_EQ(Show(event), "2|||0|h|7/Bo|/|/");
    // None of the members checked from here on were in either row, so these are the values a new
    // event starts with.
    EXPECT_EQ(Show(event.EventType), "0|||--|");
    EXPECT_EQ(Show(event.Door), "/");
    EXPECT_EQ(event.Index(), 0);
    EXPECT_EQ(event.DataSeg(), 0u);
    EXPECT_EQ(event.HoraSeg(), 0u);
    EXPECT_EQ(event.TType(), "");
    EXPECT_EQ(event.Level(), "");
}

struct THintCase
{
    const char* Label;
    std::string Hint;
    std::string Other;
    const char* Result; // "true", "false" or the conversion message
};

std::ostream& operator<<(std::ostream& os, const THintCase& c)
{
    return os << c.Label;
}

class HintBigger : public testing::TestWithParam<THintCase>
{
};

// The hint with more characters is bigger, and no number is read. At equal length the first 16
// characters are compared as a number, and the remainder is read as a second number only when
// those are equal. Both answers and conversion messages are compared as text.
TEST_P(HintBigger, RanksByLengthThenByTheTwoNumbers)
{
    TMarcatge event;
    event.SetHint(GetParam().Hint);
    std::string result;
    try {
        result = event.HintBigger(GetParam().Other) ? "true" : "false";
    } catch (const EConvertError& e) {
        result = e.what();
    }
    EXPECT_EQ(result, GetParam().Result);
}

// "12345678901234560009" and "...0008" share the head 1234567890123456, so the tails 0009 and 0008
// decide. Two equal ten-digit hints have no tail, and reading it fails on ''; if they differ, the
// heads settle it first. The UTF-8 literals are split after \xa9 because a hex escape swallows
// every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(
    Hints, HintBigger,
    testing::Values(THintCase{"LongerRanksAbove", "100000000000000000", "99999999999999999", "true"},
                    THintCase{"ShorterRanksBelow", "99999999999999999", "100000000000000000", "false"},
                    THintCase{"LengthWinsWithoutReadingNumbers", "ab", "1", "true"},
                    THintCase{"GreaterTail", "12345678901234560009", "12345678901234560008", "true"},
                    THintCase{"SmallerTail", "12345678901234560008", "12345678901234560009", "false"},
                    THintCase{"GreaterHead", "22345678901234560000", "12345678901234569999", "true"},
                    THintCase{"EqualHints", "12345678901234560009", "12345678901234560009", "false"},
                    THintCase{"EqualShortHintsHaveEmptyTails", "1234567890", "1234567890",
                              "'' is not a valid integer value"},
                    THintCase{"DifferentShortHints", "1234567891", "1234567890", "true"},
                    THintCase{"NegativeHead", "-000000000000001", "0000000000000000", "false"},
                    // Counted in characters: three two-byte letters are shorter than four digits.
                    THintCase{"CharactersNotBytes", "\xc3\xa9\xc3\xa9\xc3\xa9", "1234", "false"},
                    THintCase{"HeadOfSixteenCharacters",
                              "\xc3\xa9"
                              "000000000000000"
                              "1",
                              "1000000000000000"
                              "2",
                              "'\xc3\xa9"
                              "000000000000000' is not a valid integer value"},
                    THintCase{"BlankInHead", " 123456789012345", "1234567890123456",
                              "' 123456789012345' is not a valid integer value"},
                    THintCase{"TailOverflows",
                              "0000000000000000"
                              "99999999999999999999",
                              "0000000000000000"
                              "99999999999999999998",
                              "'99999999999999999999' is not a valid integer value"},
                    THintCase{"EmptyHints", "", "", "'' is not a valid integer value"}),
    [](const testing::TestParamInfo<THintCase>& param) { return std::string(param.param.Label); });

// Datetimes are compared as instants, but the original text is returned. 12:00 at +02:00 equals
// 10:00Z, and on such a tie the argument is returned; one millisecond more makes the event's own
// text win. If either text is empty or unreadable, the event's own text comes back, even when that
// is the unreadable one.
TEST(DatetimeBigger, GivesTheLaterTextUnchanged)
{
    const struct
    {
        std::string Own;
        std::string Other;
        std::string Result;
    } cases[] = {
        {"2024-05-01T10:00:00Z", "", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00Z", "2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00+02:00"},
        {"2024-05-01T10:00:00.001Z", "2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00.001Z"},
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z", "2024-05-01T10:00:01Z"},
        {"2024-05-01T09:00:00-02:00", "2024-05-01T10:00:00Z", "2024-05-01T09:00:00-02:00"},
        {"", "2024-05-01T10:00:00Z", ""},
        {"2024-05-01T10:00:00Z", "tomorrow", "2024-05-01T10:00:00Z"},
        {"not a date", "2024-05-01T10:00:00Z", "not a date"},
    };
    for (const auto& c : cases) {
        TMarcatge event;
        event.SetDatetime(c.Own);
        // The cases share this one line, so the streamed pair of texts is what tells a failing one
        // apart.
        EXPECT_EQ(event.DatetimeBigger(c.Other), c.Result) << c.Own << " / " << c.Other;
    }
}

} // namespace
