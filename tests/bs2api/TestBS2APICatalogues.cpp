// The group, door, event-search and catalogue operations against the simulator's own data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "tests/bs2api/BS2APITest.h"
#include "tests/support/ErrorOf.h"

namespace {

class BS2APICatalogues : public TBS2APISignedIn
{
protected:
    // Reused by the operations of a test, so a value left by one call is still there when the next
    // one begins.
    TResponse Response;
};

TEST_F(BS2APICatalogues, GroupsCreatedUnderAParentListWithTheirDepth)
{
    // The quotes in the name must survive the way into the request body and back out of the reply.
    // The new group gets id 2, because "All Users" already has id 1, and so serves as parent "2"
    // in the next call.
    API.addUserGroups(Response, "Staff \"A\"", "1");
    EXPECT_TRUE(Response.ok);
    API.addUserGroups(Response, "Night", "2");
    EXPECT_TRUE(Response.ok);
    // No group has id 99, so the request is refused with code 301 and nothing is added: the list
    // below has three groups, not four.
    API.addUserGroups(Response, "Orphan", "99");
    EXPECT_FALSE(Response.ok);
    EXPECT_EQ(Response.code, "301");

    T2UserGroups groups;
    API.BS2_getUserGroups(Response, groups);
    ASSERT_EQ(groups.userGroup.size(), 3u);
    std::vector<std::string> shown;
    for (const auto& g : groups.userGroup)
        shown.push_back(g->Id() + "|" + g->Name() + "|" + std::to_string(g->Depth()) + "|" + g->ParentId());
    // Depth follows from the parent: 0 for the root, 1 for "Staff" under it and 2 for "Night"
    // under that. The root names no other parent, so its own id stands there.
    EXPECT_EQ(shown, (std::vector<std::string>{"1|All Users|0|1", "2|Staff \"A\"|1|1", "3|Night|2|2"}));
    EXPECT_EQ(groups.FindId("Night"), "3");

    TUserGroups found;
    API.getUserGroups(Response, found);
    EXPECT_TRUE(Response.ok);
    EXPECT_EQ(found.FindId("Staff \"A\""), "2");
}

// Rows are read before the outcome: a row that fails leaves the rows before it, itself included, and the
// outcome unread.
TEST_F(BS2APICatalogues, ARowThatFailsKeepsWhatCameBefore)
{
    // The simulator already holds "All Users", which makes this bad row the second group, like the
    // bad rows of the other collections. The row "After" would raise the count to 3 if reading
    // went on.
    Sim().AddRow(TSimCollection::UserGroups, R"({"id":"2","name":"Bad","depth":"x"})");
    Sim().AddRow(TSimCollection::UserGroups, R"({"id":"3","name":"After","depth":"1"})");
    Sim().AddRow(TSimCollection::WiegandFormats, R"({"id":"1","length":"26"})");
    Sim().AddRow(TSimCollection::WiegandFormats, R"({"id":"2","length":"long"})");
    Sim().AddRow(TSimCollection::Devices, R"({"id":"1"})");
    Sim().AddRow(TSimCollection::Devices, R"({"id":"2","status":"on"})");
    Sim().AddRow(TSimCollection::EventLog, R"({"id":"1"})");
    Sim().AddRow(TSimCollection::EventLog, R"({"id":"2","tna_key":"?"})");
    T2UserGroups groups;
    TWiegandFormats formats;
    TDevices devices;
    TObjectList<TMarcatge> events;
    // The code tells the order of reading: groups and formats fail before the outcome is read and
    // keep "before", while devices and events have read "0" by the time a row fails.
    const struct
    {
        std::function<void()> Operation;
        std::function<std::size_t()> Records;
        std::string Error;
        std::string Code; // "before" when the outcome was not read
    } cases[] = {
        {[&] { API.BS2_getUserGroups(Response, groups); }, [&] { return groups.userGroup.size(); },
         "'x' is not a valid integer value", "before"},
        {[&] { API.getWiegandFormats(Response, formats); }, [&] { return formats.wiegandFormat.size(); },
         "'long' is not a valid integer value", "before"},
        {[&] { API.getDevicesList(Response, devices); }, [&] { return devices.device.size(); },
         "'on' is not a valid integer value", "0"},
        {[&] { API.getEvents(Response, events, "", "1", "4867"); }, [&] { return events.size(); },
         "'?' is not a valid integer value", "0"},
    };
    for (const auto& c : cases) {
        // Clears what the case before left, so that a code of "0" can only come from this call.
        Response = {};
        Response.code = "before";
        EXPECT_EQ(ErrorOf(c.Operation), c.Error);
        // The good row and the failing one, which is appended to the holder before it is loaded.
        EXPECT_EQ(c.Records(), 2u) << c.Error;
        EXPECT_EQ(Response.code, c.Code) << c.Error;
    }
}

TEST_F(BS2APICatalogues, DoorsAreListedAndOpened)
{
    Sim().AddRow(TSimCollection::Doors, R"({"id":"1","name":"Main entrance","door_group_id":{"id":"1"}})");
    // The id is a JSON number here and is still listed as the text "2"; the row after it has no id
    // and is listed all the same.
    Sim().AddRow(TSimCollection::Doors, R"({"id":2})");
    Sim().AddRow(TSimCollection::Doors, R"({"name":"No id"})");
    TObjectList<TIdName> doors;
    API.DoorList(Response, doors);
    EXPECT_TRUE(Response.ok);
    std::vector<std::string> shown;
    for (const auto& d : doors)
        shown.push_back(d->Id() + "|" + d->Name() + "|" + std::to_string(d->ParentId()));
    // The parent id is 0 for the first door too, although its row has a "door_group_id": the door
    // list does not take it over.
    EXPECT_EQ(shown, (std::vector<std::string>{"1|Main entrance|0", "2||0", "|No id|0"}));

    API.DoorOpen(Response, 2);
    EXPECT_TRUE(Response.ok);
    // A refusal answered with 400 is an outcome, not an error.
    API.DoorOpen(Response, 9);
    // The call returned instead of throwing, so the refusal shows only in ok, code and message; a
    // caller has to look at ok.
    EXPECT_FALSE(Response.ok);
    EXPECT_EQ(Response.code, "1003");
    EXPECT_EQ(Response.message, "Door not found");
}

TEST_F(BS2APICatalogues, EventsOfTheLogAreAppendedInOrder)
{
    Sim().AddRow(TSimCollection::EventLog,
                 R"({"id":"10","datetime":"2024-05-01T10:00:00.00Z","device_id":{"id":"7","name":"Gate"},)"
                 R"("user_id":{"user_id":"42","name":"Ann"},"event_type_id":{"code":"4867"},"tna_key":"1"})");
    Sim().AddRow(TSimCollection::EventLog, R"({"id":"11","hint":"00000000000000010001"})");
    TObjectList<TMarcatge> events;
    // An event that is there before the call, to show that getEvents appends and does not clear
    // the list.
    events.push_back(std::make_unique<TMarcatge>());
    API.getEvents(Response, events, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", "7", "4867", false);
    EXPECT_TRUE(Response.ok);
    ASSERT_EQ(events.size(), 3u);
    // The event put in beforehand is still first and has the default id 0.
    EXPECT_EQ(events[0]->Id(), 0);
    EXPECT_EQ(events[1]->Id(), 10);
    EXPECT_EQ(events[1]->Device.Name(), "Gate");
    EXPECT_EQ(events[1]->User.Id(), "42");
    // The row has code 4867 inside "event_type_id", but loading an event does not fill this
    // member, so it stays 0.
    EXPECT_EQ(events[1]->EventType.Code(), 0);
    // The hint is kept as text; read as a number it would lose its leading zeros.
    EXPECT_EQ(events[2]->Hint(), "00000000000000010001");
}

TEST_F(BS2APICatalogues, DevicesAndWiegandFormatsComeFromTheirCollections)
{
    Sim().AddRow(TSimCollection::Devices,
                 R"({"id":"542341360","name":"BioStation 2","status":"1","device_group_id":{"id":"1","name":"All"},)"
                 R"("device_type_id":{"id":"10","name":"BioStation 2"}})");
    Sim().AddRow(TSimCollection::WiegandFormats, R"({"id":"0","name":"26 bit SIA Standard-H10301","length":"26"})");
    TDevices devices;
    // No part of the reply: getDevicesList fills the device list and leaves total as it finds it,
    // which the check for 5 below shows.
    devices.total = 5;
    API.getDevicesList(Response, devices);
    EXPECT_TRUE(Response.ok);
    ASSERT_EQ(devices.device.size(), 1u);
    // Comes from the nested "device_type_id" object, not from the device's own name, which happens
    // to be the same text.
    EXPECT_EQ(devices.device[0]->DeviceType.Name(), "BioStation 2");
    EXPECT_EQ(devices.total, 5);
    TWiegandFormats formats;
    API.getWiegandFormats(Response, formats);
    EXPECT_TRUE(Response.ok);
    ASSERT_EQ(formats.wiegandFormat.size(), 1u);
    EXPECT_EQ(formats.wiegandFormat[0]->Length(), 26);
}

TEST_F(BS2APICatalogues, EventTypesAreKeptByTheFirstFilterTheirNameHolds)
{
    // The names differ in case, are missing, empty or a number, and the last row has a code that
    // cannot be read, so it fails only if a filter lets it through.
    for (const char* row :
         {R"({"code":"1","name":"VERIFY_SUCCESS","alterable":"true"})", R"({"code":"2","name":"verify_fail"})",
          R"({"code":"3","name":"IDENTIFY_SUCCESS_VERIFY"})", R"({"code":"4"})", R"({"code":"5","name":""})",
          R"({"code":"6","name":4867})", R"({"code":"x","name":"VERIFY_BROKEN"})"})
        Sim().AddRow(TSimCollection::EventTypes, row);
    // Filters match a part of the name, and case matters: "verify" finds only code 2. Code 1 holds
    // both "SUCCESS" and "VERIFY" but is listed once. "86" finds 4867, so a number is searched by
    // its text. An empty filter text matches nothing, not everything.
    const struct
    {
        std::vector<std::string> Filter;
        std::string Codes;
        std::string Error;
    } cases[] = {
        {{"VERIFY"}, "1,3", "'x' is not a valid integer value"},
        {{"SUCCESS", "VERIFY"}, "1,3", "'x' is not a valid integer value"},
        {{"verify"}, "2", "no error"},
        {{"86"}, "6", "no error"},
        {{"", "IDENTIFY"}, "3", "no error"},
        {{""}, "", "no error"},
        {{}, "", "no error"},
    };
    for (const auto& c : cases) {
        TEventTypes types;
        EXPECT_EQ(ErrorOf([&] { API.getEventTypesList(Response, types, c.Filter); }), c.Error);
        std::string codes;
        for (const auto& t : types.eventTypes)
            codes += (codes.empty() ? "" : ",") + std::to_string(t->Code());
        // The failing row was appended before it was loaded; its code stays 0.
        EXPECT_EQ(codes, c.Error == "no error" ? c.Codes : c.Codes + ",0") << c.Codes;
        // True even where a row failed, since the outcome is read before the rows.
        EXPECT_TRUE(Response.ok);
    }
}

} // namespace
