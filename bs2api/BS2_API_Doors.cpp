#include "bs2api/BS2_API.h"

#include <memory>

#include "bs2api/Wire.h"

const TJsonValue* TDM_BS2API::DoorList(TResponse& response)
{
    return LockedOperation([&] {
        return Call(response,
                    {.Method = THttpMethod::Post,
                     .Path = "v2/doors/search",
                     .Body = R"({"limit": 1000,"search_text": "","door_group_id": "1","order_by": "name:false"})"});
    });
}

const TJsonValue* TDM_BS2API::DoorList(TResponse& response, TObjectList<TIdName>& doors)
{
    // Held across the search and the walk, so no other operation replaces the reply while it is read.
    return LockedOperation([&] {
        const TJsonValue* reply = DoorList(response);
        // The outcome is not looked at: doors are read from whatever the reply holds.
        WalkRows(*reply, "DoorCollection", {.NonArrayRowsEndCollection = true, .SkipNonObjectRows = true},
                 [&](const TJsonValue& row) {
                     auto door = std::make_unique<TIdName>();
                     door->Load(row);
                     doors.push_back(std::move(door));
                     return true;
                 });
        return reply;
    });
}

const TJsonValue* TDM_BS2API::DoorOpen(TResponse& response, int door_id)
{
    return LockedOperation([&] {
        return Call(response, {.Method = THttpMethod::Post,
                               .Path = "doors/open",
                               .Body = JsonBody(R"({"DoorCollection": {"total": 1,"rows": [{"id":<>}]}})", {door_id})});
    });
}
