/*
 * Keeps the simulator's users, rows, sessions and streams in memory and answers REST requests and
 * stream frames from them. HandleHttp records each request unless paused, takes a scripted reply
 * if one is queued, and otherwise sends it through the Routes table to a handler. Login creates
 * the session that later requests and the first stream frame must name, and Push reaches only
 * streams whose session has started events. The entry points take FLock themselves, while Record,
 * FindSession, Route and the handlers expect it to be held. FStep numbers arrivals and answers in
 * one sequence, and FChanged wakes the waiting methods.
 */
#include "tools/bs2sim/SimState.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <regex>

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/convert/Convert.h"

namespace {

constexpr const char* SuccessBody = R"({"Response":{"code":"0","message":"Success"}})";
constexpr const char* LoginFailedBody =
    R"({"Response":{"code":"101","message":"Failed to login for invalid username or password"}})";
constexpr const char* LoginRequiredBody = R"({"Response":{"code":"10","message":"Login required."}})";
constexpr const char* NotFoundBody = R"({"Response":{"code":"404","message":"Not found"}})";
constexpr const char* UserNotFoundBody = R"({"Response":{"code":"202","message":"User not found"}})";
constexpr const char* BadBodyBody = R"({"Response":{"code":"400","message":"Invalid request body"}})";

// Leaves the delay, hold, drop and request number at their defaults; HandleHttp fills those in
// afterwards.
TSimAnswer Json(int status, std::string body)
{
    TSimAnswer a;
    a.Status = status;
    a.Headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    a.Body = std::move(body);
    return a;
}

// Numbers arrive as strings already (kParseNumbersAsStringsFlag); Booleans become strings here, the way the
// server sends every scalar.
void Stringify(rapidjson::Value& v, rapidjson::Document::AllocatorType& alloc)
{
    // Works in place through nested values: {"a":true,"b":[false]} becomes
    // {"a":"true","b":["false"]}. Null and existing strings stay as they are.
    if (v.IsBool()) {
        v.SetString(v.GetBool() ? "true" : "false", alloc);
    } else if (v.IsObject()) {
        for (auto& m : v.GetObject())
            Stringify(m.value, alloc);
    } else if (v.IsArray()) {
        for (auto& e : v.GetArray())
            Stringify(e, alloc);
    }
}

// Accepts only a JSON object; an array or a bare value counts as a failure just like a syntax
// error. Numbers keep their spelling, so 1.50 becomes "1.50".
bool ParseObject(const std::string& text, rapidjson::Document& doc)
{
    doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    Stringify(doc, doc.GetAllocator());
    return true;
}

std::string Write(const rapidjson::Value& v)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A missing member and one that is not a string both give an empty text, so callers cannot tell
// them apart. After ParseObject a posted 7 is already "7" and is found.
std::string StringMember(const rapidjson::Value& object, const char* name)
{
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// The server keeps date-times to the hundredth of a second and sends them so, whatever precision was posted.
void NormaliseDate(rapidjson::Value& v, rapidjson::Document::AllocatorType& alloc)
{
    // Compiled once, on first use. Text of any other shape, such as a time with a +01:00 offset,
    // does not match and stays unchanged.
    static const std::regex iso(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?Z$)");
    std::cmatch m;
    // "2024-01-05T10:20:30Z" becomes "2024-01-05T10:20:30.00Z". The match points into the old
    // string, so the new text is built in full before SetString replaces it.
    if (v.IsString() && std::regex_match(v.GetString(), m, iso))
        v.SetString((m[1].str() + ".00Z").c_str(), alloc);
}

// Works on the top level only: a nested object such as user_group_id is replaced as a whole, and
// members missing from the changes keep their value. Values are copied with the record's
// allocator, so the record does not depend on the memory of the changes.
void Merge(rapidjson::Value& record, rapidjson::Value& changes, rapidjson::Document::AllocatorType& alloc)
{
    for (auto& m : changes.GetObject()) {
        const std::string name = m.name.GetString();
        // The password never enters the record, because the record is what GetUser, Login and User
        // hand out.
        if (name == "password")
            continue;
        if (name == "start_datetime" || name == "expiry_datetime")
            NormaliseDate(m.value, alloc);
        auto it = record.FindMember(m.name);
        if (it != record.MemberEnd())
            it->value.CopyFrom(m.value, alloc);
        else
            record.AddMember(rapidjson::Value(m.name, alloc), rapidjson::Value(m.value, alloc), alloc);
    }
}

// Text that curl cannot decode is returned unchanged. A '+' stays a '+', as only percent sequences
// are decoded: "a%20b" gives "a b".
std::string PercentDecode(const std::string& text)
{
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (!decoded)
        return text;
    // Uses the reported length because decoded text may contain a zero byte. The buffer belongs to
    // curl and must go back through curl_free.
    std::string result(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return result;
}

/// {"<member>":{"total":"<total>","rows":[<rows>]},"Response":{..}}, numbers as strings like the server's.
std::string CollectionBody(const char* member, std::size_t total, const std::vector<std::string>& rows,
                           std::size_t first, std::size_t count)
{
    // Rows are already serialised JSON and are joined as they are. The total is passed separately,
    // so a page can hold fewer rows than it reports.
    std::string body = std::string(R"({")") + member + R"(":{"total":")" + std::to_string(total) + R"(","rows":[)";
    // A first index past the end gives an empty list, and a count beyond the last row is cut
    // short.
    for (std::size_t i = first; i < rows.size() && i < first + count; ++i) {
        if (i != first)
            body += ',';
        body += rows[i];
    }
    return body + R"(]},"Response":{"code":"0","message":"Success"}})";
}

/// The value of one query parameter of a target, percent-decoded; nothing when the target lacks it.
std::optional<std::string> QueryValue(const std::string& target, const std::string& name)
{
    // For "/api/cards?offset=20&limit=10" and "limit", the '?' is at 10, the first pair covers 11
    // to 19 and does not match, and the second starts at 21 and returns "10". If a name occurs
    // twice, the first one wins.
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return std::nullopt;
    std::size_t at = question + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos)
            end = target.size();
        const std::string pair = target.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        // The pair is split before decoding, so an encoded '&' or '=' inside a value does not
        // break it up. A name without '=' returns an empty string, which differs from a missing
        // name.
        if (PercentDecode(pair.substr(0, equals)) == name)
            return equals == std::string::npos ? std::string() : PercentDecode(pair.substr(equals + 1));
        // For the last pair this goes one past the target's size, which ends the loop.
        at = end + 1;
    }
    return std::nullopt;
}

/// The array "rows" of a posted collection, or null when the body has none.
rapidjson::Value* RowsOf(rapidjson::Document& doc, const char* collection)
{
    // The returned pointer reaches into doc, so it is valid only while doc lives and the array is
    // not moved or removed.
    const auto found = doc.FindMember(collection);
    if (found == doc.MemberEnd() || !found->value.IsObject())
        return nullptr;
    const auto rows = found->value.FindMember("rows");
    return rows != found->value.MemberEnd() && rows->value.IsArray() ? &rows->value : nullptr;
}

std::optional<long long> WholeNumber(const std::optional<std::string>& text)
{
    // Eighteen digits always fit a long long, whose largest value has nineteen, so stoll cannot
    // throw. Signs, spaces and empty text are refused: "-1" gives nothing, "007" gives 7. The
    // unsigned char matters because isdigit is undefined for negative values.
    if (!text || text->empty() || text->size() > 18 ||
        !std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoll(*text);
}

} // namespace

std::optional<std::string> TSimRequest::Header(const std::string& name) const
{
    // If a header was sent more than once, the first match is returned.
    for (const auto& [n, v] : Headers)
        if (SameText(n, name))
            return v;
    return std::nullopt;
}

// The caller must hold FLock. The number stored in Arrived also identifies the request later, when
// Answering looks for it.
void TSimState::Record(TSimRequest request)
{
    request.Arrived = ++FStep;
    FRequests.push_back(std::move(request));
    FChanged.notify_all();
}

void TSimState::Answering(std::uint64_t request)
{
    // Zero stands for an answer that belongs to no recorded request.
    if (request == 0)
        return;
    std::lock_guard lock(FLock);
    // A request cleared meanwhile is gone, and so is its mark.
    const auto it = std::find_if(FRequests.rbegin(), FRequests.rend(),
                                 [request](const TSimRequest& r) { return r.Arrived == request; });
    // Arrivals and answers share one counter, which shows overlaps: if A arrives at 3, B at 4 and
    // A is answered at 5, then B came in while A was still open.
    if (it != FRequests.rend())
        it->Answered = ++FStep;
}

TSimAnswer TSimState::HandleHttp(const TSimRequest& request, bool upgrade)
{
    std::lock_guard lock(FLock);
    // While paused, a request is neither recorded nor allowed to use up a script; the server just
    // closes its connection.
    if (FPaused) {
        TSimAnswer cut;
        cut.Drop = true;
        return cut;
    }
    Record(request);
    // Record has just given this number to the request, and the lock held since then keeps another
    // arrival from changing it.
    const std::uint64_t arrived = FStep;
    std::optional<TSimReply> script;
    // The key has no query, so a script for "GET /api/cards" also answers
    // "/api/cards?offset=0&limit=5".
    auto it = FScripts.find(request.Method + " " + request.Path);
    if (it != FScripts.end() && !it->second.empty()) {
        // Each script serves one request, in the order queued; once they run out, the normal
        // answer returns.
        script = it->second.front();
        it->second.pop_front();
    }

    TSimAnswer answer;
    const bool stream = upgrade && request.Method == "GET" && request.Path == "/wsapi";
    // A script with a status replaces the answer and skips Route, so no state changes. Status 0
    // keeps the normal answer and adds only the delay, hold and drop. On the event stream any
    // status but 101 refuses the upgrade, while 101 takes the stream branch below.
    if (script && script->Status != 0 && !(stream && script->Status == 101)) {
        answer.Status = script->Status;
        answer.Headers = script->Headers;
        answer.Body = script->Body;
    } else if (stream) {
        answer.Status = 101;
    } else {
        answer = Route(request);
    }
    // Route may already have run by now, so a script with status 0 and Drop lets the request take
    // effect and withholds only its answer.
    if (script) {
        answer.Delay = script->Delay;
        answer.Hold = script->Hold;
        answer.Drop = script->Drop;
    }
    answer.Request = arrived;
    return answer;
}

// Every REST path the simulator answers; a listing names the member its rows go in and where they come from.
const TSimState::TRoute TSimState::Routes[] = {
    {"POST", "/api/login", &TSimState::Login, nullptr, {}},
    {"POST", "/api/logout", &TSimState::Logout, nullptr, {}},
    {"POST", "/api/events/start", &TSimState::StartOrStopEvents, nullptr, {}},
    {"POST", "/api/events/stop", &TSimState::StartOrStopEvents, nullptr, {}},
    {"GET", "/api/users/", &TSimState::GetUser, nullptr, {}},
    {"PUT", "/api/users/", &TSimState::PutUser, nullptr, {}},
    {"POST", "/api/v2/user_groups/search", &TSimState::ListRows, "UserGroupCollection", TSimCollection::UserGroups},
    {"GET", "/api/user_groups", &TSimState::ListRows, "UserGroupCollection", TSimCollection::UserGroups},
    {"POST", "/api/user_groups", &TSimState::AddUserGroup, nullptr, {}},
    {"GET", "/api/cards", &TSimState::ListCards, "CardCollection", TSimCollection::Cards},
    {"POST", "/api/cards", &TSimState::AddCards, nullptr, {}},
    {"GET", "/api/cards/wiegand_formats", &TSimState::ListRows, "WiegandFormatCollection",
     TSimCollection::WiegandFormats},
    {"POST", "/api/v2/doors/search", &TSimState::ListRows, "DoorCollection", TSimCollection::Doors},
    {"POST", "/api/doors/open", &TSimState::OpenDoors, nullptr, {}},
    {"POST", "/api/events/search", &TSimState::ListRows, "EventCollection", TSimCollection::EventLog},
    {"GET", "/api/devices", &TSimState::ListRows, "DeviceCollection", TSimCollection::Devices},
    {"GET", "/api/event_types", &TSimState::ListRows, "EventTypeCollection", TSimCollection::EventTypes},
};

TSimAnswer TSimState::Route(const TSimRequest& request)
{
    const std::string& path = request.Path;
    const auto matches = [&](const TRoute& route) {
        const std::string_view pattern = route.Path;
        if (request.Method != route.Method)
            return false;
        // A pattern ending in '/' takes exactly one further segment that is not empty:
        // "/api/users/" matches "/api/users/7", but neither "/api/users/" itself nor
        // "/api/users/7/cards". Other patterns must match the whole path.
        if (pattern.back() != '/')
            return path == pattern;
        return path.size() > pattern.size() && path.compare(0, pattern.size(), pattern) == 0 &&
               path.find('/', pattern.size()) == std::string::npos;
    };
    const auto route = std::find_if(std::begin(Routes), std::end(Routes), matches);
    // A known path with the wrong method also ends here and gets 404.
    if (route == std::end(Routes))
        return Json(404, NotFoundBody);
    // Login has to come before the session check, since it is the call that creates the session.
    if (route->Handle == &TSimState::Login)
        return Login(request, nullptr);

    TSession* session = FindSession(request.Header("bs-session-id").value_or(""));
    if (!session)
        return Json(401, LoginRequiredBody);
    // Requests with a body must carry a JSON object, or the server refuses them.
    rapidjson::Document body;
    // This parse only checks the body; handlers that need its content parse it again. GET bodies
    // are ignored and an empty body is let through.
    if (request.Method != "GET" && !request.Body.empty() && !ParseObject(request.Body, body))
        return Json(400, BadBodyBody);
    return (this->*route->Handle)(request, session);
}

TSimAnswer TSimState::Logout(const TSimRequest&, TSession* session)
{
    // The id is copied because session points into FSessions, whose elements erase_if moves and
    // destroys while it compares. Streams bound to this session stay open, but Push finds no
    // session for them and skips them.
    const std::string id = session->Id;
    std::erase_if(FSessions, [&](const TSession& s) { return s.Id == id; });
    return Json(200, SuccessBody);
}

TSimAnswer TSimState::StartOrStopEvents(const TSimRequest& request, TSession* session)
{
    // Both event routes share this handler, so the path decides whether the flag is set or
    // cleared.
    session->Started = request.Path == "/api/events/start";
    return Json(200, SuccessBody);
}

TSimAnswer TSimState::Login(const TSimRequest& request, TSession*)
{
    rapidjson::Document doc;
    // Parses and checks the body here because Route sends logins on before its own body check. A
    // malformed body gets the same answer as a wrong password.
    if (!ParseObject(request.Body, doc) || !doc.HasMember("User") || !doc["User"].IsObject())
        return Json(400, LoginFailedBody);
    const std::string loginId = StringMember(doc["User"], "login_id");
    const std::string password = StringMember(doc["User"], "password");
    for (const auto& [id, user] : FUsers) {
        // A user added without a login_id has an empty LoginId and can never log in, not even with
        // an empty login_id in the request.
        if (!user.LoginId.empty() && user.LoginId == loginId && user.Password == password) {
            const std::string session = NewSessionId();
            // A new session starts with events off, so Push skips its streams until the client
            // calls /api/events/start. Each login adds a session and leaves the user's earlier
            // ones in place.
            FSessions.push_back({session, false});
            TSimAnswer answer =
                Json(200, R"({"User":)" + user.Json + R"(,"Response":{"code":"0","message":"Success"}})");
            // The session id travels in the header that Route reads back on later requests.
            answer.Headers.emplace_back("bs-session-id", session);
            return answer;
        }
    }
    return Json(400, LoginFailedBody);
}

TSimAnswer TSimState::GetUser(const TSimRequest& request, TSession*)
{
    // Route guarantees a last segment that is not empty. It is decoded only after being cut out,
    // so an encoded slash stays part of the id.
    const std::string id = PercentDecode(request.Path.substr(request.Path.rfind('/') + 1));
    for (const auto& [userId, user] : FUsers)
        if (userId == id)
            return Json(200, R"({"User":)" + user.Json + R"(,"Response":{"code":"0","message":"Success"}})");
    return Json(404, UserNotFoundBody);
}

TSimAnswer TSimState::PutUser(const TSimRequest& request, TSession*)
{
    const std::string id = PercentDecode(request.Path.substr(request.Path.rfind('/') + 1));
    const std::string& body = request.Body;
    // The user is looked up before the "User" member is checked, so an unknown id gives 404 even
    // when that member is missing.
    auto user = std::find_if(FUsers.begin(), FUsers.end(), [&](const auto& u) { return u.first == id; });
    if (user == FUsers.end())
        return Json(404, UserNotFoundBody);
    rapidjson::Document changes;
    if (!ParseObject(body, changes) || !changes.HasMember("User") || !changes["User"].IsObject())
        return Json(400, BadBodyBody);
    rapidjson::Document record;
    ParseObject(user->second.Json, record);
    // Only the posted members change: {"User":{"name":"B"}} replaces the name and leaves the rest
    // of the record alone.
    Merge(record, changes["User"], record.GetAllocator());
    user->second.Json = Write(record);
    return Json(200, SuccessBody);
}

TSimAnswer TSimState::ListRows(const TSimRequest& request, TSession*)
{
    // Finds the table entry again, because handlers receive only the request and need the entry's
    // member name and collection. Route has already matched the same method and path, so the entry
    // exists.
    const auto route = std::find_if(std::begin(Routes), std::end(Routes), [&](const TRoute& r) {
        return r.Member != nullptr && request.Method == r.Method && request.Path == r.Path;
    });
    // A collection nobody has filled is created empty here and is answered with total "0" and no
    // rows. Search bodies do not filter anything; all rows are returned.
    const auto& rows = FRows[route->Collection];
    return Json(200, CollectionBody(route->Member, rows.size(), rows, 0, rows.size()));
}

TSimAnswer TSimState::ListCards(const TSimRequest& request, TSession*)
{
    const auto offset = WholeNumber(QueryValue(request.Target, "offset"));
    const auto limit = WholeNumber(QueryValue(request.Target, "limit"));
    // Both parameters are required. With 25 cards, offset=20 and limit=10 return the last five
    // rows and still report a total of "25".
    if (!offset || !limit)
        return Json(400, R"({"Response":{"code":"400","message":"Invalid offset or limit"}})");
    const auto& rows = FRows[TSimCollection::Cards];
    return Json(200, CollectionBody("CardCollection", rows.size(), rows, static_cast<std::size_t>(*offset),
                                    static_cast<std::size_t>(*limit)));
}

TSimAnswer TSimState::AddUserGroup(const TSimRequest& request, TSession*)
{
    rapidjson::Document doc;
    ParseObject(request.Body, doc);
    const auto group = doc.FindMember("UserGroup");
    // The parent must be given as an object, as in {"parent_id":{"id":"1"}}; a bare id is refused.
    if (group == doc.MemberEnd() || !group->value.IsObject() || !group->value.HasMember("parent_id") ||
        !group->value["parent_id"].IsObject())
        return Json(400, BadBodyBody);
    const std::string parentId = StringMember(group->value["parent_id"], "id");
    const std::string name = StringMember(group->value, "name");
    auto& groups = FRows[TSimCollection::UserGroups];
    long long nextId = 1;
    std::optional<std::pair<std::string, long long>> parent; // name and depth
    // One pass finds both the next free id and the parent. Existing ids "1" and "4" make the new
    // id 5; ids that are not whole numbers are ignored, and so are rows that are not objects.
    for (const std::string& text : groups) {
        rapidjson::Document row;
        if (!ParseObject(text, row))
            continue;
        const std::string id = StringMember(row, "id");
        if (const auto number = WholeNumber(id))
            nextId = std::max(nextId, *number + 1);
        // A parent without a usable depth counts as depth 0, which puts the new group at 1.
        if (id == parentId)
            parent.emplace(StringMember(row, "name"), WholeNumber(StringMember(row, "depth")).value_or(0));
    }
    if (!parent)
        return Json(400, R"({"Response":{"code":"301","message":"Parent user group not found"}})");
    rapidjson::Document row;
    auto& a = row.GetAllocator();
    // Copies the text into the row's allocator, because several of the strings passed in are
    // temporaries that are gone before Write runs.
    const auto str = [&](const std::string& text) {
        return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a);
    };
    rapidjson::Value parentValue(rapidjson::kObjectType);
    parentValue.AddMember("id", str(parentId), a).AddMember("name", str(parent->first), a);
    row.SetObject();
    row.AddMember("id", str(std::to_string(nextId)), a)
        .AddMember("name", str(name), a)
        .AddMember("depth", str(std::to_string(parent->second + 1)), a)
        .AddMember("parent_id", parentValue, a);
    groups.push_back(Write(row));
    return Json(200, R"({"UserGroup":{"id":")" + std::to_string(nextId) +
                         R"("},"Response":{"code":"0","message":"Success"}})");
}

TSimAnswer TSimState::AddCards(const TSimRequest& request, TSession*)
{
    rapidjson::Document doc;
    ParseObject(request.Body, doc);
    rapidjson::Value* rows = RowsOf(doc, "CardCollection");
    if (!rows)
        return Json(400, BadBodyBody);
    auto& cards = FRows[TSimCollection::Cards];
    for (auto& given : rows->GetArray()) {
        // The card_id may be posted as a number, since ParseObject has already turned it into a
        // string.
        if (!given.IsObject() || StringMember(given, "card_id").empty())
            return Json(400, BadBodyBody);
        rapidjson::Document card;
        // The defaults go in first so that Merge lets the posted values override them: a posted
        // is_blocked of true is stored as "true".
        ParseObject(R"({"status":"1","is_blocked":"false","is_assigned":"false","mobile_card":"false"})", card);
        Merge(card, given, card.GetAllocator());
        // The id follows from the number of cards stored so far, so with two cards present the
        // next one gets "3".
        card.AddMember("id", rapidjson::Value(std::to_string(cards.size() + 1).c_str(), card.GetAllocator()),
                       card.GetAllocator());
        cards.push_back(Write(card));
    }
    return Json(200, SuccessBody);
}

TSimAnswer TSimState::OpenDoors(const TSimRequest& request, TSession*)
{
    rapidjson::Document doc;
    ParseObject(request.Body, doc);
    const rapidjson::Value* rows = RowsOf(doc, "DoorCollection");
    if (!rows)
        return Json(400, BadBodyBody);
    for (const auto& wanted : rows->GetArray()) {
        // Entries are checked in order and the first unknown door decides the answer. No door
        // state is kept, so success only means that every listed door exists.
        const std::string id = wanted.IsObject() ? StringMember(wanted, "id") : "";
        const auto& doors = FRows[TSimCollection::Doors];
        const bool known = std::any_of(doors.begin(), doors.end(), [&](const std::string& text) {
            rapidjson::Document door;
            return ParseObject(text, door) && StringMember(door, "id") == id;
        });
        if (!known)
            return Json(400, R"({"Response":{"code":"1003","message":"Door not found"}})");
    }
    return Json(200, SuccessBody);
}

void TSimState::AddRow(TSimCollection collection, const std::string& rowJson)
{
    rapidjson::Document row;
    // Parsed only to check the syntax. The text is stored exactly as given, so numbers and
    // Booleans in it are not turned into strings, and a row need not be an object.
    row.Parse(rowJson.c_str(), rowJson.size());
    if (row.HasParseError())
        throw ESimulatorError("row is not JSON: " + rowJson);
    std::lock_guard lock(FLock);
    FRows[collection].push_back(rowJson);
}

std::vector<std::string> TSimState::Rows(TSimCollection collection) const
{
    std::lock_guard lock(FLock);
    // Uses find because the indexing operator would insert an empty list, which a const method
    // cannot do. The result is a copy, so it stays valid after the lock is released.
    const auto it = FRows.find(collection);
    return it == FRows.end() ? std::vector<std::string>{} : it->second;
}

void TSimState::AddUser(const std::string& userJson)
{
    rapidjson::Document given;
    // All checks come before the lock and before any change, so a throw leaves the state as it
    // was.
    if (!ParseObject(userJson, given))
        throw ESimulatorError("user is not a JSON object: " + userJson);
    const std::string id = StringMember(given, "user_id");
    if (id.empty())
        throw ESimulatorError("user without \"user_id\": " + userJson);

    rapidjson::Document record;
    ParseObject(R"({"user_id":"","name":"","email":"","phone":"","user_group_id":{"id":"1","name":"All Users"},)"
                R"("disabled":"false","start_datetime":"2001-01-01T00:00:00.00Z",)"
                R"("expiry_datetime":"2030-12-31T23:59:00.00Z","status":"AC","last_modify":"0",)"
                R"("card_count":"0","face_template_count":"0","fingerprint_template_count":"0",)"
                R"("password_exists":"false","pin_exists":"false","photo_exists":"false"})",
                record);
    // Members given by the caller replace the defaults above, and additional ones are added.
    Merge(record, given, record.GetAllocator());

    // The login data is read from the given object rather than the record, because Merge leaves
    // the password out.
    TUserRecord user{Write(record), StringMember(given, "login_id"), StringMember(given, "password")};
    std::lock_guard lock(FLock);
    auto it = std::find_if(FUsers.begin(), FUsers.end(), [&](const auto& u) { return u.first == id; });
    // Adding an id again replaces the user in place, so the order stays the same and no duplicate
    // arises.
    if (it != FUsers.end())
        it->second = std::move(user);
    else
        FUsers.emplace_back(id, std::move(user));
}

std::optional<std::string> TSimState::User(const std::string& userId) const
{
    std::lock_guard lock(FLock);
    for (const auto& [id, user] : FUsers)
        if (id == userId)
            return user.Json;
    return std::nullopt;
}

bool TSimState::Identify(const std::shared_ptr<TSimStream>& stream, const std::string& frame)
{
    std::lock_guard lock(FLock);
    // Recorded before any check, so a refused frame also shows up in Requests and wakes
    // WaitForRequest.
    Record({"FRAME", "/wsapi", "/wsapi", {}, frame});
    static const std::string prefix = "bs-session-id=";
    // After Shutdown no stream can be bound any more. A frame shorter than the prefix compares as
    // different and is refused too.
    if (FStopped || frame.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Everything after the prefix is the id, so "bs-session-id=abc" gives "abc", and a trailing
    // space would make it unknown.
    const std::string id = frame.substr(prefix.size());
    if (!FindSession(id))
        return false;
    // Stores the id rather than a pointer to the session, because sessions can be erased or moved
    // while the stream stays open.
    FStreams.push_back({stream, id});
    FChanged.notify_all();
    return true;
}

void TSimState::Frame(const std::string& frame)
{
    std::lock_guard lock(FLock);
    Record({"FRAME", "/wsapi", "/wsapi", {}, frame});
}

void TSimState::StreamClosed(const TSimStream* stream)
{
    std::lock_guard lock(FLock);
    // The pointer is only compared, never followed. A stream that was never bound matches nothing,
    // so the call does no harm.
    std::erase_if(FStreams, [&](const TBoundStream& s) { return s.Stream.get() == stream; });
    FChanged.notify_all();
}

void TSimState::Shutdown()
{
    std::lock_guard lock(FLock);
    FStopped = true;
    // Drops this object's references to the streams but does not close them. Setting FStopped
    // under the same lock keeps Identify from adding one afterwards.
    FStreams.clear();
    FChanged.notify_all();
}

std::size_t TSimState::Push(const std::string& text)
{
    // Sending under the lock keeps Shutdown from finishing while a frame is being handed over.
    std::lock_guard lock(FLock);
    std::size_t sent = 0;
    for (const auto& s : FStreams) {
        // Looked up on every push, because the session may have logged out since the stream was
        // bound.
        TSession* session = FindSession(s.SessionId);
        if (session && session->Started) {
            s.Stream->Send(text);
            ++sent;
        }
    }
    // Counts the frames handed to streams, not those that reached a client, since Send only queues
    // the text.
    return sent;
}

void TSimState::ForEachStream(void (TSimStream::*action)())
{
    std::lock_guard lock(FLock);
    // The action runs under the lock, so it must not call back into this object directly. The
    // stream methods in SimServer.cpp only post their work, so StreamClosed comes later.
    for (const auto& s : FStreams)
        (s.Stream.get()->*action)();
}

void TSimState::SetPaused(bool paused)
{
    // Affects new HTTP requests only; bound streams stay open and Push still reaches them.
    std::lock_guard lock(FLock);
    FPaused = paused;
}

std::size_t TSimState::OpenStreams() const
{
    std::lock_guard lock(FLock);
    return FStreams.size();
}

void TSimState::ScriptReply(const std::string& method, const std::string& path, const TSimReply& reply)
{
    std::lock_guard lock(FLock);
    // Replies for the same method and path line up behind one another. The path must be given
    // without a query, because HandleHttp looks it up that way.
    FScripts[method + " " + path].push_back(reply);
}

std::vector<std::string> TSimState::Sessions() const
{
    std::lock_guard lock(FLock);
    std::vector<std::string> ids;
    for (const auto& s : FSessions)
        ids.push_back(s.Id);
    return ids;
}

std::vector<TSimRequest> TSimState::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

void TSimState::ClearRequests()
{
    std::lock_guard lock(FLock);
    // FStep is not reset, so later requests never reuse the number of a cleared one that is still
    // waiting for its answer.
    FRequests.clear();
}

std::optional<TSimRequest> TSimState::WaitForRequest(const std::string& method, const std::string& path,
                                                     std::chrono::milliseconds timeout, std::size_t count) const
{
    std::unique_lock lock(FLock);
    std::optional<TSimRequest> found;
    // The condition is checked before sleeping, so a request that has already arrived is returned
    // at once. On a timeout found stays empty.
    FChanged.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& r : FRequests) {
            // Matches are counted from one and afresh on each wake: a count of 2 returns the
            // second matching request, and a count of 0 never matches. The request is copied while
            // the lock is held.
            if (r.Method == method && r.Path == path && ++seen == count) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool TSimState::WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FLock);
    // Needs the exact number, so a count of 0 waits until the last stream is gone.
    return FChanged.wait_for(lock, timeout, [&] { return FStreams.size() == count; });
}

std::string TSimState::NextEventIndex()
{
    std::lock_guard lock(FLock);
    return std::to_string(++FEventIndex);
}

TSimState::TSession* TSimState::FindSession(const std::string& id)
{
    auto it = std::find_if(FSessions.begin(), FSessions.end(), [&](const TSession& s) { return s.Id == id; });
    // The pointer leads into FSessions, so it may be used only under the lock and until a session
    // is added or removed.
    return it == FSessions.end() ? nullptr : &*it;
}

std::string TSimState::NewSessionId()
{
    // One generator is shared by all calls and has no lock of its own; Login reaches it with FLock
    // held.
    static std::mt19937_64 random{std::random_device{}()};
    // Two numbers of sixteen hexadecimal digits, padded with zeros, make 32 characters, and one
    // more is needed for the terminating zero.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}
