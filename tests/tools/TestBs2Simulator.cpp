/*
 * Tests the simulator's REST side, the loading of scenario files, and the bs2sim program as a
 * separate process. The REST tests send requests through one shared request object and compare the
 * replies with exact texts, then look into the simulator for the sessions, users and recorded
 * requests the calls left behind. The scenario tests write a temporary JSON file and load it,
 * either in this process or by starting the program with it and talking to the port it prints.
 */
#include "tools/bs2sim/Bs2Simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/http/Http.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempFolder.h"

// POSIX leaves the declaration of environ to the program; it is passed on so that the started
// simulator inherits this environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Compared with whole reply bodies, so spacing and member order count too.
constexpr const char* LoginFailed =
    R"({"Response":{"code":"101","message":"Failed to login for invalid username or password"}})";
constexpr const char* LoginRequired = R"({"Response":{"code":"10","message":"Login required."}})";
constexpr const char* Success = R"({"Response":{"code":"0","message":"Success"}})";

class Bs2SimulatorRest : public TSimulatorFixture
{
protected:
    /// One request; a null session sends no session header.
    void Call(const std::string& method, const std::string& path, const char* session, const std::string& body = "")
    {
        // An unlisted method makes at() throw, so a typo in a test fails at once.
        static const std::map<std::string, THttpMethod> methods = {{"GET", THttpMethod::Get},
                                                                   {"POST", THttpMethod::Post},
                                                                   {"PUT", THttpMethod::Put},
                                                                   {"DELETE", THttpMethod::Delete}};
        // The request object is reused, so what the previous call set is cleared before this one
        // is built.
        FHttp.ClearParams();
        FHttp.SetBaseUrl(Server().BaseUrl() + path);
        FHttp.SetMethod(methods.at(method));
        // Null and "" differ: null sends no header, while "" sends one with an empty value. The
        // session tests use both.
        if (session)
            FHttp.AddHeader("bs-session-id", session);
        if (!body.empty())
            FHttp.SetBody(body, "application/json");
        FHttp.Execute();
    }

    std::string Login(const std::string& loginId = TSimulatorServer::AdminLogin,
                      const std::string& password = TSimulatorServer::AdminPassword)
    {
        // The values are pasted in without escaping, so a quote or backslash in them would break
        // the JSON.
        Call("POST", "login", nullptr,
             R"({"User": {"login_id": ")" + loginId + R"(","password": ")" + password + "\"}}");
        return FHttp.Header("bs-session-id").value_or("");
    }

    THttpRequest FHttp;
};

TEST_F(Bs2SimulatorRest, LoginGivesASessionAndTheUser)
{
    const std::string session = Login();
    EXPECT_EQ(FHttp.Status(), 200);
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{32}"))) << session;
    EXPECT_THAT(FHttp.Body(), ::testing::StartsWith(R"({"User":{"user_id":"1","name":"Administrator",)"));
    EXPECT_THAT(FHttp.Body(), ::testing::EndsWith(R"(,"Response":{"code":"0","message":"Success"}})"));
    EXPECT_THAT(FHttp.Body(), ::testing::Not(::testing::HasSubstr("admin-password")));
    // This second login replaces the reply held in FHttp, so the checks on the first body have to
    // come before it.
    EXPECT_NE(Login(), session);
    EXPECT_EQ(Sim().Sessions().size(), 2u);
}

TEST_F(Bs2SimulatorRest, WrongCredentialsAreRefused)
{
    const std::pair<const char*, std::string> cases[] = {
        {"wrong password", R"({"User": {"login_id": "admin","password": "nope"}})"},
        {"unknown login", R"({"User": {"login_id": "nobody","password": "admin-password"}})"},
        {"password case", R"({"User": {"login_id": "admin","password": "ADMIN-PASSWORD"}})"},
        {"no User", R"({"login_id": "admin","password": "admin-password"})"},
        {"not JSON", "login please"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        Call("POST", "login", nullptr, body);
        EXPECT_EQ(FHttp.Status(), 400);
        EXPECT_EQ(FHttp.Body(), LoginFailed);
        // A refused login must not hand out a session id, and the check after the loop confirms
        // that none was created inside the simulator either.
        EXPECT_EQ(FHttp.Header("bs-session-id"), std::nullopt);
    }
    EXPECT_TRUE(Sim().Sessions().empty());
}

TEST_F(Bs2SimulatorRest, EveryPathButLoginWantsALiveSession)
{
    const std::string live = Login();
    const std::pair<std::string, std::string> paths[] = {
        {"POST", "logout"}, {"GET", "users/1"}, {"PUT", "users/1"}, {"POST", "events/start"}, {"POST", "events/stop"},
    };
    for (const auto& [method, path] : paths) {
        // Five paths with three bad sessions each make 15 requests: no header, an empty one, and a
        // well-formed id that was never issued.
        for (const char* session : {static_cast<const char*>(nullptr), "", "0123456789abcdef0123456789abcdef"}) {
            SCOPED_TRACE(method + " " + path + " with " + (session ? "\"" + std::string(session) + "\"" : "none"));
            Call(method, path, session, method == "PUT" ? R"({"User": {"name":"x"}})" : "");
            EXPECT_EQ(FHttp.Status(), 401);
            EXPECT_EQ(FHttp.Body(), LoginRequired);
        }
    }
    // The refused logouts must not have ended the live session, nor may any refused request have
    // added one.
    EXPECT_EQ(Sim().Sessions(), std::vector<std::string>{live});
}

TEST_F(Bs2SimulatorRest, UnknownPathsAndMethodsAreNotFound)
{
    const std::string session = Login();
    // A known path with the wrong method counts as not found, not as a method error, and a user
    // path needs exactly one non-empty id. The session is live, so a 401 cannot hide the 404.
    const std::pair<std::string, std::string> cases[] = {
        {"GET", "doors"}, {"GET", "login"}, {"DELETE", "users/1"}, {"GET", "users/"}, {"GET", "users/1/cards"},
    };
    for (const auto& [method, path] : cases) {
        SCOPED_TRACE(method + " " + path);
        Call(method, path, session.c_str());
        EXPECT_EQ(FHttp.Status(), 404);
    }
}

TEST_F(Bs2SimulatorRest, LogoutEndsOnlyItsSession)
{
    const std::string first = Login();
    const std::string second = Login();
    Call("POST", "logout", first.c_str());
    EXPECT_EQ(FHttp.Status(), 200);
    EXPECT_EQ(FHttp.Body(), Success);
    Call("GET", "users/1", first.c_str());
    EXPECT_EQ(FHttp.Status(), 401);
    Call("GET", "users/1", second.c_str());
    EXPECT_EQ(FHttp.Status(), 200);
}

TEST_F(Bs2SimulatorRest, UsersAreKeptWithStringValues)
{
    // The input mixes numbers, a boolean and a null on purpose: numbers and booleans come back as
    // strings (2 as "2", true as "true"), while null stays null.
    Sim().AddUser(R"({"user_id":"5053064","name":"Anna Puig","card_count":2,"disabled":true,)"
                  R"("user_group_id":{"id":3,"name":"Staff"},"email":null})");
    const std::string session = Login();
    Call("GET", "users/5053064", session.c_str());
    EXPECT_EQ(FHttp.Status(), 200);
    // Fields the test did not give are filled with defaults, and the order is the simulator's own,
    // not that of the input: email was given last but comes third.
    EXPECT_EQ(
        FHttp.Body(),
        R"({"User":{"user_id":"5053064","name":"Anna Puig","email":null,"phone":"",)"
        R"("user_group_id":{"id":"3","name":"Staff"},"disabled":"true","start_datetime":"2001-01-01T00:00:00.00Z",)"
        R"("expiry_datetime":"2030-12-31T23:59:00.00Z","status":"AC","last_modify":"0","card_count":"2",)"
        R"("face_template_count":"0","fingerprint_template_count":"0","password_exists":"false",)"
        R"("pin_exists":"false","photo_exists":"false"},"Response":{"code":"0","message":"Success"}})");

    // A PUT changes just the fields it names, but replaces a nested object whole: the group
    // becomes {"id":"4"} and loses its name "Staff". Milliseconds are cut from .000Z to .00Z, and
    // a field not known before is added at the end.
    Call("PUT", "users/5053064", session.c_str(),
         R"({"User": {"start_datetime":"2024-05-01T00:00:00.000Z","user_group_id":{"id":4},"nickname":"An"}})");
    EXPECT_EQ(FHttp.Status(), 200);
    EXPECT_EQ(FHttp.Body(), Success);
    const std::string stored = Sim().User("5053064").value_or("");
    EXPECT_THAT(stored, ::testing::HasSubstr(R"("start_datetime":"2024-05-01T00:00:00.00Z")"));
    EXPECT_THAT(stored, ::testing::HasSubstr(R"("user_group_id":{"id":"4"})"));
    EXPECT_THAT(stored, ::testing::EndsWith(R"(,"nickname":"An"})"));
}

TEST_F(Bs2SimulatorRest, UserIdsArePercentDecoded)
{
    Sim().AddUser(R"({"user_id":"a b/c","name":"Odd"})");
    const std::string session = Login();
    // The slash has to be encoded, or the id would be read as two path segments and answered with
    // 404.
    Call("GET", "users/" + THttpRequest::Encode("a b/c"), session.c_str());
    EXPECT_EQ(FHttp.Status(), 200);
    // The recorded path keeps its encoding; decoding happens just for the user lookup.
    EXPECT_EQ(Sim().Requests().back().Path, "/api/users/a%20b%2Fc");
}

TEST_F(Bs2SimulatorRest, BadUserRequestsAreRefused)
{
    const std::string session = Login();
    struct TCase
    {
        std::string Method, Path, Body;
        int Status;
    };
    // An unknown user gives 404; a body that is not JSON, or lacks the User object, gives 400.
    const TCase cases[] = {
        {"GET", "users/404", "", 404},
        {"PUT", "users/404", R"({"User": {"name":"x"}})", 404},
        {"PUT", "users/1", "not json", 400},
        {"PUT", "users/1", R"({"name":"x"})", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Path + " " + c.Body);
        Call(c.Method, c.Path, session.c_str(), c.Body);
        EXPECT_EQ(FHttp.Status(), c.Status);
    }
    // AddUser() reports bad input by throwing: a user needs an id, and the text must be a JSON
    // object.
    EXPECT_THROW(Sim().AddUser(R"({"name":"no id"})"), ESimulatorError);
    EXPECT_THROW(Sim().AddUser("[]"), ESimulatorError);
}

TEST_F(Bs2SimulatorRest, ScriptedRepliesAreUsedOnceInTurn)
{
    // Each scripted reply serves one matching request, in the order added, so the third login is
    // handled normally.
    Sim().ScriptReply("POST", "/api/login", {500, {{"X-Test", "first"}}, "one"});
    Sim().ScriptReply("POST", "/api/login", {401, {}, R"({"Response":{"code":"10"}})"});
    Login();
    EXPECT_EQ(FHttp.Status(), 500);
    EXPECT_EQ(FHttp.Header("x-test"), "first");
    EXPECT_EQ(FHttp.Body(), "one");
    Login();
    EXPECT_EQ(FHttp.Status(), 401);
    EXPECT_TRUE(Sim().Sessions().empty()) << "a scripted reply does not sign in";
    Login();
    EXPECT_EQ(FHttp.Status(), 200);
}

TEST_F(Bs2SimulatorRest, DelayedReplyIsHandledNormally)
{
    // Status 0 with a delay does not replace the reply: the simulator waits 200 ms and then
    // handles the login as usual, so a session is still created.
    Sim().ScriptReply("POST", "/api/login", {0, {}, "", 200ms, false});
    const auto started = std::chrono::steady_clock::now();
    const std::string session = Login();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(FHttp.Status(), 200);
    EXPECT_EQ(Sim().Sessions(), std::vector<std::string>{session});
}

TEST_F(Bs2SimulatorRest, RequestsAreRecordedInOrder)
{
    const std::string session = Login();
    Call("PUT", "users/1?x=1", session.c_str(), R"({"User": {"name":"y"}})");
    Call("GET", "nowhere", nullptr);

    const auto requests = Sim().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/api/login");
    EXPECT_EQ(requests[0].Header("BS-SESSION-ID"), std::nullopt);
    EXPECT_EQ(requests[0].Body, R"({"User": {"login_id": "admin","password": "admin-password"}})");
    EXPECT_EQ(requests[1].Method, "PUT");
    EXPECT_EQ(requests[1].Path, "/api/users/1");
    // Path leaves the query out, while Target keeps it: "/api/users/1" against "/api/users/1?x=1".
    EXPECT_EQ(requests[1].Target, "/api/users/1?x=1");
    EXPECT_EQ(requests[1].Header("bs-session-id"), session);
    EXPECT_EQ(requests[2].Path, "/api/nowhere");
    EXPECT_EQ(Sim().WaitForRequest("GET", "/api/nowhere", 0ms)->Target, "/api/nowhere");
    // One such request was made, so asking for a second with no time to wait gives nothing.
    EXPECT_EQ(Sim().WaitForRequest("GET", "/api/nowhere", 0ms, 2), std::nullopt);
}

TEST_F(Bs2SimulatorRest, AnswersOverHttps)
{
    Restart(true);
    // Needed after the restart over TLS, since the client has to accept the simulator's
    // certificate before the login can get its 32-character id.
    TScopedCaTrust trust(Server().CA()->CaFile());
    EXPECT_EQ(Login().size(), 32u);
}

/// A scenario file in a temp folder of its own.
class TempFile
{
public:
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // anyone opens the path.
    explicit TempFile(const std::string& text) { std::ofstream(FPath) << text; }
    const std::string& Path() const { return FPath; }

private:
    // Must stay declared before FPath, whose initializer uses the folder; members are initialized
    // in declaration order.
    TTempFolder FFolder{"tovrin-scenario"};
    std::string FPath = (FFolder.Path() / "scenario.json").string();
};

TEST(Bs2SimScenario, LoadsUsersEventsAndInterval)
{
    TempFile file(R"({"users":[{"user_id":"7","login_id":"op","password":"pw"}],"event_interval_seconds":0.5,)"
                  R"("events":[{"user_id":"7","user_name":"Op","device_id":"99","tna_key":"2"},{}],)"
                  R"("cards":[{"card_id":"0012"}],"doors":[{"id":"1"},{"id":"2"}],"event_log":[{"id":"5"}]})");
    const TSimScenario scenario = TSimScenario::Load(file.Path());
    EXPECT_EQ(scenario.Users, std::vector<std::string>{R"({"user_id":"7","login_id":"op","password":"pw"})"});
    // 0.5 seconds in the file becomes 500 ms, so fractions are not rounded away.
    EXPECT_EQ(scenario.EventInterval, 500ms);
    // The rows of the separate collections end up in one list, each tagged with its collection and
    // keeping its JSON text, so "0012" keeps its leading zeros.
    const std::vector<std::pair<TSimCollection, std::string>> rows = {
        {TSimCollection::Cards, R"({"card_id":"0012"})"},
        {TSimCollection::Doors, R"({"id":"1"})"},
        {TSimCollection::Doors, R"({"id":"2"})"},
        {TSimCollection::EventLog, R"({"id":"5"})"},
    };
    EXPECT_EQ(scenario.Rows, rows);
    ASSERT_EQ(scenario.Events.size(), 2u);
    EXPECT_EQ(scenario.Events[0].UserId, "7");
    EXPECT_EQ(scenario.Events[0].UserName, "Op");
    EXPECT_EQ(scenario.Events[0].DeviceId, "99");
    EXPECT_EQ(scenario.Events[0].TnaKey, "2");
    // The second event is an empty object, so its fields keep the defaults of TSimEvent.
    EXPECT_EQ(scenario.Events[1].DeviceId, TSimEvent{}.DeviceId);
    EXPECT_EQ(scenario.Events[1].EventCode, "4867");

    TempFile broken("{\"users\":");
    EXPECT_THROW(TSimScenario::Load(broken.Path()), ESimulatorError);
    EXPECT_THROW(TSimScenario::Load("/nonexistent/scenario.json"), ESimulatorError);
}

/// The bs2sim program, started with a scenario; reads the port it prints and stops it with SIGTERM.
class TSimProgram
{
public:
    explicit TSimProgram(const std::string& scenario)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end, and the read end, which only
        // the parent uses, is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = std::string(TOVRIN_BIN_DIR) + "/bs2sim";
        std::vector<std::string> args = {program, "--scenario", scenario};
        // posix_spawn wants a null-terminated array of char pointers. These point into the strings
        // of args, so args must not change until the call returns.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copy of the write end; while it stayed open, FirstLine() would
        // block forever if the program ended without printing.
        close(out[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start " + program);
        FOut = fdopen(out[0], "r");
    }
    ~TSimProgram()
    {
        // The program is stopped before the pipe is closed, so it does not write to a pipe without
        // a reader.
        Stop();
        std::fclose(FOut);
    }

    /// The first line the program prints (blocks until it is there).
    std::string FirstLine()
    {
        char line[64] = {};
        // fgets keeps the newline and reads at most 63 characters; end of file before any text
        // gives an empty string.
        return std::fgets(line, sizeof line, FOut) ? std::string(line) : std::string();
    }

    int Stop()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, &FStatus, 0);
            // Clearing the pid makes a second call, such as the destructor's, return the saved
            // status without signalling a process that may have reused the number.
            FPid = -1;
        }
        return FStatus;
    }

private:
    pid_t FPid = -1;
    int FStatus = -1;
    std::FILE* FOut = nullptr;
};

TEST(Bs2SimProgram, ServesTheScenarioOnThePortItPrints)
{
    TempFile scenario(R"({"users":[{"user_id":"7","name":"Op","login_id":"op","password":"pw"}]})");
    TSimProgram program(scenario.Path());
    const std::string line = program.FirstLine();
    ASSERT_TRUE(std::regex_match(line, std::regex("[1-9][0-9]*\n"))) << line;

    THttpRequest http;
    // The newline is cut off the printed line: "8080\n" has 5 characters, and the first 4 form the
    // port.
    http.SetBaseUrl("http://127.0.0.1:" + line.substr(0, line.size() - 1) + "/api/login");
    http.SetMethod(THttpMethod::Post);
    http.SetBody(R"({"User": {"login_id": "op","password": "pw"}})", "application/json");
    http.Execute();
    EXPECT_EQ(http.Status(), 200);
    EXPECT_THAT(http.Body(), ::testing::StartsWith(R"({"User":{"user_id":"7","name":"Op",)"));

    const int status = program.Stop();
    // WIFEXITED is false for a process killed by a signal, so this requires the program to catch
    // SIGTERM and exit with 0 itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
