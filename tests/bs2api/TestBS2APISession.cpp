/*
 * Checks how TDM_BS2API signs in and out, which session header it sends, and how it reports
 * refused, malformed and missing replies. The tests run against a simulator whose answer to a path
 * can be scripted beforehand; the client call follows, and then the response or the recorded
 * requests are inspected. The client's session is read from the header of one more Logout, which
 * also clears it, so that probe comes last or is followed by a new sign-in. Tables of cases cover
 * the login failures, the reading of the response object and the logout outcomes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "bs2api/BS2_API.h"
#include "tests/support/SimulatorFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* Success = R"({"Response":{"code":"0","message":"Success"}})";

TSimReply Reply(int status, std::string body)
{
    TSimReply reply;
    reply.Status = status;
    reply.Headers = {{"Content-Type", "application/json"}};
    reply.Body = std::move(body);
    return reply;
}

TSimReply Dropped()
{
    TSimReply reply;
    reply.Drop = true;
    return reply;
}

/// libcurl sends a request again, once, when a reused connection closes without an answer; a dropped request
/// is therefore scripted twice to reach the caller as a failed transfer.
void Script(TBs2Simulator& sim, const std::string& path, const TSimReply& reply)
{
    sim.ScriptReply("POST", path, reply);
    // Only a drop needs the second entry. For any other answer it would stay queued and be given
    // to the next request on the path, such as the repeated sign-in in the login failure test.
    if (reply.Drop)
        sim.ScriptReply("POST", path, reply);
}

/// The message of what `operation` raises, after checking that it is a plain std::runtime_error and not the
/// kind of the first error.
template <class F> std::string RaisedMessage(F&& operation)
{
    try {
        operation();
    } catch (const std::exception& e) {
        // typeid on the reference gives the dynamic type, so an exception of a class derived from
        // std::runtime_error fails here although the handler catches it.
        EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

class BS2APISession : public TSimulatorFixture
{
protected:
    // Leaves the client with an open session and with a stored address and credentials, which the
    // form of Login that takes only a response uses later. A failed ASSERT ends this helper but
    // not the calling test.
    void SignIn()
    {
        TResponse response;
        API.Login(response, false, Server().Host(), Server().Port(), TSimulatorServer::AdminLogin,
                  TSimulatorServer::AdminPassword);
        ASSERT_TRUE(response.ok);
    }

    /// The session header of the next request, seen through a Logout that the simulator answers as scripted
    /// (which clears the session).
    std::optional<std::string> NextSessionHeader()
    {
        // Some tests have already logged out, and that earlier request could be found in place of
        // the probe.
        Sim().ClearRequests();
        Sim().ScriptReply("POST", "/api/logout", Reply(200, Success));
        TResponse response;
        API.Logout(response);
        // An empty optional means that no request came or that it had no such header; a header
        // sent without a value gives an optional holding an empty text.
        const auto sent = Sim().WaitForRequest("POST", "/api/logout", 5s);
        return sent ? sent->Header("bs-session-id") : std::nullopt;
    }

    TDM_BS2API API;
};

TEST_F(BS2APISession, LoginByAddressPostsTheExactBodyWithoutSessionHeader)
{
    SignIn();
    const auto sent = Sim().WaitForRequest("POST", "/api/login", 5s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Body, R"({"User": {"login_id": "admin","password": "admin-password"}})");
    EXPECT_FALSE(sent->Header("bs-session-id"));
    EXPECT_EQ(sent->Header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(sent->Header("Accept").value_or(""), "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_EQ(sent->Header("Accept-Charset").value_or(""), "utf-8, *;q=0.8");
}

TEST_F(BS2APISession, LoginKeepsTheSessionIdAndSendsItOnLaterCalls)
{
    TResponse response;
    const TJsonValue* reply =
        API.Login(response, Server().BaseUrl(), TSimulatorServer::AdminLogin, TSimulatorServer::AdminPassword);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.code, "0");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->FindValue("User.user_id")->ValueText(), TSimulatorServer::AdminUserId);

    const auto sessions = Sim().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    Sim().ClearRequests();
    API.Logout(response);
    EXPECT_TRUE(response.ok);
    EXPECT_TRUE(Sim().Sessions().empty());
    const auto sent = Sim().WaitForRequest("POST", "/api/logout", 5s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Header("bs-session-id").value_or("?"), sessions[0]);
    EXPECT_EQ(sent->Body, "");
}

TEST_F(BS2APISession, PasswordWithQuoteAndBackslashIsEscaped)
{
    // The raw literal holds one quote and one backslash, and in the body each gains a backslash in
    // front. The simulator's user is given with the same escapes, so the sign-in succeeds only if
    // the text survives both ways.
    const std::string password = R"(p"a\ss)";
    Sim().AddUser(R"({"user_id":"7","name":"Quoted","login_id":"q\"uote","password":"p\"a\\ss"})");
    TResponse response;
    API.Login(response, Server().BaseUrl(), "q\"uote", password);
    EXPECT_TRUE(response.ok);
    const auto sent = Sim().WaitForRequest("POST", "/api/login", 5s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Body, R"({"User": {"login_id": "q\"uote","password": "p\"a\\ss"}})");
}

TEST_F(BS2APISession, CallBeforeSignInSendsAnEmptySessionHeader)
{
    TResponse response;
    // The refused sign-in opens no session but still gives the client the server address, which
    // the Logout of the probe needs.
    EXPECT_THROW(API.Login(response, Server().BaseUrl(), TSimulatorServer::AdminLogin, "wrong"), std::runtime_error);
    EXPECT_EQ(NextSessionHeader(), std::optional<std::string>(""));
}

struct TLoginFailure
{
    const char* Name;
    TSimReply Answer;
    std::string Message; // empty: the transfer's own text, whatever it is
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const TLoginFailure& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APILoginFailure : public BS2APISession, public ::testing::WithParamInterface<TLoginFailure>
{
};

TEST_P(BS2APILoginFailure, RaisesPlainErrorAndKeepsCredentials)
{
    // Signing in as the administrator first puts other credentials in the client, so the last
    // check shows that the failed call replaced them.
    SignIn();
    Script(Sim(), "/api/login", GetParam().Answer);
    TResponse response;
    const std::string message =
        RaisedMessage([&] { API.Login(response, false, Server().Host(), Server().Port(), "someone", "secret-word"); });
    if (!GetParam().Message.empty()) {
        EXPECT_EQ(message, GetParam().Message);
    }
    EXPECT_EQ(message.find("secret-word"), std::string::npos);

    // The credentials were stored before the request: a sign-in with the stored values sends them again.
    Sim().ClearRequests();
    // This form reports a refusal through the response and does not raise, so the test goes on
    // even if the simulator does not know the user.
    API.Login(response);
    const auto sent = Sim().WaitForRequest("POST", "/api/login", 5s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Body, R"({"User": {"login_id": "someone","password": "secret-word"}})");
}

// The status is judged before the body: 404 with plain text and 500 with code "0" both give the
// protocol error. With 400 or 401 and a JSON object, or 200 without code "0", the text is "Invalid
// Login". A 200 whose body is an array, cut short, empty or not JSON gives the message about the
// missing object.
INSTANTIATE_TEST_SUITE_P(
    Answers, BS2APILoginFailure,
    ::testing::Values(
        TLoginFailure{"Status401", Reply(401, R"({"Response":{"code":"10","message":"Login required"}})"),
                      "Invalid Login"},
        TLoginFailure{"Status400", Reply(400, R"({"Response":{"code":"101","message":"Failed"}})"), "Invalid Login"},
        TLoginFailure{"SuccessStatusWithoutCodeZero", Reply(200, R"({"Response":{"code":"1"}})"), "Invalid Login"},
        TLoginFailure{"SuccessStatusWithoutResponse", Reply(200, R"({"User":{}})"), "Invalid Login"},
        TLoginFailure{"Status404", Reply(404, "not found"), "HTTPProtocolError:404"},
        TLoginFailure{"Status500", Reply(500, R"({"Response":{"code":"0"}})"), "HTTPProtocolError:500"},
        TLoginFailure{"Status302", Reply(302, ""), "HTTPProtocolError:302"},
        TLoginFailure{"NotJson", Reply(200, "<html>ok</html>"),
                      "BioStar 2 reply holds no JSON object (HTTP status 200)"},
        TLoginFailure{"JsonArray", Reply(200, R"([{"Response":{"code":"0"}}])"),
                      "BioStar 2 reply holds no JSON object (HTTP status 200)"},
        TLoginFailure{"Truncated", Reply(200, R"({"Response":{"code":"0")"),
                      "BioStar 2 reply holds no JSON object (HTTP status 200)"},
        TLoginFailure{"EmptyBody", Reply(200, ""), "BioStar 2 reply holds no JSON object (HTTP status 200)"},
        TLoginFailure{"NoAnswer", Dropped(), ""}),
    [](const auto& c) { return c.param.Name; });

// The reply was read, so its session replaces the stored one; it carries none, hence the empty
// header afterwards. Unlike the forms that take credentials, this Login does not raise for a 401.
TEST_F(BS2APISession, RefusedSignInTakesTheReplysEmptySession)
{
    SignIn();
    Sim().ScriptReply("POST", "/api/login", Reply(401, R"({"Response":{"code":"10"}})"));
    TResponse response;
    API.Login(response);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.code, "10");
    EXPECT_EQ(NextSessionHeader(), std::optional<std::string>(""));
}

TEST_F(BS2APISession, SignInFailingBeforeTheReplyIsReadKeepsTheSession)
{
    for (const TSimReply& answer : {Reply(500, "{}"), Dropped()}) {
        // The probe at the end of each round clears the session, so every round needs a new one.
        // back() then takes the latest, since sessions of earlier rounds may still be listed.
        SignIn();
        const std::string session = Sim().Sessions().back();
        Script(Sim(), "/api/login", answer);
        TResponse response;
        EXPECT_THROW(API.Login(response), std::runtime_error);
        EXPECT_EQ(NextSessionHeader(), session);
    }
}

struct TOutcomeCase
{
    const char* Name;
    std::string Body;
    bool Ok;
    std::string Code;
    std::string Message;
};

void PrintTo(const TOutcomeCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APIParseResponse : public BS2APISession, public ::testing::WithParamInterface<TOutcomeCase>
{
};

// Read through Logout, which raises nothing for a reply whose code is not "0".
TEST_P(BS2APIParseResponse, ReadsTheFirstResponseMember)
{
    SignIn();
    Sim().ScriptReply("POST", "/api/logout", Reply(200, GetParam().Body));
    // The earlier values reveal what the call leaves alone: code and message keep their text when
    // the reply lacks them, while ok has to become false unless a code "0" was read.
    TResponse response{true, "earlier", "earlier message"};
    const TJsonValue* reply = API.Logout(response);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->ToJson(), TJsonValue::Parse(GetParam().Body)->ToJson());
    EXPECT_EQ(response.ok, GetParam().Ok);
    EXPECT_EQ(response.code, GetParam().Code);
    EXPECT_EQ(response.message, GetParam().Message);
}

// The code is compared as text: the number 0 reads as "0" and counts as success, "00" does not. Of
// two codes in one object the last is used, here "5", but of two Response members the first is
// used, so code "9" is ignored. Values of other kinds are kept as their JSON text, such as "true"
// and "null".
INSTANTIATE_TEST_SUITE_P(
    Replies, BS2APIParseResponse,
    ::testing::Values(
        TOutcomeCase{"Success", R"({"Response": {"code": "0", "message": "Success"}})", true, "0", "Success"},
        TOutcomeCase{"NoCode", R"({"Response": {"message": "Success"}})", false, "earlier", "Success"},
        TOutcomeCase{"NumberZero", R"({"Response": {"code": 0}})", true, "0", "earlier message"},
        TOutcomeCase{"DoubleZero", R"({"Response": {"code": "00"}})", false, "00", "earlier message"},
        TOutcomeCase{"LastCodeWins", R"({"Response": {"code": "0", "code": "5"}})", false, "5", "earlier message"},
        TOutcomeCase{"FirstResponseOnly", R"({"x": 1, "Response": {"code": "0"}, "Response": {"code": "9"}})", true,
                     "0", "earlier message"},
        TOutcomeCase{"ResponseIsText", R"({"Response": "0"})", false, "earlier", "earlier message"},
        TOutcomeCase{"NamesAreCaseSensitive", R"({"response": {"code": "0"}, "Response": {"Code": "0"}})", false,
                     "earlier", "earlier message"},
        TOutcomeCase{"ValueTexts", R"({"Response": {"code": true, "message": null}})", false, "true", "null"},
        TOutcomeCase{"NoResponse", R"({})", false, "earlier", "earlier message"}),
    [](const auto& c) { return c.param.Name; });

struct TLogoutCase
{
    const char* Name;
    TSimReply Answer;
    std::string Message; // empty: returns normally
    bool SessionCleared;
};

void PrintTo(const TLogoutCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APILogout : public BS2APISession, public ::testing::WithParamInterface<TLogoutCase>
{
};

TEST_P(BS2APILogout, ClearsTheSessionOnlyForAJsonReply)
{
    SignIn();
    const std::string session = Sim().Sessions().at(0);
    Sim().ScriptReply("POST", "/api/logout", GetParam().Answer);
    TResponse response;
    if (GetParam().Message.empty()) {
        API.Logout(response);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.code, "10");
    } else {
        EXPECT_EQ(RaisedMessage([&] { API.Logout(response); }), GetParam().Message);
    }
    EXPECT_EQ(NextSessionHeader(), GetParam().SessionCleared ? "" : session);
}

// The 503 reply holds a JSON object and still leaves the session, because its status is rejected
// first; the 200 reply fails at its body. Only the 401 reply is read as an answer, and it clears
// the session.
INSTANTIATE_TEST_SUITE_P(
    Answers, BS2APILogout,
    ::testing::Values(
        TLogoutCase{"Status401", Reply(401, R"({"Response":{"code":"10","message":"Login required"}})"), "", true},
        TLogoutCase{"Status503", Reply(503, "{}"), "HTTPProtocolError:503", false},
        TLogoutCase{"NotJson", Reply(200, "bye"), "BioStar 2 reply holds no JSON object (HTTP status 200)", false}),
    [](const auto& c) { return c.param.Name; });

TEST_F(BS2APISession, LogoutWithoutAnswerRaisesAndKeepsTheSession)
{
    SignIn();
    const std::string session = Sim().Sessions().at(0);
    Script(Sim(), "/api/logout", Dropped());
    TResponse response;
    // The text comes from the failed transfer and is not fixed, so it only has to be non-empty.
    EXPECT_NE(RaisedMessage([&] { API.Logout(response); }), "");
    EXPECT_EQ(NextSessionHeader(), session);
}

// One request object serves the instance: calls from several threads must take turns, not share it.
TEST_F(BS2APISession, CallsFromSeveralThreadsTakeTurns)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                // An exception that left the thread function would end the whole program, so it is
                // counted instead.
                try {
                    TResponse response;
                    API.Login(response, Server().BaseUrl(), TSimulatorServer::AdminLogin,
                              TSimulatorServer::AdminPassword);
                    if (!response.ok)
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // Four threads with fifteen sign-ins each open 4 * 15 = 60 sessions; a smaller number would
    // mean that sign-ins were lost or mixed up.
    EXPECT_EQ(Sim().Sessions().size(), 60u);
}

} // namespace
