/*
 * Reads user groups through two different endpoints and creates new ones. Both readers look for
 * the same UserGroupCollection and hand its rows to the caller's list from inside
 * CallReadingFirst, so the reply is read before the outcome is judged. Each operation runs under
 * the lock from request to last row.
 */
#include "bs2api/BS2_API.h"

#include "bs2api/Wire.h"
#include "platform/convert/Convert.h"

const TJsonValue* TDM_BS2API::getUserGroups(TResponse& response, TUserGroups& userGroups)
{
    return LockedOperation([&] {
        return CallReadingFirst(
            response, {.Method = THttpMethod::Post, .Path = "v2/user_groups/search", .Body = "{}"},
            [&](const TJsonValue& reply) { AppendLoadedRows(reply, "UserGroupCollection", {}, userGroups.userGroup); });
    });
}

const TJsonValue* TDM_BS2API::BS2_getUserGroups(TResponse& response, T2UserGroups& userGroups)
{
    return LockedOperation([&] {
        return CallReadingFirst(
            response, {.Method = THttpMethod::Get, .Path = "user_groups"},
            [&](const TJsonValue& reply) { AppendLoadedRows(reply, "UserGroupCollection", {}, userGroups.userGroup); });
    });
}

// With parent id "1" and name "Staff" the body is {"UserGroup":
// {"parent_id":{"id":1},"name":"Staff"}}; the name is escaped by JsonBody, the id is not quoted.
const TJsonValue* TDM_BS2API::addUserGroups(TResponse& response, const std::string& t_name,
                                            const std::string& t_parent_id)
{
    return LockedOperation([&] {
        // The parent id stands as a bare JSON number: anything but a decimal integer is refused here, before
        // it could be spliced into the body.
        return Call(response, {.Method = THttpMethod::Post,
                               .Path = "user_groups",
                               .Body = JsonBody(R"({"UserGroup": {"parent_id":{"id":<>},"name":"<>"}})",
                                                {StrToInt(t_parent_id), t_name})});
    });
}
