// What the group, card, door, event-search and catalogue operations send, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "tests/bs2api/BS2APITest.h"

namespace {

// The object holds a code of "0" and no data, so the operations that load lists find nothing to
// load.
constexpr const char* Success = R"({"Response":{"code":"0","message":"Success"}})";

// Within one test the cases share these holders without a reset, so a table entry can check only
// what was sent, not what was loaded.
class BS2APIRequests : public TBS2APISignedIn
{
protected:
    /// Runs `operation` against a server that answers every path with Success; the one request it sent.
    std::string SendOf(const std::function<void()>& operation)
    {
        // Requests recorded earlier, by the sign-in or by the previous case, would otherwise be
        // mixed with the one the operation is about to send.
        Sim().ClearRequests();
        // Both methods are scripted for each path, so a table entry need not say which it uses.
        // Replies left over from one case cannot disturb the next, because all of them are the
        // same.
        for (const char* method : {"GET", "POST"})
            for (const char* path : {"/api/v2/user_groups/search", "/api/user_groups", "/api/cards", "/api/doors/open",
                                     "/api/v2/doors/search", "/api/events/search", "/api/devices", "/api/event_types",
                                     "/api/cards/wiegand_formats"})
                Sim().ScriptReply(method, path, Reply(200, Success));
        operation();
        const TSimRequest sent = Sent();
        // A missing header is compared as an empty text; at(0) throws, and so fails the test, when
        // no session is open.
        EXPECT_EQ(sent.Header("bs-session-id").value_or(""), Sim().Sessions().at(0));
        // The content type has to be there exactly when there is a body, so a GET without a body
        // fails if it names one.
        EXPECT_EQ(sent.Header("Content-Type").has_value(), !sent.Body.empty());
        return Line(sent);
    }

    TResponse Response;
    TUserGroups Groups;
    T2UserGroups Groups2;
    TObjectList<TIdName> Doors;
    TObjectList<TMarcatge> Events;
    TDevices Devices;
    TEventTypes Types;
    TWiegandFormats Formats;
    TCard Card;
};

TEST_F(BS2APIRequests, AreSentAsTheServerExpectsThem)
{
    TResponse& r = Response;
    int total = 0;
    // Request holds method, target and body joined by blanks, so a request without a body ends in
    // a blank. Texts must arrive escaped, while group ids, door ids and event codes stand as bare
    // numbers: "-12" becomes {"id":-12}. getCard asks for the first 200 cards and does not send
    // the id "12". The getEvents form with one date leaves out the datetime condition when that
    // date is empty; the form with two dates writes it even for empty texts, as ["",""], and adds
    // the sort order.
    const struct
    {
        std::function<void()> Operation;
        std::string Request;
    } cases[] = {
        {[&] { API.getUserGroups(r, Groups); }, "POST /api/v2/user_groups/search {}"},
        {[&] { API.BS2_getUserGroups(r, Groups2); }, "GET /api/user_groups "},
        {[&] { API.addUserGroups(r, "R&D \"East\"\\\n", "-12"); },
         R"(POST /api/user_groups {"UserGroup": {"parent_id":{"id":-12},"name":"R&D \"East\"\\\n"}})"},
        {[&] { API.getCards(r, total, 400, 200); }, "GET /api/cards?offset=400&limit=200 "},
        {[&] { API.getCards(r, total, -1, -5); }, "GET /api/cards?offset=-1&limit=-5 "},
        {[&] { API.getCard(r, Card, "12"); }, "GET /api/cards?offset=0&limit=200 "},
        {[&] { API.postCard(r, 0, 255, "00\"12", "wf\\1"); },
         R"(POST /api/cards {"CardCollection": {"rows": [{"card_type": {"id":"0","type":"255"},"card_id":"00\"12",)"
         R"("display_card_id":"00\"12","idDel":false,"wiegand_format_id": {"id":"wf\\1"}}]}})"},
        {[&] { API.DoorList(r); },
         R"(POST /api/v2/doors/search {"limit": 1000,"search_text": "","door_group_id": "1","order_by": "name:false"})"},
        {[&] { API.DoorList(r, Doors); },
         R"(POST /api/v2/doors/search {"limit": 1000,"search_text": "","door_group_id": "1","order_by": "name:false"})"},
        {[&] { API.DoorOpen(r, 0); }, R"(POST /api/doors/open {"DoorCollection": {"total": 1,"rows": [{"id":0}]}})"},
        {[&] { API.DoorOpen(r, -7); }, R"(POST /api/doors/open {"DoorCollection": {"total": 1,"rows": [{"id":-7}]}})"},
        {[&] { API.getEvents(r, Events, "", "542341360", "4867,4102"); },
         R"(POST /api/events/search {"Query":{"limit":3000,"conditions":[{"column": "device_id","operator":0,)"
         R"("values":["542341360"]},{"column":"event_type_id","operator":2,"values":[4867,4102]}]}})"},
        {[&] { API.getEvents(r, Events, "2024-05-01T10:00:00.00Z", "dev\"1", "4867"); },
         R"(POST /api/events/search {"Query":{"limit":3000,"conditions":[{"column": "datetime","operator": 5,)"
         R"("values": ["2024-05-01T10:00:00.00Z"]},{"column": "device_id","operator":0,"values":["dev\"1"]},)"
         R"({"column":"event_type_id","operator":2,"values":[4867]}]}})"},
        {[&] { API.getEvents(r, Events, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", "7", "1", true); },
         R"(POST /api/events/search {"Query":{"limit":3000,"conditions":[{"column":"datetime","operator":3,)"
         R"("values":["2024-05-01T00:00:00Z","2024-05-02T00:00:00Z"]},{"column": "device_id","operator":0,)"
         R"("values":["7"]},{"column":"event_type_id","operator":2,"values":[1]}],)"
         R"("orders":[{"column":"datetime","descending":true}]}})"},
        {[&] { API.getEvents(r, Events, "", "", "7", "1", false); },
         R"(POST /api/events/search {"Query":{"limit":3000,"conditions":[{"column":"datetime","operator":3,)"
         R"("values":["",""]},{"column": "device_id","operator":0,"values":["7"]},)"
         R"({"column":"event_type_id","operator":2,"values":[1]}],"orders":[{"column":"datetime","descending":false}]}})"},
        // Blanks around the codes are allowed and left out; codes are written as plain decimal numbers.
        {[&] { API.getEvents(r, Events, "", "7", " 4867 ,\t+4102,007,-1 "); },
         R"(POST /api/events/search {"Query":{"limit":3000,"conditions":[{"column": "device_id","operator":0,)"
         R"("values":["7"]},{"column":"event_type_id","operator":2,"values":[4867,4102,7,-1]}]}})"},
        // No codes at all asks for an empty list.
        {[&] { API.getEvents(r, Events, "", "7", " "); },
         R"(POST /api/events/search {"Query":{"limit":3000,"conditions":[{"column": "device_id","operator":0,)"
         R"("values":["7"]},{"column":"event_type_id","operator":2,"values":[]}]}})"},
        {[&] { API.getDevices(r); }, "GET /api/devices "},
        {[&] { API.getDevicesList(r, Devices); }, "GET /api/devices "},
        {[&] { API.getEventTypes(r); }, "GET /api/event_types "},
        {[&] { API.getEventTypesList(r, Types, {}); }, "GET /api/event_types "},
        {[&] { API.getWiegandFormats(r, Formats); }, "GET /api/cards/wiegand_formats "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SendOf(c.Operation), c.Request);
}

// Values that stand unquoted in a body must be numbers; anything else is refused before a request is made.
TEST_F(BS2APIRequests, RefuseValuesThatCouldBreakOutOfTheBody)
{
    // addUserGroups quotes the offending id alone, whereas getEvents quotes the whole list, even
    // if just the empty middle entry of "1,,2" is at fault. A leading blank is refused for a group
    // id, although blanks around event codes are accepted.
    const struct
    {
        std::function<void()> Operation;
        std::string Message;
    } cases[] = {
        {[&] { API.addUserGroups(Response, "G", R"(1},"name":"x"})"); },
         R"('1},"name":"x"}' is not a valid integer value)"},
        {[&] { API.addUserGroups(Response, "G", ""); }, "'' is not a valid integer value"},
        {[&] { API.addUserGroups(Response, "G", " 1"); }, "' 1' is not a valid integer value"},
        {[&] { API.getEvents(Response, Events, "", "7", "4867]}],\"x\":[{"); },
         "Invalid event type list '4867]}],\"x\":[{': expected event type codes (integers) separated by commas"},
        {[&] { API.getEvents(Response, Events, "", "", "7", "1,,2", true); },
         "Invalid event type list '1,,2': expected event type codes (integers) separated by commas"},
    };
    for (const auto& c : cases) {
        Sim().ClearRequests();
        // A marker that must survive the call: the refusal has to come before the response is
        // touched.
        Response.code = "before";
        try {
            c.Operation();
            ADD_FAILURE() << "accepted: " << c.Message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.Message);
        }
        // This also catches an operation that raises the right error but has already sent
        // something.
        EXPECT_TRUE(Sim().Requests().empty()) << c.Message;
        EXPECT_EQ(Response.code, "before");
    }
    // The texts break the list in different ways: a wrong separator, a blank inside a code,
    // hexadecimal notation, a fraction, a letter or an empty entry beside a comma. 2147483648 is
    // one more than the largest signed 32-bit value. A trailing comma is refused, whereas a list
    // that is blank throughout counts as empty and is accepted.
    for (const char* codes : {"1;2", "1 2", "0x10", "2147483648", "1,", ",", "1.5", "a", "4867,"}) {
        try {
            API.getEvents(Response, Events, "", "7", codes);
            ADD_FAILURE() << "accepted " << codes;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Invalid event type list '" + std::string(codes) +
                                    "': expected event type codes (integers) separated by commas");
        }
    }
    // The records were last cleared in the final round of the loop above, so this covers all nine
    // refused lists at once.
    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_TRUE(Events.empty());
}

} // namespace
