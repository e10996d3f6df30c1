#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bs2api/BS2_API2_CustomTypes.h"
#include "platform/error/PlainError.h"
#include "platform/http/Http.h"
#include "platform/json/Json.h"
#include "platform/websocket/WebSocket.h"

/// The server's verdict on one REST operation: `ok` exactly when the reply's first "Response" carries the
/// "code" "0". `code` and `message` keep their earlier values unless the reply carries new ones.
struct TResponse
{
    bool ok = false;
    std::string code;
    std::string message;
};

class TUser;
class TUsers;
class TCard;
class TMarcatge;
class TDevices;
class TEventTypes;

/// Receives one event-stream frame parsed as JSON, or nullptr when the frame is not valid JSON. Runs on the
/// stream's reader thread. The value belongs to the client module and is released when the callback returns,
/// so the callback must not keep it or any part of it.
using TBS2SocketEvent = std::function<void(const TJsonValue* jv)>;

/// Told that the event stream has ended without the client module closing it: the server's close frame (its
/// close code and text, "Connection closed" without one), or a frame the stream cannot take or a network
/// failure (code 0 and the error's text). Runs on the stream's reader thread; nothing has reconnected.
using TBS2SocketClosed = std::function<void(int statusCode, const std::string& reason)>;

/// The client module: one BioStar 2 session (base URL, credentials, session id) over one request object and
/// one reply object.
///
/// Every REST operation blocks on the caller's thread and raises std::runtime_error carrying only the message
/// of what went wrong ("HTTPProtocolError:<status>", "Invalid Login", the transfer's text). The operations of
/// one instance are serialised by a lock that the holding thread may take again, so the event callback may
/// call back into the same instance. The returned object belongs to the instance and stays valid until the
/// next operation on it begins.
class TDM_BS2API
{
public:
    TDM_BS2API();
    ~TDM_BS2API();
    TDM_BS2API(const TDM_BS2API&) = delete;
    TDM_BS2API& operator=(const TDM_BS2API&) = delete;

    /// Signs in at "http(s)://<t_ip>:<t_port>/api/"; the address and port are inserted unchanged.
    const TJsonValue* Login(TResponse& response, bool isHTTPS, const std::string& t_ip, const std::string& t_port,
                            const std::string& t_login_id, const std::string& t_password);
    /// Stores the URL (ending in "/") and credentials, even when the sign-in then fails, and signs in with them.
    /// Raises "Invalid Login" when the server does not answer with code "0".
    const TJsonValue* Login(TResponse& response, const std::string& t_url, const std::string& t_login_id,
                            const std::string& t_password);
    /// The sign-in request with the stored URL and credentials; takes the session id from the reply header
    /// "bs-session-id" (empty without one). Raises nothing for a refused sign-in: the verdict is in `response`.
    const TJsonValue* Login(TResponse& response);
    /// Signs out; clears the session id once the reply holds a JSON object, whatever its code.
    const TJsonValue* Logout(TResponse& response);

    /// Opens the event stream at "ws(s)://<t_ip>:<t_port>/wsapi" for the current session (closing an open one
    /// first, without "events/stop"), identifies it and posts "events/start"; keeps `procedure_event` only
    /// once the stream is open, so it is unchanged when this raises. Must not be called from the callback.
    void EventsActivate(bool isHTTPS, const std::string& t_ip, const std::string& t_port,
                        TBS2SocketEvent procedure_event);
    /// Posts "events/stop" and closes the stream; does nothing when the stream is closed. When the stop
    /// request raises, the stream stays open. The callback stays stored.
    void EventsDeactivate();
    /// Sets what is told when the stream ends by itself (TBS2SocketClosed); the closes of EventsActivate,
    /// EventsDeactivate and the destructor are not told. Any thread.
    void SetOnSocketClosed(TBS2SocketClosed procedure_closed);

    // User operations. Values that go into a path or a query are percent-encoded, values between quotation
    // marks in a body are JSON-escaped.

    /// POST v2/users/search for `search_text`.
    const TJsonValue* getUsers(TResponse& response, const std::string& search_text);
    /// GET users?limit=0&group_id=<group_id>.
    const TJsonValue* getUsers(TResponse& response, int group_id);
    /// getUsers, then, when ok, appends one user (without photo) per row of "UserCollection"."rows" to `usrs`,
    /// each appended before it is loaded. `usrs` is never cleared.
    const TJsonValue* getUsersList(TResponse& response, TUsers& usrs, const std::string& search_text);
    const TJsonValue* getUsersList(TResponse& response, TUsers& usrs, int group_id);
    /// GET users/<t_user_id>; loads every "User" member of the reply into `usr` (with photo), whatever the
    /// outcome.
    const TJsonValue* getUser(TResponse& response, TUser& usr, const std::string& t_user_id);
    /// POST users with the new-user body. First moves dates before 2001 to 2001-01-01 (expiry at 23:59) and
    /// turns every "." of the name into a blank, in `usr` itself. A group id must be a decimal integer.
    const TJsonValue* addUser(TResponse& response, TUser& usr);
    /// DELETE users?id=<user_id>.
    const TJsonValue* delUser(TResponse& response, const std::string& user_id);
    /// PUT users/<usr.UserId> with the fields whose flags are set. First bounds both dates to 2001..2030 and
    /// turns every "." of the name into a blank, in `usr` itself, whichever flags are set. An error's message
    /// ends with "[", the body as far as it was built, and "]".
    const TJsonValue* putUser(TResponse& response, TUser& usr, bool upg_name, bool upg_email, bool upg_phone,
                              bool upg_user_group_id, bool upg_disabled, bool upg_start_datetime,
                              bool upg_expiry_datetime);
    /// The update above without the e-mail.
    const TJsonValue* putUser(TResponse& response, TUser& usr, bool upg_name, bool upg_phone, bool upg_user_group_id,
                              bool upg_disabled, bool upg_start_datetime, bool upg_expiry_datetime);
    /// PUT users/<t_user_id> with {"User": {"<field>":"<value>"}}.
    const TJsonValue* putUser(TResponse& response, const std::string& t_user_id, const std::string& field,
                              const std::string& value);
    /// PUT users/<t_user_id> with `body` sent unchanged; the caller answers for its form.
    const TJsonValue* putUser(TResponse& response, const std::string& t_user_id, const std::string& body);

    // User group and card operations.

    /// POST v2/user_groups/search with "{}"; appends one group (id and name) per row of
    /// "UserGroupCollection"."rows" to `userGroups`, whatever the outcome, before the outcome is read.
    const TJsonValue* getUserGroups(TResponse& response, TUserGroups& userGroups);
    /// GET user_groups; appends the rows as getUserGroups does, with their depth and parent.
    const TJsonValue* BS2_getUserGroups(TResponse& response, T2UserGroups& userGroups);
    /// POST user_groups creating `t_name` under the group `t_parent_id`, which must be a decimal integer: it
    /// is refused before anything is sent otherwise.
    const TJsonValue* addUserGroups(TResponse& response, const std::string& t_name, const std::string& t_parent_id);
    /// GET cards?offset=<offset>&limit=<limit>; `total` is 0 once the reply is taken, then the first "total"
    /// of each "CardCollection".
    const TJsonValue* getCards(TResponse& response, int& total, int offset, int limit);
    /// Pages through the card list 200 at a time, under the lock throughout, until a row's "card_id" is
    /// exactly `card_id`; returns that row (owned like a reply) with `response.ok` true, or nullptr with it
    /// false. Each row's members are written into `card` as they are read, also those of rows that turn out
    /// not to match, up to their "card_id".
    const TJsonValue* getCard(TResponse& response, TCard& card, const std::string& card_id);
    /// POST cards creating one card; the two card-type numbers travel as JSON strings in decimal.
    const TJsonValue* postCard(TResponse& response, std::uint8_t t_card_type_id, std::uint8_t t_card_type,
                               const std::string& t_card_id, const std::string& t_wiegand_format_id);

    // Door operations.

    /// POST v2/doors/search for the first 1000 doors of door group 1 by name.
    const TJsonValue* DoorList(TResponse& response);
    /// The search above, then, whatever the outcome and under the lock throughout, appends one door per row
    /// of "DoorCollection"."rows" to `doors`.
    const TJsonValue* DoorList(TResponse& response, TObjectList<TIdName>& doors);
    /// POST doors/open for the one door `door_id`.
    const TJsonValue* DoorOpen(TResponse& response, int door_id);

    // Event search. `t_evttyp` is a list of event-type codes (decimal integers, blanks around each allowed)
    // separated by commas, sent as JSON numbers in the order given; an empty or blank text sends an empty
    // list. Any other text is refused before anything is sent. When ok, one event per row of
    // "EventCollection"."rows" is appended to `marcatges`.

    /// POST events/search for the events of `t_device` with those codes after `t_datetime_ultim_llegit`
    /// (no date-time condition when it is empty); at most 3000.
    const TJsonValue* getEvents(TResponse& response, TObjectList<TMarcatge>& marcatges,
                                const std::string& t_datetime_ultim_llegit, const std::string& t_device,
                                const std::string& t_evttyp);
    /// POST events/search for the events between `t_dInici` and `t_dFi`, ordered by date-time.
    const TJsonValue* getEvents(TResponse& response, TObjectList<TMarcatge>& marcatges, const std::string& t_dInici,
                                const std::string& t_dFi, const std::string& t_device, const std::string& t_evttyp,
                                bool t_descending);

    // Device, event-type and Wiegand-format operations.

    /// GET devices.
    const TJsonValue* getDevices(TResponse& response);
    /// getDevices, then, when ok and under the lock throughout, one device per row of "DeviceCollection".
    const TJsonValue* getDevicesList(TResponse& response, TDevices& devices);
    /// GET event_types.
    const TJsonValue* getEventTypes(TResponse& response);
    /// getEventTypes, then, when ok and under the lock throughout, one event type per row of
    /// "EventTypeCollection" whose "name" holds one of the non-empty `filter` texts (case-sensitive).
    const TJsonValue* getEventTypesList(TResponse& response, TEventTypes& event_types,
                                        const std::vector<std::string>& filter);
    /// GET cards/wiegand_formats; one format per row of "WiegandFormatCollection", whatever the outcome,
    /// before the outcome is read.
    const TJsonValue* getWiegandFormats(TResponse& response, TWiegandFormats& wiegandFormats);

private:
    friend struct TDM_BS2APITestAccess;

    /// One REST call: method, path appended to `url`, query parameters, JSON body.
    struct TCall
    {
        THttpMethod Method = THttpMethod::Get;
        std::string Path;
        std::vector<std::pair<std::string, std::string>> Query;
        std::optional<std::string> Body;
        bool SessionHeader = true;
    };

    /// Runs one REST operation under the instance's lock and turns any error into a plain std::runtime_error
    /// with the same message.
    template <class F> auto LockedOperation(F&& operation) -> decltype(operation())
    {
        std::lock_guard lock(FLock);
        return WithPlainErrors(std::forward<F>(operation));
    }

    /// Steps shared by every REST operation up to the reply status: base URL, method, cleared parameters,
    /// headers, body, synchronous execution, then the protocol error handler. Caller holds FLock.
    void Send(const TCall& call);
    /// Takes the reply's JSON object into RESTResponse; raises (with `ok` false) when the reply holds none.
    const TJsonValue* TakeReply(TResponse& response);
    /// Send, TakeReply and ParseResponse: an operation that reads nothing but the outcome.
    const TJsonValue* Call(TResponse& response, const TCall& call);
    /// Send and TakeReply, then `read` on the reply, then ParseResponse: for the readers that read rows
    /// whatever the outcome.
    const TJsonValue* CallReadingFirst(TResponse& response, const TCall& call,
                                       const std::function<void(const TJsonValue& reply)>& read);
    /// POST events/search with `body`; when ok, appends the rows of "EventCollection". Caller holds FLock.
    const TJsonValue* SearchEvents(TResponse& response, TObjectList<TMarcatge>& marcatges, std::string body);
    static void ParseResponse(TResponse& response, const TJsonValue& reply);
    /// Raises "HTTPProtocolError:<status>" for every status of 300 or more but 400 and 401.
    void RESTRequestHTTPProtocolError();

    // Handlers of the WebSocket client's events. They run on the reader thread (the connected handler on the
    // thread of EventsActivate); what they raise goes back to the WebSocket client.
    void ipeWebSocketClientConnected(int StatusCode, const std::string& Description);
    void ipeWebSocketClientDataIn(int DataFormat, const std::string& Text, const std::vector<std::uint8_t>& TextB,
                                  bool EOM);
    void ipeWebSocketClientDisconnected(int StatusCode, const std::string& Description);
    void ipeWebSocketClientError(int ErrorCode, const std::string& Description);
    void ipeWebSocketClientSSLServerAuthentication(const std::string& CertEncoded,
                                                   const std::vector<std::uint8_t>& CertEncodedB,
                                                   const std::string& CertSubject, const std::string& CertIssuer,
                                                   const std::string& Status, bool& Accept);
    /// POST events/start or events/stop with the body "{}"; the reply is not read.
    void PostEventsRequest(const std::string& path);

    std::recursive_mutex FLock;
    THttpRequest RESTRequest;
    std::unique_ptr<TJsonValue> RESTResponse;

    std::string bs_session_id;
    std::string url;
    std::string login_id;
    std::string password;

    // The reader thread reads the callback while EventsActivate may replace it; it is never called under
    // this lock, so the callback is free to call back into the instance.
    std::mutex FSocketEventLock;
    TBS2SocketEvent OnSocketEvent;
    TBS2SocketClosed OnSocketClosed;
    // True while this module closes the stream itself, so that its own close is not told as the stream's end.
    std::atomic<bool> FClosingStream{false};

    // Last, so it goes first: its reader thread calls the handlers, which use everything above.
    TWebSocketClient ipeWebSocketClient;
};
