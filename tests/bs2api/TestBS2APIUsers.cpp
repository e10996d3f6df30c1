/*
 * Checks the user operations of TDM_BS2API: which path and body they send, how they change the
 * TUser record before sending, and how they load or refuse the reply. A signed-in client talks to
 * a simulator that either handles the request itself, with user 42 known to it, or gives an answer
 * scripted beforehand. Tables drive the updates by flags, the bounds on dates, the listings and
 * the malformed replies. The last test makes the same kind of calls from inside an event handler,
 * on the client that delivers the event.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "platform/datetime/DateTime.h"
#include "tests/bs2api/BS2APITest.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

constexpr auto Deadline = 10s;
constexpr const char* Success = R"({"Response":{"code":"0","message":"Success"}})";
constexpr const char* NoObject = "BioStar 2 reply holds no JSON object (HTTP status 200)";

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return TDateTime::Encode(y, mo, d, h, mi, s, ms);
}

/// A user with a full stop in the name and dates out of the server's range.
std::unique_ptr<TUser> SampleUser()
{
    auto usr = std::make_unique<TUser>();
    usr->SetUserId("42");
    // Each full stop becomes a blank when the record is sent. The stop after the second initial is
    // already followed by a blank, so two blanks stand before the surname in the expected bodies.
    usr->SetName("J.R. Smith");
    usr->SetEmail("j\"r@example.com");
    usr->SetPhoneNumber("+34 600");
    usr->UserGroup.SetId("3");
    usr->SetDisabled("false");
    usr->SetStartDatetime(At(2020, 2, 3, 4, 5, 6, 789));
    // Past the end of 2030, so an update by flags cuts it to 2030-12-31 23:59, while the start
    // date above lies inside the range and must stay the same to the millisecond.
    usr->SetExpiryDatetime(At(2045, 1, 1));
    return usr;
}

class BS2APIUsers : public TBS2APISignedIn
{
protected:
    // The simulator has to know this user, because many updates of 42 are left to its own handling
    // instead of being scripted.
    BS2APIUsers() { Sim().AddUser(R"({"user_id":"42","name":"Someone"})"); }
};

struct TFlagsCase
{
    const char* Name;
    std::function<const TJsonValue*(TDM_BS2API&, TResponse&, TUser&)> Update;
    std::string Body;
};

void PrintTo(const TFlagsCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APIUserFlags : public BS2APIUsers, public ::testing::WithParamInterface<TFlagsCase>
{
};

TEST_P(BS2APIUserFlags, SendsTheChosenFieldsAndAdjustsTheRecord)
{
    auto usr = SampleUser();
    TResponse response;
    GetParam().Update(API, response, *usr);
    EXPECT_TRUE(response.ok);
    const TSimRequest sent = Sent();
    EXPECT_EQ(sent.Method, "PUT");
    EXPECT_EQ(sent.Target, "/api/users/42");
    EXPECT_EQ(sent.Body, GetParam().Body);
    // The record changes whichever flags are set.
    EXPECT_EQ(usr->Name(), "J R  Smith");
    EXPECT_EQ(usr->ExpiryDatetime(), At(2030, 12, 31, 23, 59));
    EXPECT_EQ(usr->StartDatetime(), At(2020, 2, 3, 4, 5, 6, 789));
}

using F = TDM_BS2API;
// The seven flags stand for name, email, phone, group, disabled, start date and expiry date, in
// that order, and the members of the body keep it. The shorter form has six: it lacks the email
// flag, and its body holds no email even with every flag true. Without any flag a request with an
// empty User object is still sent. The group id is written as a number, whereas disabled goes out
// as the quoted text "false".
INSTANTIATE_TEST_SUITE_P(
    Flags, BS2APIUserFlags,
    ::testing::Values(
        TFlagsCase{"None",
                   [](F& a, TResponse& r, TUser& u) {
                       return a.putUser(r, u, false, false, false, false, false, false, false);
                   },
                   R"({"User": {}})"},
        TFlagsCase{"GroupOnly",
                   [](F& a, TResponse& r, TUser& u) {
                       return a.putUser(r, u, false, false, false, true, false, false, false);
                   },
                   R"({"User": {"user_group_id":{"id":3}}})"},
        TFlagsCase{"NameOnly",
                   [](F& a, TResponse& r, TUser& u) {
                       return a.putUser(r, u, true, false, false, false, false, false, false);
                   },
                   R"({"User": {"name":"J R  Smith"}})"},
        TFlagsCase{
            "DatesOnly",
            [](F& a, TResponse& r, TUser& u) { return a.putUser(r, u, false, false, false, false, false, true, true); },
            R"({"User": {"start_datetime":"2020-02-03T04:05:06.789Z","expiry_datetime":"2030-12-31T23:59:00.000Z"}})"},
        TFlagsCase{
            "All",
            [](F& a, TResponse& r, TUser& u) { return a.putUser(r, u, true, true, true, true, true, true, true); },
            R"({"User": {"name":"J R  Smith","email":"j\"r@example.com","phone":"+34 600",)"
            R"("user_group_id":{"id":3},"disabled":"false","start_datetime":"2020-02-03T04:05:06.789Z",)"
            R"("expiry_datetime":"2030-12-31T23:59:00.000Z"}})"},
        TFlagsCase{"AllWithoutEmail",
                   [](F& a, TResponse& r, TUser& u) { return a.putUser(r, u, true, true, true, true, true, true); },
                   R"({"User": {"name":"J R  Smith","phone":"+34 600","user_group_id":{"id":3},"disabled":"false",)"
                   R"("start_datetime":"2020-02-03T04:05:06.789Z","expiry_datetime":"2030-12-31T23:59:00.000Z"}})"}),
    [](const auto& c) { return c.param.Name; });

struct TDatesCase
{
    const char* Name;
    bool Create; // addUser, else the chosen-fields update
    TDateTime Start;
    TDateTime Expiry;
    std::string StartText;
    std::string ExpiryText;
};

void PrintTo(const TDatesCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APIUserDates : public BS2APIUsers, public ::testing::WithParamInterface<TDatesCase>
{
};

TEST_P(BS2APIUserDates, AreBoundedBeforeSending)
{
    auto usr = SampleUser();
    usr->SetStartDatetime(GetParam().Start);
    usr->SetExpiryDatetime(GetParam().Expiry);
    TResponse response;
    if (GetParam().Create) {
        Sim().ScriptReply("POST", "/api/users", Reply(200, Success));
        API.addUser(response, *usr);
    } else {
        API.putUser(response, *usr, false, false, false, false, false, true, true);
    }
    const auto body = TJsonValue::Parse(Sent().Body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->FindValue("User.start_datetime")->ValueText(), GetParam().StartText);
    EXPECT_EQ(body->FindValue("User.expiry_datetime")->ValueText(), GetParam().ExpiryText);
    // The bounded dates are written back to the record, so it agrees with what was sent.
    EXPECT_EQ(DateTimeToRequestText(usr->StartDatetime()), GetParam().StartText);
    EXPECT_EQ(DateTimeToRequestText(usr->ExpiryDatetime()), GetParam().ExpiryText);
}

// An update keeps dates from 2001 to 2030. An earlier start becomes 2001-01-01 00:00 and an
// earlier expiry 2001-01-01 23:59; later ones become 2030-12-31 at the same two times. So
// 2000-12-31 23:59:59.999, one millisecond too early, moves to the next midnight, and a default
// TDateTime ends at the lower bound. Dates inside keep their time, as 2030-12-31 12:30 does.
// Creating a user raises an expiry before 2001 in the same way but lets 2045 pass.
INSTANTIATE_TEST_SUITE_P(
    Years, BS2APIUserDates,
    ::testing::Values(TDatesCase{"UpdateBefore2001", false, At(1999, 6, 1, 8), At(1990, 1, 1),
                                 "2001-01-01T00:00:00.000Z", "2001-01-01T23:59:00.000Z"},
                      TDatesCase{"UpdateZeroDate", false, TDateTime(), TDateTime(), "2001-01-01T00:00:00.000Z",
                                 "2001-01-01T23:59:00.000Z"},
                      TDatesCase{"UpdateLastDayOf2000", false, At(2000, 12, 31, 23, 59, 59, 999), At(2031, 1, 1),
                                 "2001-01-01T00:00:00.000Z", "2030-12-31T23:59:00.000Z"},
                      TDatesCase{"UpdateAfter2030", false, At(2045, 5, 5), At(2045, 5, 5), "2030-12-31T00:00:00.000Z",
                                 "2030-12-31T23:59:00.000Z"},
                      TDatesCase{"UpdateInsideTheRange", false, At(2001, 1, 1), At(2030, 12, 31, 12, 30),
                                 "2001-01-01T00:00:00.000Z", "2030-12-31T12:30:00.000Z"},
                      TDatesCase{"CreateBefore2001", true, At(2020, 3, 1), At(1990, 1, 1), "2020-03-01T00:00:00.000Z",
                                 "2001-01-01T23:59:00.000Z"},
                      TDatesCase{"CreateHasNoUpperBound", true, At(2045, 1, 2), At(2045, 1, 2, 3, 4, 5, 6),
                                 "2045-01-02T00:00:00.000Z", "2045-01-02T03:04:05.006Z"}),
    [](const auto& c) { return c.param.Name; });

// Unlike an update, the new user's body names the user id, and it has no email although the record
// holds one. Only the stop in the name is replaced; its quotes and backslash stay in the record
// and are escaped in the body.
TEST_F(BS2APIUsers, AddUserPostsTheNewUserBody)
{
    auto usr = SampleUser();
    usr->SetName("Ann \"A.\" Lee\\");
    usr->SetStartDatetime(At(2020, 3, 1));
    usr->SetExpiryDatetime(At(1990, 1, 1));
    Sim().ScriptReply("POST", "/api/users", Reply(200, Success));
    TResponse response;
    API.addUser(response, *usr);
    EXPECT_TRUE(response.ok);
    const TSimRequest sent = Sent();
    EXPECT_EQ(sent.Method + " " + sent.Target, "POST /api/users");
    EXPECT_EQ(sent.Body, R"({"User": {"user_id":"42","name":"Ann \"A \" Lee\\","phone":"+34 600",)"
                         R"("user_group_id":{"id":3},"disabled":"false","start_datetime":"2020-03-01T00:00:00.000Z",)"
                         R"("expiry_datetime":"2001-01-01T23:59:00.000Z"}})");
    EXPECT_EQ(usr->Name(), "Ann \"A \" Lee\\");
}

TEST_F(BS2APIUsers, SimpleBodiesAreSentAsTheyShouldBe)
{
    TResponse response;
    // The form with a field name and a value escapes both, so the name na"me arrives as na\"me.
    // The form with one text sends it as it stands, so the caller has to supply the complete JSON
    // object. Searching by text asks for group "1" with a limit of 0, and the form by group passes
    // even -5 on.
    const struct
    {
        std::function<void()> Operation;
        std::string Request;
    } cases[] = {
        {[&] { API.putUser(response, "42", "start_datetime", "2024-05-01T00:00:00.000Z"); },
         R"(PUT /api/users/42 {"User": {"start_datetime":"2024-05-01T00:00:00.000Z"}})"},
        {[&] { API.putUser(response, "42", "na\"me", "a\\b"); }, R"(PUT /api/users/42 {"User": {"na\"me":"a\\b"}})"},
        {[&] { API.putUser(response, "42", R"({"User":{"phone":"1"}})"); },
         R"(PUT /api/users/42 {"User":{"phone":"1"}})"},
        {[&] { API.getUsers(response, "x\"y\\z"); },
         R"(POST /api/v2/users/search {"limit": 0,"search_text": "x\"y\\z","user_group_id": "1","order_by": "name:false"})"},
        {[&] { API.getUsers(response, -5); }, "GET /api/users?limit=0&group_id=-5 "},
        {[&] { API.delUser(response, "42"); }, "DELETE /api/users?id=42 "},
    };
    for (const auto& c : cases) {
        Sim().ClearRequests();
        for (const char* method : {"POST", "DELETE", "GET"})
            for (const char* path : {"/api/v2/users/search", "/api/users"})
                Sim().ScriptReply(method, path, Reply(200, Success));
        c.Operation();
        const TSimRequest sent = Sent();
        EXPECT_EQ(sent.Method + " " + sent.Target + " " + sent.Body, c.Request);
        EXPECT_EQ(sent.Header("bs-session-id").value_or(""), Sim().Sessions().at(0));
        EXPECT_EQ(sent.Header("Content-Type").has_value(), !sent.Body.empty()) << c.Request;
    }
}

// An id with a blank, a slash or query characters must stay one path segment or one query value.
TEST_F(BS2APIUsers, IdsArePercentEncoded)
{
    // Encoded, the blank becomes %20, the slash %2F, the question mark %3F, the ampersand %26 and
    // the equals sign %3D. Left as they are, the slash would split the path, the question mark
    // would start the query, and the ampersand would add a second id parameter to the deletion.
    const std::string id = "a b/c?d&id=1";
    Sim().AddUser(R"({"user_id":"a b/c?d&id=1","name":"Odd Id"})");
    TResponse response;
    TUser usr;
    API.getUser(response, usr, id);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(usr.Name(), "Odd Id");
    EXPECT_EQ(Sent().Target, "/api/users/a%20b%2Fc%3Fd%26id%3D1");

    Sim().ClearRequests();
    API.putUser(response, id, "name", "Renamed");
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(Sent().Target, "/api/users/a%20b%2Fc%3Fd%26id%3D1");
    EXPECT_NE(Sim().User(id)->find("Renamed"), std::string::npos);

    Sim().ClearRequests();
    Sim().ScriptReply("DELETE", "/api/users", Reply(200, Success));
    API.delUser(response, id);
    EXPECT_EQ(Sent().Target, "/api/users?id=a%20b%2Fc%3Fd%26id%3D1");
}

TEST_F(BS2APIUsers, GetUserLoadsTheUserWithPhotoWhateverTheOutcome)
{
    // The object has two User members around the response. Both are loaded in turn: the second
    // replaces the name, and the user id and photo of the first stay because the second has
    // neither. Code "1" leaves ok false, yet nothing is raised and the user is loaded.
    Sim().ScriptReply("GET", "/api/users/42",
                      Reply(200, R"({"User":{"user_id":"42","name":"First","photo":"AAAA"},)"
                                 R"("Response":{"code":"1","message":"Partial"},"User":{"name":"Second"}})"));
    TResponse response;
    TUser usr;
    API.getUser(response, usr, "42");
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.message, "Partial");
    EXPECT_EQ(usr.UserId(), "42");
    EXPECT_EQ(usr.Name(), "Second");
    EXPECT_EQ(usr.Photo(), "AAAA");

    TUser unknown;
    try {
        API.getUser(response, unknown, "nobody");
        ADD_FAILURE() << "an unknown user gave no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HTTPProtocolError:404");
    }
    // The 404 is raised before anything is loaded, so the caller's record stays as it was.
    EXPECT_EQ(unknown.Name(), "");
}

struct TListCase
{
    const char* Name;
    std::string Reply;
    std::vector<std::string> Appended; // user ids after the one already in the list
    std::string Message;               // empty: no error
};

void PrintTo(const TListCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APIUserList : public BS2APIUsers, public ::testing::WithParamInterface<TListCase>
{
};

TEST_P(BS2APIUserList, AppendsTheRowsOfASuccessfulReply)
{
    for (const bool bySearch : {true, false}) {
        TUsers usrs;
        usrs.user.push_back(std::make_unique<TUser>());
        // Shows that a listing appends and does not empty the holder, even when it fails.
        usrs.user.back()->SetUserId("kept");
        Sim().ScriptReply(bySearch ? "POST" : "GET", bySearch ? "/api/v2/users/search" : "/api/users",
                          Reply(200, GetParam().Reply));
        TResponse response;
        std::string message;
        try {
            if (bySearch)
                API.getUsersList(response, usrs, "");
            else
                API.getUsersList(response, usrs, 1);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, GetParam().Message);
        std::vector<std::string> ids;
        for (const auto& u : usrs.user)
            ids.push_back(u->UserId());
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), GetParam().Appended.begin(), GetParam().Appended.end());
        EXPECT_EQ(ids, expected) << (bySearch ? "by search text" : "by group");
    }
}

// The rows of each UserCollection and of each rows member are appended in reply order, giving 1,
// 2, 3 when they are spread over three arrays. Nothing is added unless the code is "0" and rows is
// an array inside an object. A row that fails to load has already been added: of 1, 2 and 3, where
// the second holds "many" as card_count, 1 and 2 remain and 3 is never reached.
INSTANTIATE_TEST_SUITE_P(
    Replies, BS2APIUserList,
    ::testing::Values(
        TListCase{"Rows",
                  R"({"UserCollection":{"total":"2","rows":[{"user_id":"1","photo":"x"},{"user_id":"2"}]},)"
                  R"("Response":{"code":"0"}})",
                  {"1", "2"},
                  ""},
        TListCase{"EveryCollectionAndRowsMember",
                  R"({"UserCollection":{"rows":[{"user_id":"1"}],"rows":[{"user_id":"2"}]},)"
                  R"("UserCollection":{"rows":[{"user_id":"3"}]},"Response":{"code":"0"}})",
                  {"1", "2", "3"},
                  ""},
        TListCase{"NotOk", R"({"UserCollection":{"rows":[{"user_id":"1"}]},"Response":{"code":"5"}})", {}, ""},
        TListCase{"RowsIsText", R"({"UserCollection":{"rows":""},"Response":{"code":"0"}})", {}, ""},
        TListCase{"RowsIsNull", R"({"UserCollection":{"rows":null},"Response":{"code":"0"}})", {}, ""},
        TListCase{"RowsIsObject", R"({"UserCollection":{"rows":{"user_id":"1"}},"Response":{"code":"0"}})", {}, ""},
        TListCase{
            "CollectionIsArray", R"({"UserCollection":[{"rows":[{"user_id":"1"}]}],"Response":{"code":"0"}})", {}, ""},
        TListCase{"RowFailsToLoad",
                  R"({"Response":{"code":"0"},"UserCollection":{"rows":[{"user_id":"1"},)"
                  R"({"user_id":"2","card_count":"many"},{"user_id":"3"}]}})",
                  {"1", "2"},
                  "'many' is not a valid integer value"},
        TListCase{"NotJson", "<rows/>", {}, NoObject},
        TListCase{"JsonArray", R"([{"UserCollection":{"rows":[{"user_id":"1"}]}}])", {}, NoObject},
        TListCase{"Truncated", R"({"UserCollection":{"rows":[{"user_id":"1"})", {}, NoObject}),
    [](const auto& c) { return c.param.Name; });

TEST_F(BS2APIUsers, TwoListingsIntoOneHolderKeepBoth)
{
    TUsers usrs;
    TResponse response;
    for (int i = 0; i < 2; ++i) {
        Sim().ScriptReply("GET", "/api/users",
                          Reply(200, R"({"UserCollection":{"rows":[{"user_id":"7"}]},"Response":{"code":"0"}})"));
        API.getUsersList(response, usrs, 1);
    }
    // The same id in both replies gives two entries; nothing is merged. ASSERT stops the test
    // before an index that might not exist.
    ASSERT_EQ(usrs.user.size(), 2u);
    EXPECT_EQ(usrs.user[1]->UserId(), "7");
}

// Every operation ends with the same error for a reply that holds no JSON object; none reads from it.
TEST_F(BS2APIUsers, MalformedRepliesRaiseTheSameError)
{
    TResponse response;
    TUser usr;
    const struct
    {
        const char* Method;
        const char* Path;
        std::function<void()> Operation;
        // Follows the common message; in this table only the update by flags appends the body it
        // tried to send, in square brackets.
        std::string Suffix;
    } operations[] = {
        {"GET", "/api/users/42", [&] { API.getUser(response, usr, "42"); }, ""},
        {"POST", "/api/v2/users/search", [&] { API.getUsers(response, "x"); }, ""},
        {"GET", "/api/users", [&] { API.getUsers(response, 1); }, ""},
        {"POST", "/api/users", [&] { API.addUser(response, usr); }, ""},
        {"DELETE", "/api/users", [&] { API.delUser(response, "42"); }, ""},
        {"PUT", "/api/users/42", [&] { API.putUser(response, "42", "name", "x"); }, ""},
        {"PUT", "/api/users/42", [&] { API.putUser(response, "42", "{}"); }, ""},
        {"PUT", "/api/users/42", [&] { API.putUser(response, usr, false, false, false, false, false, false); },
         R"([{"User": {}}])"},
    };
    // The lambdas hold usr by reference, so values set after the table still reach the calls.
    // addUser writes the group id as a bare number, so the record needs one.
    usr.SetUserId("42");
    usr.UserGroup.SetId("1");
    // Eight operations with five bodies each give forty calls. [1] and "text" are valid JSON but
    // no objects, and the cut-off body would name user 9 if anything were read from it.
    for (const auto& op : operations)
        for (const char* body : {"", "not json", "[1]", R"({"User":{"user_id":"9")", "\"text\""}) {
            Sim().ScriptReply(op.Method, op.Path, Reply(200, body));
            // Set to true so that a call that left the field alone would be noticed.
            response.ok = true;
            try {
                op.Operation();
                ADD_FAILURE() << op.Method << " " << op.Path << " took " << body;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), NoObject + op.Suffix) << op.Method << " " << op.Path << " " << body;
            }
            EXPECT_FALSE(response.ok);
            EXPECT_EQ(usr.UserId(), "42");
        }
}

TEST_F(BS2APIUsers, FlagUpdateErrorsCarryTheBody)
{
    auto usr = SampleUser();
    TResponse response;
    Sim().ScriptReply("PUT", "/api/users/42", Reply(500, "{}"));
    try {
        API.putUser(response, *usr, false, false, true, true, false, false, false);
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), R"(HTTPProtocolError:500[{"User": {"phone":"+34 600","user_group_id":{"id":3}}}])");
    }

    TSimReply drop;
    drop.Drop = true;
    // libcurl sends a request again once when a reused connection closes without an answer.
    Sim().ScriptReply("PUT", "/api/users/42", drop);
    Sim().ScriptReply("PUT", "/api/users/42", drop);
    try {
        API.putUser(response, *usr, false, false, true, false, false, false, false);
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        const std::string body = R"([{"User": {"phone":"+34 600"}}])";
        // The transfer's own text is not fixed, so only the end is compared. The length check
        // keeps the subtraction below from wrapping around and demands some text before the body.
        ASSERT_GT(message.size(), body.size());
        EXPECT_EQ(message.substr(message.size() - body.size()), body);
    }

    // A group id that is no number never reaches the body; the error shows how far the body got.
    Sim().ClearRequests();
    // Written as it stands, this would close the group object and add a member of its own. The
    // update has already written the name when it meets the group, so the error shows a body that
    // ends in the comma after the name, and nothing is sent.
    usr->UserGroup.SetId("3}, \"disabled\":\"true\"");
    try {
        API.putUser(response, *usr, true, false, false, true, false, false, false);
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     R"('3}, "disabled":"true"' is not a valid integer value[{"User": {"name":"J R  Smith",])");
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

// What the ticket service does with each qualifying frame: read the user, then write the day of the ticket.
TEST_F(BS2APIUsers, CallbackReadsAndUpdatesTheUserOnTheSameInstance)
{
    Sim().AddUser(R"({"user_id":"5053064","name":"Worker","start_datetime":"2001-01-01T00:00:00.00Z"})");
    std::atomic<int> handled{0};
    std::atomic<bool> failed{false};
    // The handler calls back into the client that delivers the event, so delivery must not hold
    // anything that would block those calls, or the handler would never finish.
    API.EventsActivate(false, Server().Host(), Server().Port(), [&](const TJsonValue* jv) {
        try {
            TResponse response;
            TUser usr;
            API.getUser(response, usr, jv->FindValue("Event.user_id.user_id")->ValueText());
            API.putUser(response, usr.UserId(), "start_datetime", DateTimeToRequestText(At(2024, 5, 1)));
            failed = failed || !response.ok || usr.Name() != "Worker";
        } catch (const std::exception&) {
            // The error is turned into a flag inside the handler, so that the test can report it
            // and the count below is still raised.
            failed = true;
        }
        // Raised last, so when the test sees it, failed already has its value for this event.
        ++handled;
    });
    // An event pushed before the stream is open would reach nobody; PushEvent is expected to
    // report one receiver.
    ASSERT_TRUE(Sim().WaitForOpenStreams(1, Deadline));
    TSimEvent event;
    event.UserId = "5053064";
    ASSERT_EQ(Sim().PushEvent(event), 1u);
    ASSERT_TRUE(Sim().WaitForRequest("PUT", "/api/users/5053064", Deadline));
    // The arrival of the PUT does not mean that the handler has finished, as the reply still has
    // to be read.
    WaitFor([&] { return handled != 0; }, Deadline);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(failed);
    TUser stored;
    stored.Load(*TJsonValue::Parse(*Sim().User("5053064")), false);
    EXPECT_EQ(DateTimeToRequestText(stored.StartDatetime()), "2024-05-01T00:00:00.000Z");
    // Called while handled and failed still exist, since the handler refers to both.
    API.EventsDeactivate();
}

} // namespace
