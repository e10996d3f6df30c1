#include "bs2api/BS2_API.h"

#include <stdexcept>

#include "bs2api/Wire.h"

namespace {

constexpr const char* SessionHeader = "bs-session-id";
constexpr const char* JsonContentType = "application/json";

} // namespace

TDM_BS2API::TDM_BS2API()
{
    // The handlers capture `this`, which stays valid because the module cannot be copied and the
    // client is its member. They are in place before a stream can be opened.
    auto& ws = ipeWebSocketClient;
    ws.OnConnected = [this](int code, const std::string& text) { ipeWebSocketClientConnected(code, text); };
    ws.OnDataIn = [this](int format, const std::string& text, const std::vector<std::uint8_t>& bytes, bool eom) {
        ipeWebSocketClientDataIn(format, text, bytes, eom);
    };
    ws.OnDisconnected = [this](int code, const std::string& text) { ipeWebSocketClientDisconnected(code, text); };
    ws.OnError = [this](int code, const std::string& text) { ipeWebSocketClientError(code, text); };
    // `accept` is passed on by reference, so the handler's decision gets back to the WebSocket
    // client.
    ws.OnSSLServerAuthentication = [this](const std::string& pem, const std::vector<std::uint8_t>& der,
                                          const std::string& subject, const std::string& issuer,
                                          const std::string& status, bool& accept) {
        ipeWebSocketClientSSLServerAuthentication(pem, der, subject, issuer, status, accept);
    };
}

TDM_BS2API::~TDM_BS2API()
{
    // The stream goes with the module: that is no end to tell.
    FClosingStream = true;
}

const TJsonValue* TDM_BS2API::Login(TResponse& response, bool isHTTPS, const std::string& t_ip,
                                    const std::string& t_port, const std::string& t_login_id,
                                    const std::string& t_password)
{
    const std::string baseUrl = std::string(isHTTPS ? "https" : "http") + "://" + t_ip + ":" + t_port + "/api/";
    return Login(response, baseUrl, t_login_id, t_password);
}

const TJsonValue* TDM_BS2API::Login(TResponse& response, const std::string& t_url, const std::string& t_login_id,
                                    const std::string& t_password)
{
    // Held across both the storing and the nested Login, which takes the recursive lock again, so
    // no other thread can swap the credentials in between.
    return LockedOperation([&] {
        // Stored first, so a failed sign-in still leaves them for the next attempt.
        url = t_url;
        login_id = t_login_id;
        password = t_password;
        const TJsonValue* reply = Login(response);
        // The nested Login reports a refusal only through `response`; here it becomes an error,
        // with the server's code and message still in `response`.
        if (!response.ok)
            throw std::runtime_error("Invalid Login");
        return reply;
    });
}

const TJsonValue* TDM_BS2API::Login(TResponse& response)
{
    return LockedOperation([&] {
        // Signing in carries no session header, so an old id is not sent along. If Send raises,
        // for example on status 500, the earlier session id stays.
        Send({.Method = THttpMethod::Post,
              .Path = "login",
              .Body = JsonBody(R"({"User": {"login_id": "<>","password": "<>"}})", {login_id, password}),
              .SessionHeader = false});
        // Taken from every reply that got past the status check, so a refused sign-in (400, 401) leaves the
        // session empty rather than keeping the earlier one.
        bs_session_id = RESTRequest.Header(SessionHeader).value_or("");
        const TJsonValue* reply = TakeReply(response);
        ParseResponse(response, *reply);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::Logout(TResponse& response)
{
    return LockedOperation([&] {
        Send({.Method = THttpMethod::Post, .Path = "logout"});
        const TJsonValue* reply = TakeReply(response);
        // Reached only when Send and TakeReply succeeded; after an error the id is kept, so the
        // sign-out can be tried again.
        bs_session_id.clear();
        ParseResponse(response, *reply);
        return reply;
    });
}

void TDM_BS2API::Send(const TCall& call)
{
    // Joined without a separator, hence the final "/" that the base URL needs: ".../api/" and
    // "login" give ".../api/login".
    RESTRequest.SetBaseUrl(url + call.Path);
    RESTRequest.SetMethod(call.Method);
    // The request object is reused, so this has to come before the headers and query values of the
    // new call are added.
    RESTRequest.ClearParams();
    RESTRequest.AddHeader("Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,");
    RESTRequest.AddHeader("Accept-Charset", "utf-8, *;q=0.8");
    // Sent also when empty: the module never checks whether it is signed in and leaves that to the server.
    if (call.SessionHeader)
        RESTRequest.AddHeader(SessionHeader, bs_session_id);
    for (const auto& [name, value] : call.Query)
        RESTRequest.AddQueryParameter(name, value);
    if (call.Body)
        RESTRequest.SetBody(*call.Body, JsonContentType);
    RESTRequest.Execute();
    // Raises before any reply is taken, so RESTResponse and the caller's TResponse still hold what
    // they held before the call.
    RESTRequestHTTPProtocolError();
}

const TJsonValue* TDM_BS2API::TakeReply(TResponse& response)
{
    auto value = TJsonValue::Parse(RESTRequest.Body());
    if (!value || !value->IsObject()) {
        // ParseResponse is not reached on this path, so `ok` is reset here. The former reply stays
        // in RESTResponse.
        response.ok = false;
        throw std::runtime_error("BioStar 2 reply holds no JSON object (HTTP status " +
                                 std::to_string(RESTRequest.Status()) + ")");
    }
    // Frees the former reply, and with it every pointer into it that an earlier operation
    // returned.
    RESTResponse = std::move(value);
    return RESTResponse.get();
}

const TJsonValue* TDM_BS2API::Call(TResponse& response, const TCall& call)
{
    Send(call);
    const TJsonValue* reply = TakeReply(response);
    ParseResponse(response, *reply);
    return reply;
}

const TJsonValue* TDM_BS2API::CallReadingFirst(TResponse& response, const TCall& call,
                                               const std::function<void(const TJsonValue& reply)>& read)
{
    Send(call);
    const TJsonValue* reply = TakeReply(response);
    // Runs before the verdict is read, so rows are taken from a refused reply too. If `read`
    // raises, `response` is left as it was.
    read(*reply);
    ParseResponse(response, *reply);
    return reply;
}

void TDM_BS2API::ParseResponse(TResponse& response, const TJsonValue& reply)
{
    // Reset first, so a reply without "Response" or without "code" counts as failed.
    response.ok = false;
    for (const auto& member : reply.Members()) {
        if (member.Name != "Response")
            continue;
        for (const auto& field : member.Value->Members()) {
            if (field.Name == "code") {
                response.code = field.Value->ValueText();
                // Compared as text: "0" is success, "10" is not. Should "code" occur twice, the
                // last one decides.
                response.ok = response.code == "0";
            } else if (field.Name == "message") {
                response.message = field.Value->ValueText();
            }
        }
        // Only the first "Response" counts; one that is no object has no members and so yields nothing.
        break;
    }
}

void TDM_BS2API::RESTRequestHTTPProtocolError()
{
    // 200 to 299 pass, and so do 400 and 401; 302 raises "HTTPProtocolError:302".
    const int status = RESTRequest.Status();
    // 400 and 401 carry the server's verdict in a JSON body and are read like any other answer.
    if (status >= 300 && status != 400 && status != 401)
        throw std::runtime_error("HTTPProtocolError:" + std::to_string(status));
}
