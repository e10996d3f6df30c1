// Every operation that reads the rows of a reply collection, against the same reply shapes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "tests/bs2api/BS2APITest.h"

namespace {

// Expected of the "NotJson" shape, whose body is markup sent with status 200.
constexpr const char* NoObject = "BioStar 2 reply holds no JSON object (HTTP status 200)";

/// One reply, with "C" standing for the operation's collection member.
struct TShape
{
    const char* Name;
    int Status;
    std::string Body;
    // Expected ok after both calls; a reply that ends in an error leaves it false, even when its
    // body says code "0", as with "Status500".
    bool Ok;
    std::string Error; // empty: none
};

// The order is fixed: entry i of each listing's Expected belongs to shape i, so a new shape needs
// a new entry at the same place in each list. Id, code and the digit in the name agree in a row,
// so one expected list can serve operations that show the id and those that show the code.
// Statuses 400 and 401 are read as outcomes, while 404 and 500 raise an error.
const TShape Shapes[] = {
    {"Rows", 200,
     R"({"C":{"total":"2","rows":[{"id":"1","code":"1","name":"Name1"},{"id":"2","code":"2","name":"Name2"}]},)"
     R"("Response":{"code":"0"}})",
     true, ""},
    {"NotOk", 200, R"({"C":{"rows":[{"id":"1","code":"1","name":"Name1"}]},"Response":{"code":"7"}})", false, ""},
    {"Status400", 400, R"({"C":{"rows":[{"id":"1","code":"1","name":"Name1"}]},"Response":{"code":"400"}})", false, ""},
    {"Status401", 401, R"({"Response":{"code":"10"},"C":{"rows":[{"id":"1","code":"1","name":"Name1"}]}})", false, ""},
    {"NoCollection", 200, R"({"Response":{"code":"0"}})", true, ""},
    {"RowsNotAnArray", 200,
     R"({"C":{"rows":{"id":"9"},"rows":[{"id":"3","code":"3","name":"Name3"}]},"Response":{"code":"0"}})", true, ""},
    {"RowNotAnObject", 200, R"({"C":{"rows":["x",{"id":"4","code":"4","name":"Name4"}]},"Response":{"code":"0"}})",
     true, ""},
    {"EveryCollection", 200,
     R"({"C":{"rows":[{"id":"5","code":"5","name":"Name5"}]},"C":{"rows":[{"id":"6","code":"6","name":"Name6"}]},)"
     R"("Response":{"code":"0"}})",
     true, ""},
    {"CollectionNotAnObject", 200, R"({"C":[{"rows":[{"id":"1","code":"1","name":"Name1"}]}],"Response":{"code":"0"}})",
     true, ""},
    {"Status500", 500, R"({"C":{"rows":[{"id":"1","code":"1","name":"Name1"}]},"Response":{"code":"0"}})", false,
     "HTTPProtocolError:500"},
    {"Status404", 404, R"({"C":{"rows":[{"id":"1"}]}})", false, "HTTPProtocolError:404"},
    {"NotJson", 200, "<C><rows/></C>", false, NoObject},
};

/// The ids of a holder's records after two calls, and the last error.
struct TOutcome
{
    std::string Ids; // joined by commas
    std::string Error;
};

/// One listing operation: where it asks, where its rows are, and the ids it appends for one call of each
/// shape, in the order of Shapes ("-" for a row without an id).
struct TListing
{
    const char* Name;
    const char* Method;
    const char* Path;
    const char* Collection;
    // Hides the holder type, which differs from one operation to the next, so that all listings
    // fit in one table.
    std::function<TOutcome(TDM_BS2API&, TResponse&)> RunTwice;
    std::vector<std::string> Expected;
};

// GoogleTest finds this by its name and the argument's type and prints the listing's name;
// otherwise it would print the parameter as raw bytes.
void PrintTo(const TListing& listing, std::ostream* os)
{
    *os << listing.Name;
}

// The id function turns a record into text. An empty id becomes "-", so the record still shows and
// the comma before the next one is right: a nameless row and id 4 give "-,4".
template <class T, class Id> std::string Joined(const TObjectList<T>& list, Id id)
{
    std::string text;
    for (const auto& item : list) {
        const std::string one = id(*item);
        text += (text.empty() ? "" : ",") + (one.empty() ? "-" : one);
    }
    return text;
}

// Both calls get the same holder, so the result shows whether the second appends or replaces. List
// turns the filled holder into text.
template <class Holder, class Call, class List> TOutcome RunTwice(Call call, List list)
{
    Holder holder;
    TOutcome outcome;
    for (int i = 0; i < 2; ++i) {
        try {
            call(holder);
        } catch (const std::runtime_error& e) {
            // Caught inside the loop, so a first call that fails does not keep the second from
            // being made; the later error replaces the earlier.
            outcome.Error = e.what();
        }
    }
    outcome.Ids = list(holder);
    return outcome;
}

std::string Replaced(std::string body, const std::string& collection)
{
    // The quotes are part of the pattern, so the <C> tag of the "NotJson" body is left alone. Each
    // of the two members in "EveryCollection" is renamed, and searching on from at + 1 keeps the
    // loop moving even if the new name is "C" itself.
    for (std::size_t at = body.find(R"("C")"); at != std::string::npos; at = body.find(R"("C")", at + 1))
        body.replace(at, 3, "\"" + collection + "\"");
    return body;
}

// The signed-in base is a test fixture already, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BS2APICollections : public TBS2APISignedIn, public ::testing::WithParamInterface<TListing>
{
};

// Two calls with one holder: the second appends after the first, so every row shows twice.
TEST_P(BS2APICollections, AppendTheRowsEachReplyShapeYields)
{
    const TListing& listing = GetParam();
    // Keeps Expected[i] in range below, and stops a listing that was not extended along with
    // Shapes.
    ASSERT_EQ(listing.Expected.size(), std::size(Shapes));
    for (std::size_t i = 0; i < std::size(Shapes); ++i) {
        const TShape& shape = Shapes[i];
        SCOPED_TRACE(shape.Name);
        Sim().ClearRequests();
        // One scripted reply for each of the two calls that RunTwice makes.
        for (int call = 0; call < 2; ++call)
            Sim().ScriptReply(listing.Method, listing.Path,
                              Reply(shape.Status, Replaced(shape.Body, listing.Collection)));
        TResponse response;
        const TOutcome outcome = listing.RunTwice(API, response);
        EXPECT_EQ(outcome.Error, shape.Error);
        // The table holds the ids of one call, doubled here: "-,4" becomes "-,4,-,4". An empty
        // list stays empty, without a lone comma.
        std::string twice = listing.Expected[i];
        if (!twice.empty())
            twice += "," + listing.Expected[i];
        EXPECT_EQ(outcome.Ids, twice);
        EXPECT_EQ(response.ok, shape.Ok);
        // One request per call for each shape: a failed call is not repeated, and no further page
        // is fetched.
        EXPECT_EQ(Sim().Requests().size(), 2u);
    }
}

using A = TDM_BS2API;
// Shapes: Rows, NotOk, 400, 401, NoCollection, RowsNotAnArray, RowNotAnObject, EveryCollection,
// CollectionNotAnObject, 500, 404, NotJson.
const std::vector<std::string> WhateverTheOutcome = {"1,2", "1", "1", "1", "", "3", "-,4", "5,6", "", "", "", ""};
// For operations that read the rows only after a good outcome: entries 2 to 4, for code 7, status
// 400 and status 401, are empty here, while the list above has "1" there.
const std::vector<std::string> WhenOk = {"1,2", "", "", "", "", "3", "-,4", "5,6", "", "", "", ""};

// The listings differ in three ways: whether rows are read when the outcome is bad, whether a
// "rows" that is no array ends the collection, and what becomes of a row that is no object.
INSTANTIATE_TEST_SUITE_P(
    Operations, BS2APICollections,
    ::testing::Values(
        TListing{"GroupSearch", "POST", "/api/v2/user_groups/search", "UserGroupCollection",
                 [](A& a, TResponse& r) {
                     // The first lambda makes the call on the holder it is given, and the second
                     // picks the holder's list; response is shared, so it ends up with the second
                     // call's outcome.
                     return RunTwice<TUserGroups>([&](TUserGroups& h) { a.getUserGroups(r, h); },
                                                  [](const TUserGroups& h) {
                                                      return Joined(h.userGroup,
                                                                    [](const TIdName& g) { return g.Id(); });
                                                  });
                 },
                 WhateverTheOutcome},
        TListing{"GroupList", "GET", "/api/user_groups", "UserGroupCollection",
                 [](A& a, TResponse& r) {
                     // Reads the same collection name as the search above, but from another path
                     // and into records of another type.
                     return RunTwice<T2UserGroups>([&](T2UserGroups& h) { a.BS2_getUserGroups(r, h); },
                                                   [](const T2UserGroups& h) {
                                                       return Joined(h.userGroup,
                                                                     [](const T2UserGroup& g) { return g.Id(); });
                                                   });
                 },
                 WhateverTheOutcome},
        TListing{"WiegandFormats", "GET", "/api/cards/wiegand_formats", "WiegandFormatCollection",
                 [](A& a, TResponse& r) {
                     // A string among the rows still makes a format with an empty id, hence the
                     // "-" in the expected list.
                     return RunTwice<TWiegandFormats>([&](TWiegandFormats& h) { a.getWiegandFormats(r, h); },
                                                      [](const TWiegandFormats& h) {
                                                          return Joined(h.wiegandFormat,
                                                                        [](const TWiegandFormat& f) { return f.Id(); });
                                                      });
                 },
                 WhateverTheOutcome},
        // A "rows" that is no array ends the door collection; rows that are no objects are passed over.
        TListing{"Doors",
                 "POST",
                 "/api/v2/doors/search",
                 "DoorCollection",
                 [](A& a, TResponse& r) {
                     // The plain list is itself the holder here, so it goes to Joined directly.
                     return RunTwice<TObjectList<TIdName>>([&](TObjectList<TIdName>& h) { a.DoorList(r, h); },
                                                           [](const TObjectList<TIdName>& h) {
                                                               return Joined(h,
                                                                             [](const TIdName& d) { return d.Id(); });
                                                           });
                 },
                 {"1,2", "1", "1", "1", "", "", "4", "5,6", "", "", "", ""}},
        // A row that is no object still makes an event, with id 0.
        TListing{"Events",
                 "POST",
                 "/api/events/search",
                 "EventCollection",
                 [](A& a, TResponse& r) {
                     // With a bad outcome no event is made, as the empty entries 2 to 4 show.
                     return RunTwice<TObjectList<TMarcatge>>(
                         [&](TObjectList<TMarcatge>& h) { a.getEvents(r, h, "", "1", "4867"); },
                         [](const TObjectList<TMarcatge>& h) {
                             // Event ids are numbers, so a row without one shows as "0" and not as
                             // "-".
                             return Joined(h, [](const TMarcatge& e) { return std::to_string(e.Id()); });
                         });
                 },
                 {"1,2", "", "", "", "", "", "0,4", "5,6", "", "", "", ""}},
        TListing{"Devices", "GET", "/api/devices", "DeviceCollection",
                 [](A& a, TResponse& r) {
                     // Takes the same rows as the group lists once the outcome is good, including
                     // a record with an empty id for the row that is no object.
                     return RunTwice<TDevices>(
                         [&](TDevices& h) { a.getDevicesList(r, h); },
                         [](const TDevices& h) { return Joined(h.device, [](const TDevice& d) { return d.Id(); }); });
                 },
                 WhenOk},
        // A row that is no object has no "name", so no filter matches it.
        TListing{"EventTypes",
                 "GET",
                 "/api/event_types",
                 "EventTypeCollection",
                 [](A& a, TResponse& r) {
                     // Each row object that can be read in these shapes has a name with "Name" in
                     // it, so the filter passes them all and drops just the string row: "4"
                     // instead of "-,4".
                     return RunTwice<TEventTypes>([&](TEventTypes& h) { a.getEventTypesList(r, h, {"Name"}); },
                                                  [](const TEventTypes& h) {
                                                      return Joined(h.eventTypes, [](const TEventType& type) {
                                                          // Event types are told apart by code, which is why
                                                          // the shapes give a code beside the id.
                                                          return std::to_string(type.Code());
                                                      });
                                                  });
                 },
                 {"1,2", "", "", "", "", "3", "4", "5,6", "", "", "", ""}}),
    [](const auto& c) { return std::string(c.param.Name); });

} // namespace
