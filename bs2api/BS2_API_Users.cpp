/*
 * Searches, reads, creates, changes and deletes users over the REST interface. The list readers
 * run a plain search and load its rows into the caller's object, while the writers build a JSON
 * body from a TUser or from loose values. Before a TUser is sent, its dates are bounded and the
 * dots in its name replaced, in the caller's own object. Operations nest, since the list readers
 * call other locked methods, so the lock must allow the same thread to take it again.
 */
#include "bs2api/BS2_API.h"

#include <algorithm>
#include <stdexcept>

#include "bs2api/BS2_API_CustomTypes.h"
#include "bs2api/Wire.h"
#include "platform/convert/Convert.h"
#include "platform/datetime/DateTime.h"

namespace {

// The search text sits in a quoted slot, so JsonBody escapes it and a quotation mark in it cannot
// end the string early.
std::string SearchBody(const std::string& search_text)
{
    return JsonBody(R"({"limit": 0,"search_text": "<>","user_group_id": "1","order_by": "name:false"})", {search_text});
}

std::string GroupPath(int group_id)
{
    return "users?limit=0&group_id=" + std::to_string(group_id);
}

// The group id goes into the body as a bare JSON number; only a decimal integer may stand there.
int GroupNumber(const std::string& id)
{
    return StrToInt(id);
}

// The server keeps validity dates between 2001 and 2030; the record is moved into that range before sending.
void BoundDates(TUser& usr, bool upperBound)
{
    // Only the year is compared, so dates within 2001 and 2030 pass untouched. With upperBound a
    // start in 2035 becomes 31 December 2030; without it that date stays as it is.
    if (usr.StartDatetime().Year() < 2001)
        usr.SetStartDatetime(TDateTime::Encode(2001, 1, 1));
    else if (upperBound && usr.StartDatetime().Year() > 2030)
        usr.SetStartDatetime(TDateTime::Encode(2030, 12, 31));
    // The expiry is moved to 23:59 rather than midnight, so the boundary day itself still counts
    // as valid.
    if (usr.ExpiryDatetime().Year() < 2001)
        usr.SetExpiryDatetime(TDateTime::Encode(2001, 1, 1, 23, 59));
    else if (upperBound && usr.ExpiryDatetime().Year() > 2030)
        usr.SetExpiryDatetime(TDateTime::Encode(2030, 12, 31, 23, 59));
}

// Replaces one for one, with no trimming or merging: "a.b." becomes "a b " with a blank at the
// end.
void DotsToBlanks(TUser& usr)
{
    std::string name = usr.Name();
    std::replace(name.begin(), name.end(), '.', ' ');
    usr.SetName(std::move(name));
}

void AppendUserRows(const TJsonValue& reply, TUsers& usrs)
{
    // Rows of a list are loaded with false as the second argument, whereas getUser passes true for
    // a single record; keep the two apart.
    AppendRows(reply, "UserCollection", {}, usrs.user, [](TUser& usr, const TJsonValue& row) { usr.Load(row, false); });
}

} // namespace

const TJsonValue* TDM_BS2API::getUsers(TResponse& response, const std::string& search_text)
{
    return LockedOperation([&] {
        return Call(response,
                    {.Method = THttpMethod::Post, .Path = "v2/users/search", .Body = SearchBody(search_text)});
    });
}

const TJsonValue* TDM_BS2API::getUsers(TResponse& response, int group_id)
{
    return LockedOperation([&] { return Call(response, {.Method = THttpMethod::Get, .Path = GroupPath(group_id)}); });
}

const TJsonValue* TDM_BS2API::getUsersList(TResponse& response, TUsers& usrs, const std::string& search_text)
{
    // The lock spans both the request and the loading, because the reply read here could otherwise
    // be replaced by another operation in between.
    return LockedOperation([&] {
        const TJsonValue* reply = getUsers(response, search_text);
        // A failed search leaves usrs untouched; the caller still gets the reply.
        if (response.ok)
            AppendUserRows(*reply, usrs);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::getUsersList(TResponse& response, TUsers& usrs, int group_id)
{
    return LockedOperation([&] {
        const TJsonValue* reply = getUsers(response, group_id);
        if (response.ok)
            AppendUserRows(*reply, usrs);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::getUser(TResponse& response, TUser& usr, const std::string& t_user_id)
{
    return LockedOperation([&] {
        // Loaded before the outcome is read, whatever it is.
        return CallReadingFirst(response,
                                {.Method = THttpMethod::Get, .Path = "users/" + THttpRequest::Encode(t_user_id)},
                                [&](const TJsonValue& reply) {
                                    // If the reply has no "User" member, usr keeps its former
                                    // contents, so an unchanged record is no proof of success.
                                    for (const auto& member : reply.Members())
                                        if (member.Name == "User")
                                            usr.Load(*member.Value, true);
                                });
    });
}

// The bounded dates and the changed name stay in usr even if the request fails. The e-mail address
// is not part of this body; putUser can send it afterwards.
const TJsonValue* TDM_BS2API::addUser(TResponse& response, TUser& usr)
{
    return LockedOperation([&] {
        // Only the lower bound is applied on creation, so a date after 2030 goes out as given.
        BoundDates(usr, false);
        DotsToBlanks(usr);
        // A group id that is not an integer raises while the values are gathered, before anything
        // is sent.
        std::string body =
            JsonBody(R"({"User": {"user_id":"<>","name":"<>","phone":"<>","user_group_id":{"id":<>},)"
                     R"("disabled":"<>","start_datetime":"<>","expiry_datetime":"<>"}})",
                     {usr.UserId(), usr.Name(), usr.PhoneNumber(), GroupNumber(usr.UserGroup.Id()), usr.Disabled(),
                      DateTimeToRequestText(usr.StartDatetime()), DateTimeToRequestText(usr.ExpiryDatetime())});
        return Call(response, {.Method = THttpMethod::Post, .Path = "users", .Body = std::move(body)});
    });
}

const TJsonValue* TDM_BS2API::delUser(TResponse& response, const std::string& user_id)
{
    return LockedOperation([&] {
        return Call(response, {.Method = THttpMethod::Delete, .Path = "users?id=" + THttpRequest::Encode(user_id)});
    });
}

// Sends only the fields whose flag is set, but bounds both dates and changes the name in usr
// whatever the flags say.
const TJsonValue* TDM_BS2API::putUser(TResponse& response, TUser& usr, bool upg_name, bool upg_email, bool upg_phone,
                                      bool upg_user_group_id, bool upg_disabled, bool upg_start_datetime,
                                      bool upg_expiry_datetime)
{
    std::lock_guard lock(FLock);
    // Declared outside the try block so that the handler can quote as much of the body as had been
    // built.
    std::string body;
    try {
        const std::string path = "users/" + THttpRequest::Encode(usr.UserId());
        BoundDates(usr, true);
        DotsToBlanks(usr);
        body = R"({"User": {)";
        if (upg_name)
            body += JsonBody(R"("name":"<>",)", {usr.Name()});
        if (upg_email)
            body += JsonBody(R"("email":"<>",)", {usr.Email()});
        if (upg_phone)
            body += JsonBody(R"("phone":"<>",)", {usr.PhoneNumber()});
        if (upg_user_group_id)
            body += JsonBody(R"("user_group_id":{"id":<>},)", {GroupNumber(usr.UserGroup.Id())});
        if (upg_disabled)
            body += JsonBody(R"("disabled":"<>",)", {usr.Disabled()});
        if (upg_start_datetime)
            body += JsonBody(R"("start_datetime":"<>",)", {DateTimeToRequestText(usr.StartDatetime())});
        if (upg_expiry_datetime)
            body += JsonBody(R"("expiry_datetime":"<>",)", {DateTimeToRequestText(usr.ExpiryDatetime())});
        // Each field ends in a comma, and the last one has to go to keep the JSON valid. With no
        // flag set the body ends in a brace instead, nothing is removed, and {"User": {}} is sent.
        if (body.back() == ',')
            body.pop_back();
        body += "}}";
        return Call(response, {.Method = THttpMethod::Put, .Path = path, .Body = body});
    } catch (const std::exception& e) {
        // A bad group id after the name was added gives the conversion message followed by
        // [{"User": {"name":"X",], which shows how far the building got.
        throw std::runtime_error(std::string(e.what()) + "[" + body + "]");
    }
}

// The same update without the e-mail flag, which is passed on as false, so the address is not
// sent.
const TJsonValue* TDM_BS2API::putUser(TResponse& response, TUser& usr, bool upg_name, bool upg_phone,
                                      bool upg_user_group_id, bool upg_disabled, bool upg_start_datetime,
                                      bool upg_expiry_datetime)
{
    return putUser(response, usr, upg_name, false, upg_phone, upg_user_group_id, upg_disabled, upg_start_datetime,
                   upg_expiry_datetime);
}

// The value always goes out as a JSON string. A member that needs an object, as user_group_id does
// above, has to use the overload that takes a whole body.
const TJsonValue* TDM_BS2API::putUser(TResponse& response, const std::string& t_user_id, const std::string& field,
                                      const std::string& value)
{
    return LockedOperation([&] {
        return Call(response, {.Method = THttpMethod::Put,
                               .Path = "users/" + THttpRequest::Encode(t_user_id),
                               .Body = JsonBody(R"({"User": {"<>":"<>"}})", {field, value})});
    });
}

// The body is sent exactly as given, with no escaping or check here, so the caller must supply
// complete JSON including the outer "User" object.
const TJsonValue* TDM_BS2API::putUser(TResponse& response, const std::string& t_user_id, const std::string& body)
{
    return LockedOperation([&] {
        return Call(response,
                    {.Method = THttpMethod::Put, .Path = "users/" + THttpRequest::Encode(t_user_id), .Body = body});
    });
}
