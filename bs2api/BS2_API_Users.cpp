#include "bs2api/BS2_API.h"

#include <algorithm>
#include <stdexcept>

#include "bs2api/BS2_API_CustomTypes.h"
#include "platform/convert/Convert.h"
#include "platform/datetime/DateTime.h"

namespace {

std::string SearchBody(const std::string& search_text)
{
    return R"({"limit": 0,"search_text": )" + JsonQuote(search_text) +
           R"(,"user_group_id": "1","order_by": "name:false"})";
}

std::string GroupPath(int group_id)
{
    return "users?limit=0&group_id=" + std::to_string(group_id);
}

// The group id goes into the body as a bare JSON number; only a decimal integer may stand there.
std::string GroupNumber(const std::string& id)
{
    return std::to_string(StrToInt(id));
}

std::string Quoted(const std::string& text)
{
    return JsonQuote(text);
}

std::string DateText(TDateTime value)
{
    return JsonQuote(DateTimeToRequestText(value));
}

// The server keeps validity dates between 2001 and 2030; the record is moved into that range before sending.
void BoundDates(TUser& usr, bool upperBound)
{
    if (usr.StartDatetime().Year() < 2001)
        usr.SetStartDatetime(TDateTime::Encode(2001, 1, 1));
    else if (upperBound && usr.StartDatetime().Year() > 2030)
        usr.SetStartDatetime(TDateTime::Encode(2030, 12, 31));
    if (usr.ExpiryDatetime().Year() < 2001)
        usr.SetExpiryDatetime(TDateTime::Encode(2001, 1, 1, 23, 59));
    else if (upperBound && usr.ExpiryDatetime().Year() > 2030)
        usr.SetExpiryDatetime(TDateTime::Encode(2030, 12, 31, 23, 59));
}

void DotsToBlanks(TUser& usr)
{
    std::string name = usr.Name();
    std::replace(name.begin(), name.end(), '.', ' ');
    usr.SetName(std::move(name));
}

void AppendRows(const TJsonValue& reply, TUsers& usrs)
{
    // Every member of these names is walked; a value of another kind has no members or elements to walk.
    for (const auto& collection : reply.Members()) {
        if (collection.Name != "UserCollection")
            continue;
        for (const auto& rows : collection.Value->Members()) {
            if (rows.Name != "rows")
                continue;
            for (const auto& row : rows.Value->Elements()) {
                // Appended before loading: a row that fails to load stays in the list.
                usrs.user.push_back(std::make_unique<TUser>());
                usrs.user.back()->Load(*row, false);
            }
        }
    }
}

} // namespace

const TJsonValue* TDM_BS2API::getUsers(TResponse& response, const std::string& search_text)
{
    return LockedOperation([&] {
        const std::string body = SearchBody(search_text);
        return Call(response, {THttpMethod::Post, "v2/users/search", &body, true});
    });
}

const TJsonValue* TDM_BS2API::getUsers(TResponse& response, int group_id)
{
    return LockedOperation([&] { return Call(response, {THttpMethod::Get, GroupPath(group_id), nullptr, true}); });
}

const TJsonValue* TDM_BS2API::getUsersList(TResponse& response, TUsers& usrs, const std::string& search_text)
{
    return LockedOperation([&] {
        const TJsonValue* reply = getUsers(response, search_text);
        if (response.ok)
            AppendRows(*reply, usrs);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::getUsersList(TResponse& response, TUsers& usrs, int group_id)
{
    return LockedOperation([&] {
        const TJsonValue* reply = getUsers(response, group_id);
        if (response.ok)
            AppendRows(*reply, usrs);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::getUser(TResponse& response, TUser& usr, const std::string& t_user_id)
{
    return LockedOperation([&] {
        Send({THttpMethod::Get, "users/" + THttpRequest::Encode(t_user_id), nullptr, true});
        const TJsonValue* reply = TakeReply(response);
        // Loaded before the outcome is read, whatever it is.
        for (const auto& member : reply->Members())
            if (member.Name == "User")
                usr.Load(*member.Value, true);
        ParseResponse(response, *reply);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::addUser(TResponse& response, TUser& usr)
{
    return LockedOperation([&] {
        BoundDates(usr, false);
        DotsToBlanks(usr);
        const std::string body = R"({"User": {"user_id":)" + Quoted(usr.UserId()) + R"(,"name":)" + Quoted(usr.Name()) +
                                 R"(,"phone":)" + Quoted(usr.PhoneNumber()) + R"(,"user_group_id":{"id":)" +
                                 GroupNumber(usr.UserGroup.Id()) + R"(},"disabled":)" + Quoted(usr.Disabled()) +
                                 R"(,"start_datetime":)" + DateText(usr.StartDatetime()) + R"(,"expiry_datetime":)" +
                                 DateText(usr.ExpiryDatetime()) + "}}";
        return Call(response, {THttpMethod::Post, "users", &body, true});
    });
}

const TJsonValue* TDM_BS2API::delUser(TResponse& response, const std::string& user_id)
{
    return LockedOperation([&] {
        return Call(response, {THttpMethod::Delete, "users?id=" + THttpRequest::Encode(user_id), nullptr, true});
    });
}

const TJsonValue* TDM_BS2API::putUser(TResponse& response, TUser& usr, bool upg_name, bool upg_email, bool upg_phone,
                                      bool upg_user_group_id, bool upg_disabled, bool upg_start_datetime,
                                      bool upg_expiry_datetime)
{
    std::lock_guard lock(FLock);
    std::string body;
    try {
        const std::string path = "users/" + THttpRequest::Encode(usr.UserId());
        BoundDates(usr, true);
        DotsToBlanks(usr);
        body = R"({"User": {)";
        if (upg_name)
            body += R"("name":)" + Quoted(usr.Name()) + ",";
        if (upg_email)
            body += R"("email":)" + Quoted(usr.Email()) + ",";
        if (upg_phone)
            body += R"("phone":)" + Quoted(usr.PhoneNumber()) + ",";
        if (upg_user_group_id)
            body += R"("user_group_id":{"id":)" + GroupNumber(usr.UserGroup.Id()) + "},";
        if (upg_disabled)
            body += R"("disabled":)" + Quoted(usr.Disabled()) + ",";
        if (upg_start_datetime)
            body += R"("start_datetime":)" + DateText(usr.StartDatetime()) + ",";
        if (upg_expiry_datetime)
            body += R"("expiry_datetime":)" + DateText(usr.ExpiryDatetime()) + ",";
        if (body.back() == ',')
            body.pop_back();
        body += "}}";
        return Call(response, {THttpMethod::Put, path, &body, true});
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + "[" + body + "]");
    }
}

const TJsonValue* TDM_BS2API::putUser(TResponse& response, TUser& usr, bool upg_name, bool upg_phone,
                                      bool upg_user_group_id, bool upg_disabled, bool upg_start_datetime,
                                      bool upg_expiry_datetime)
{
    return putUser(response, usr, upg_name, false, upg_phone, upg_user_group_id, upg_disabled, upg_start_datetime,
                   upg_expiry_datetime);
}

const TJsonValue* TDM_BS2API::putUser(TResponse& response, const std::string& t_user_id, const std::string& field,
                                      const std::string& value)
{
    return LockedOperation([&] {
        const std::string body = R"({"User": {)" + JsonQuote(field) + ":" + JsonQuote(value) + "}}";
        return Call(response, {THttpMethod::Put, "users/" + THttpRequest::Encode(t_user_id), &body, true});
    });
}

const TJsonValue* TDM_BS2API::putUser(TResponse& response, const std::string& t_user_id, const std::string& body)
{
    return LockedOperation([&] {
        return Call(response, {THttpMethod::Put, "users/" + THttpRequest::Encode(t_user_id), &body, true});
    });
}
