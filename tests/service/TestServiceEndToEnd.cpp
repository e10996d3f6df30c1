#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/print/PrinterPath.h"
#include "tests/service/TovrinServiceRun.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace std::chrono_literals;

std::string Esc(char n)
{
    return std::string{'\x1b', 'a', n};
}

const std::string Cut = std::string("\n\x1d\x56\x42", 4) + '\0';

// Every tag but {DATETIME}, whose time the test cannot know in advance.
const std::string Ticket =
    "<CENTER>TICKET\r\n{name}\r\n<LEFT>{user_id} {email}\r\n<RIGHT>{phone} {user_group}\r\n\r\n<CUT>";

const std::string AnnPrinted = Esc('\1') + "TICKET\r\n" + "Ann Example\r\n" + Esc('\0') + "42 ann@example.com\r\n" +
                               Esc('\2') + "555-0100 All Users\r\n" + "\r\n" + Cut;

std::string TodayMarker()
{
    return DateTimeToRequestText(Today());
}

/// The texts of the log in order, of the lines that hold one of `parts`.
std::vector<std::string> Only(const std::vector<std::string>& texts, const std::vector<std::string>& parts)
{
    std::vector<std::string> kept;
    for (const auto& text : texts) {
        for (const auto& part : parts) {
            if (text.find(part) != std::string::npos) {
                kept.push_back(text);
                break;
            }
        }
    }
    return kept;
}

/// The parent process of `pid`; 0 when it cannot be read (it has ended).
int ParentOf(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    const auto close = content.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(content.substr(close + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

std::size_t CountRequests(const TBs2Simulator& sim, const std::string& method, const std::string& path)
{
    std::size_t count = 0;
    for (const auto& request : sim.Requests()) {
        count += request.Method == method && request.Path == path ? 1 : 0;
    }
    return count;
}

/// Whether the log text `text` is the line `known` stands for: an empty one exactly (the end of a text that
/// ends with a break), any other as its beginning.
bool IsLine(const std::string& text, const std::string& known)
{
    return known.empty() ? text.empty() : text.rfind(known, 0) == 0;
}

/// The lines the threads of the service mean to write, each thread's in its order, empty ones not counted.
std::size_t LinesOf(const std::vector<std::vector<std::string>>& threads)
{
    std::size_t lines = 0;
    for (const auto& thread : threads) {
        lines += static_cast<std::size_t>(
            std::count_if(thread.begin(), thread.end(), [](const std::string& known) { return !known.empty(); }));
    }
    return lines;
}

struct TLinesAfter
{
    std::size_t Counted = 0; // empty ones not counted
    bool InOrder = true;
};

/// How `texts`, written once every write succeeds again, stand among the lines of `threads`: each must be one
/// of them, and those of a thread must be its last lines, in its order, as none after them was lost.
TLinesAfter LinesAfter(const std::vector<std::string>& texts, const std::vector<std::vector<std::string>>& threads)
{
    TLinesAfter after;
    std::vector<std::vector<std::string>> found(threads.size());
    for (const auto& text : texts) {
        const auto thread = std::find_if(threads.begin(), threads.end(), [&](const std::vector<std::string>& lines) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& known) { return IsLine(text, known); });
        });
        if (thread == threads.end()) {
            after.InOrder = false;
            continue;
        }
        found[static_cast<std::size_t>(thread - threads.begin())].push_back(text);
        after.Counted += text.empty() ? 0 : 1;
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const auto& lines = threads[i];
        const auto& mine = found[i];
        after.InOrder =
            after.InOrder && mine.size() <= lines.size() &&
            std::equal(mine.begin(), mine.end(), lines.end() - static_cast<std::ptrdiff_t>(mine.size()), IsLine);
    }
    return after;
}

/// A registered, configured service against an in-process simulator that knows the user Ann (42).
class ServiceEndToEnd : public ::testing::Test
{
protected:
    ServiceEndToEnd()
    {
        Sim().AddUser(R"({"user_id":"42","name":"Ann Example","email":"ann@example.com","phone":"555-0100",)"
                      R"("user_group_id":{"id":"1","name":"All Users"}})");
        FRun.Register();
        FRun.WriteSettings(FServer->Host(), FServer->Port(), Ticket);
    }

    TBs2Simulator& Sim() { return FServer->Sim(); }

    /// Starts the service and waits until its first run has opened the stream.
    void StartConnected()
    {
        FRun.Start();
        ASSERT_TRUE(FRun.WaitForLog("END #1")) << ::testing::PrintToString(FRun.LogTexts());
        ASSERT_EQ(FRun.LogCount("WebSocket Activated"), 1u) << ::testing::PrintToString(FRun.LogTexts());
    }

    std::string Line(const std::string& device, const std::string& rest) const
    {
        return device + " - " + TTovrinServiceRun::TnaKey + rest;
    }

    TTovrinServiceRun FRun;
    std::unique_ptr<TSimulatorServer> FServer = std::make_unique<TSimulatorServer>();
};

TEST_F(ServiceEndToEnd, FirstRunSignsInAndOpensTheStream)
{
    StartConnected();
    const auto texts = FRun.LogTexts();
    EXPECT_EQ(Only(texts, {"#1", "Login", "WebSocket", "Deactivate", "ERROR"}),
              (std::vector<std::string>{"START #1", "Login: OK", "WebSocket Activated", "END #1"}));
    EXPECT_EQ(texts.front(), "Tovrin: Start - V.1.1.1");
    for (const auto& text : texts) {
        EXPECT_THAT(text, Not(HasSubstr(TSimulatorServer::AdminPassword)));
    }
    EXPECT_EQ(TAPIRegistry::GetString(ServiceShortName, RegDescription), "Tickets Service - Biostar2 - V.1.1.1");
    EXPECT_EQ(Sim().OpenStreams(), 1u);
    EXPECT_TRUE(Sim().WaitForRequest("POST", "/api/events/start", 1s));
}

TEST_F(ServiceEndToEnd, MappedEventPrintsOnceADayUnmappedNever)
{
    StartConnected();
    const std::string printed =
        Line(TTovrinServiceRun::MappedDevice, "(User: Ann Example) -> Ticket on printer: ") + FRun.Printer().string();

    ASSERT_EQ(Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42")), 1u);
    ASSERT_TRUE(FRun.WaitForLog(printed)) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.PrinterBytes(), AnnPrinted);
    const auto marker = Sim().WaitForRequest("PUT", "/api/users/42", 1s);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->Body, R"({"User": {"start_datetime":")" + TodayMarker() + R"("}})");

    std::filesystem::remove(FRun.Printer());
    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog(") -> NO Ticket (only one ticket a day)"));
    EXPECT_EQ(FRun.LogCount(
                  Line(TTovrinServiceRun::MappedDevice, "(User: Ann Example) -> NO Ticket (only one ticket a day)")),
              1u);

    Sim().PushEvent(EventOf(TTovrinServiceRun::UnmappedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog(" -> Invalid Event for Ticket"));
    EXPECT_EQ(FRun.LogCount(Line(TTovrinServiceRun::UnmappedDevice, " -> Invalid Event for Ticket")), 1u);

    EXPECT_FALSE(std::filesystem::exists(FRun.Printer()));
    EXPECT_EQ(CountRequests(Sim(), "GET", "/api/users/42"), 2u) << "the unmapped device reads no user";
    EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/42"), 1u);
    EXPECT_EQ(FRun.LogCount("ERROR"), 0u) << ::testing::PrintToString(FRun.LogTexts());
}

TEST_F(ServiceEndToEnd, PrinterThatFailsStillCountsAsTheDaysTicket)
{
    TAPIRegistry::SetString(ConfigKey, RegPrinters, JoinList({(FRun.Dir() / "no-such-folder" / "lp0").string()}));
    StartConnected();

    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog("WebSocketEvent ERROR: "));
    EXPECT_THAT(Sim().User("42").value_or(""), HasSubstr("\"start_datetime\":\"" + TodayMarker().substr(0, 19)));

    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    EXPECT_TRUE(FRun.WaitForLog(") -> NO Ticket (only one ticket a day)"));
}

// Printing to a printer the list does not hold cannot succeed: the error names the device and the printer
// number, and no marker is written, so the person's ticket prints once the mapping is mended.
TEST_F(ServiceEndToEnd, MappingWithNoSuchPrinterKeepsTheDaysTicket)
{
    TAPIRegistry::SetString(ConfigKey, RegDevicesNPrinter, JoinList({"3"}));
    StartConnected();

    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog("WebSocketEvent ERROR: ")) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.LogCount("WebSocketEvent ERROR: " +
                            Line(TTovrinServiceRun::MappedDevice, " -> No printer 3 in the printer list")),
              1u)
        << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/42"), 0u);
    EXPECT_FALSE(std::filesystem::exists(FRun.Printer()));

    TAPIRegistry::SetString(ConfigKey, RegDevicesNPrinter, JoinList({"1"}));
    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog(Line(TTovrinServiceRun::MappedDevice, "(User: Ann Example) -> Ticket on printer: ") +
                                FRun.Printer().string()))
        << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.PrinterBytes(), AnnPrinted);
    EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/42"), 1u);
    EXPECT_EQ(FRun.LogCount("ERROR"), 1u) << ::testing::PrintToString(FRun.LogTexts());
}

// A refused read must neither print a ticket of empty fields nor mark anyone: with an expired session that
// would print at every identification.
TEST_F(ServiceEndToEnd, RefusedUserReadIsAnErrorOfTheEvent)
{
    struct TCase
    {
        const char* Name;
        TSimReply Reply;
        std::string Logged;
    };
    const std::vector<TCase> cases = {
        {"session expired",
         {401, {}, R"({"Response":{"code":"10","message":"Login required."}})"},
         "WebSocketEvent ERROR: getUser(42) refused: code 10, Login required."},
        {"bad request",
         {400, {}, R"({"Response":{"code":"11","message":"Bad request."}})"},
         "WebSocketEvent ERROR: getUser(42) refused: code 11, Bad request."},
        {"ok without a user",
         {200, {}, R"({"Response":{"code":"0","message":"Success"}})"},
         "WebSocketEvent ERROR: getUser(42) refused: code 0, Success"},
        {"unknown user",
         {404, {}, R"({"Response":{"code":"20","message":"Not found"}})"},
         "WebSocketEvent ERROR: HTTPProtocolError:404"},
    };
    StartConnected();
    std::size_t errors = 0;
    for (const auto& c : cases) {
        Sim().ScriptReply("GET", "/api/users/42", c.Reply);
        Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
        ASSERT_TRUE(FRun.WaitForLog("WebSocketEvent ERROR: ", ++errors)) << c.Name;
        EXPECT_EQ(FRun.LogCount(c.Logged), 1u) << c.Name << ::testing::PrintToString(FRun.LogTexts());
    }
    EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/42"), 0u);
    EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/"), 0u);
    EXPECT_FALSE(std::filesystem::exists(FRun.Printer()));
    EXPECT_EQ(FRun.LogCount("Ticket on printer"), 0u);
}

TEST_F(ServiceEndToEnd, BadFramesPrintNothingAndBreakNothing)
{
    StartConnected();
    const std::vector<std::string> frames = {
        "",
        "not json",
        "{\"Event\":",
        "[1,2,3]",
        "null",
        "42",
        R"({"event":{"device_id":{"id":"542341360"}}})",
        R"({"Event":"text"})",
        R"({"Event":{"device_id":{"id":"542341360"},"user_id":{"user_id":"42"},"tna_key":"1"}})",
        R"({"Event":{"event_type_id":{"code":"4867"},"user_id":{"user_id":"42"},"tna_key":"1"}})",
        R"({"Event":{"event_type_id":{"code":"4867"},"device_id":{"id":"542341360"},"tna_key":"1"}})",
        R"({"Event":{"event_type_id":{"code":"4867"},"device_id":{"id":"542341360"},"user_id":{"user_id":"42"}}})",
        R"({"Event":{"event_type_id":{"code":"4867"},"device_id":"542341360","user_id":"42","tna_key":"1"}})",
        std::string(R"({"Event":{"event_type_id":{"code":"4867"},"device_id":{"id":["542341360"]},)") +
            R"("user_id":{"user_id":"42"},"tna_key":"1"}})",
        std::string(std::size_t{4} * 1024 * 1024, '{'),
        R"({"Event":{"device_id":{"id":")" + std::string(std::size_t{2} * 1024 * 1024, '7') + R"("}}})",
    };
    for (const auto& frame : frames) {
        Sim().PushRaw(frame);
    }
    std::string garbage;
    for (int i = 0; i < 10000; ++i) {
        garbage.assign(static_cast<std::size_t>(1 + i % 97), static_cast<char>(' ' + i % 90));
        Sim().PushRaw(garbage);
    }
    // Frames are handled in order: once this one has printed, every frame before it has been read.
    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog("Ticket on printer", 1, 30s)) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.PrinterBytes(), AnnPrinted);
    EXPECT_EQ(FRun.LogCount("Ticket on printer"), 1u);
    EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/42"), 1u);
    EXPECT_EQ(FRun.State(), static_cast<std::uint32_t>(SERVICE_RUNNING));
}

TEST_F(ServiceEndToEnd, PauseHoldsTheScheduleAndStopEndsTheProcess)
{
    FRun.Start();
    ASSERT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_RUNNING; }));
    // The first run is due 3 s after the start; a paused service thread holds it back.
    FRun.Control(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_PAUSED; }));
    EXPECT_FALSE(FRun.WaitForLog("START #1", 1, 5s)) << ::testing::PrintToString(FRun.LogTexts());

    FRun.Control(SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(FRun.WaitForLog("END #1"));
    EXPECT_EQ(FRun.LogCount("WebSocket Activated"), 1u);

    ASSERT_FALSE(FRun.Processes().empty());
    const TProgramRun stop = RunProgram(std::string(TOVRIN_BIN_DIR) + "/sc", {"stop", ServiceShortName});
    EXPECT_EQ(stop.ExitCode, 0) << stop.Out;
    EXPECT_TRUE(WaitFor([&] { return FRun.Processes().empty(); }));
    // The name is let go a moment after the process stops showing in /proc.
    EXPECT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_STOPPED; }));
    EXPECT_EQ(FRun.LogCount("ERROR"), 0u) << ::testing::PrintToString(FRun.LogTexts());
}

// A printer that takes nothing (here a FIFO that nobody reads) costs its own event only: the next event prints on
// another printer, and a stop during a stuck print ends the process, which reads as stopped only once it has
// ended, so that no second process ever serves the name beside it.
TEST_F(ServiceEndToEnd, StuckPrinterHoldsNeitherTheNextEventNorTheStop)
{
    const std::filesystem::path fifo = FRun.Dir() / "stuck-printer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Sim().AddUser(R"({"user_id":"43","name":"Bob Example"})");
    Sim().AddUser(R"({"user_id":"44","name":"Cy Example"})");
    const std::string stuckDevice = "12";
    {
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteString(RegPrinters, JoinList({FRun.Printer().string(), fifo.string()}));
        reg.WriteString(RegDevices, JoinList({TTovrinServiceRun::MappedDevice, stuckDevice}));
        reg.WriteString(RegDevicesTnaKey, JoinList({TTovrinServiceRun::TnaKey, TTovrinServiceRun::TnaKey}));
        reg.WriteString(RegDevicesNPrinter, JoinList({"1", "2"}));
        reg.WriteString(RegDevicesTicket, JoinList({Ticket, Ticket}));
    }
    StartConnected();

    Sim().PushEvent(EventOf(stuckDevice, "43"));
    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    const std::string stuck = "WebSocketEvent ERROR: Printer '" + fifo.string() +
                              "' did not accept the ticket within " + std::to_string(PrinterAcceptTimeoutSeconds) +
                              " s";
    ASSERT_TRUE(FRun.WaitForLog(stuck)) << ::testing::PrintToString(FRun.LogTexts());
    ASSERT_TRUE(FRun.WaitForLog(") -> Ticket on printer: " + FRun.Printer().string()))
        << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.PrinterBytes(), AnnPrinted);

    // Stuck again (the marker goes out first, then the print), and stopped meanwhile.
    Sim().PushEvent(EventOf(stuckDevice, "44"));
    ASSERT_TRUE(Sim().WaitForRequest("PUT", "/api/users/44", 10s));
    ASSERT_EQ(FRun.Processes().size(), 1u);
    const int stopping = FRun.Processes().front();
    const TProgramRun stop = RunProgram(std::string(TOVRIN_BIN_DIR) + "/sc", {"stop", ServiceShortName});
    EXPECT_EQ(stop.ExitCode, 0) << stop.Out;
    std::optional<std::uint32_t> startRefused;
    try {
        FRun.Start();
    } catch (const EServiceError& e) {
        startRefused = e.Code();
    }
    EXPECT_EQ(startRefused, ERROR_SERVICE_ALREADY_RUNNING) << "a start while the stopping process lives on";
    std::vector<int> newcomers;
    bool stoppedWhileAlive = false;
    const bool ended = WaitFor(
        [&] {
            // Asked before looking at the processes: a process that read as stopped must be gone by then.
            const bool stopped = FRun.State() == SERVICE_STOPPED;
            const std::vector<int> processes = FRun.Processes();
            for (const int pid : processes) {
                // A helper the stopping process makes of itself (a sanitizer's, at exit, which may be gone
                // before its parent can be read) is no second service.
                const int parent = ParentOf(pid);
                if (pid != stopping && parent != 0 && parent != stopping) {
                    newcomers.push_back(pid);
                }
            }
            stoppedWhileAlive = stoppedWhileAlive || (stopped && !processes.empty());
            return processes.empty();
        },
        std::chrono::seconds(PrinterAcceptTimeoutSeconds + 10));
    EXPECT_TRUE(ended) << "the stopped service's process lives on";
    EXPECT_TRUE(newcomers.empty()) << "a second process served the name beside the stopping one";
    EXPECT_FALSE(stoppedWhileAlive);
    // The last of its threads may still be letting go of the name just after the process is seen to end.
    EXPECT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_STOPPED; }, 5s));

    FRun.Start();
    EXPECT_TRUE(FRun.WaitForLog("END #1", 2));
    EXPECT_EQ(FRun.Processes().size(), 1u);
}

// A stored URL without http:// or https:// must not send the sign-in, with its password, anywhere.
TEST_F(ServiceEndToEnd, UrlWithoutHttpSchemeSendsNoSignIn)
{
    const std::string url = FServer->Host() + ":" + FServer->Port() + "/api/";
    TAPIRegistry::SetString(ConfigKey, RegBs2ApiUrl, url);
    FRun.Start();
    ASSERT_TRUE(FRun.WaitForLog("END #1")) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.LogCount("--> ERROR: TimerRefreshSocket: URL rejected: '" + url +
                            "login' is not an http:// or https:// URL"),
              1u)
        << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(CountRequests(Sim(), "POST", "/api/login"), 0u);
}

// The system sends SIGTERM to every process when it shuts down: the service takes it as the manager's shutdown
// and ends cleanly, not as a crash.
TEST_F(ServiceEndToEnd, TerminateSignalShutsTheServiceDownCleanly)
{
    StartConnected();
    const std::vector<int> processes = FRun.Processes();
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(::kill(processes.front(), SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return FRun.Processes().empty(); }));
    ASSERT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_STOPPED; }, 5s));
    const TServiceStatus status = TServiceControlManager().QueryServiceStatus(ServiceShortName);
    EXPECT_EQ(status.Win32ExitCode, static_cast<std::uint32_t>(NO_ERROR));
    EXPECT_EQ(FRun.LogCount("ERROR"), 0u) << ::testing::PrintToString(FRun.LogTexts());
}

// Slow on purpose: the retry comes 10 s after the failed run.
TEST_F(ServiceEndToEnd, RetriesEveryTenSecondsUntilTheServerIsUp)
{
    // Paused, not stopped: the port stays ours, so no other test can take it before the server is up again.
    TBs2Simulator& sim = FServer->Sim();
    sim.Pause();
    FRun.WriteSettings("127.0.0.1", FServer->Port(), Ticket);
    FRun.Start();
    ASSERT_TRUE(FRun.WaitForLog("--> ERROR: TimerRefreshSocket: ")) << ::testing::PrintToString(FRun.LogTexts());
    ASSERT_TRUE(FRun.WaitForLog("END #1"));
    sim.Resume();

    ASSERT_TRUE(FRun.WaitForLog("WebSocket Activated", 1, 25s)) << ::testing::PrintToString(FRun.LogTexts());
    ASSERT_TRUE(FRun.WaitForLog("END #2"));
    std::vector<std::string> runs = Only(FRun.LogTexts(), {"#", "Re-Execute", "Login", "WebSocket", "ERROR"});
    const std::string failed = "--> ERROR: TimerRefreshSocket: ";
    for (auto& text : runs) {
        text = text.rfind(failed, 0) == 0 ? failed : text;
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"START #1", failed, "END #1", "Re-Execute TimerRefreshSocket", "START #2",
                                              "Deactivate WebSocket + Logout", "Login: OK", "WebSocket Activated",
                                              "END #2"}));
    EXPECT_EQ(sim.OpenStreams(), 1u);
}

// Until the next scheduled refresh no ticket prints once the stream has ended; the log says why at once. Each
// case needs a stream of its own, so the service is started for each.
TEST_F(ServiceEndToEnd, StreamThatEndsIsLoggedWithItsReason)
{
    const struct
    {
        const char* Name;
        void (*End)(TBs2Simulator&);
        std::string Logged;
    } cases[] = {
        {"ServerCloses", [](TBs2Simulator& sim) { sim.CloseStreams(); },
         "--> ERROR: WebSocket Closed [StatusCode=1001] Connection closed"},
        {"FrameThatIsNoUtf8", [](TBs2Simulator& sim) { sim.PushRaw("\xC3\x28"); },
         "--> ERROR: WebSocket Closed [StatusCode=0] The WebSocket frame payload was not valid utf8"},
        {"ServerGoesDown", [](TBs2Simulator& sim) { sim.DropStreams(); },
         "--> ERROR: WebSocket Closed [StatusCode=0] End of file"},
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FRun.Start();
        ASSERT_TRUE(FRun.WaitForLog("WebSocket Activated", ++runs)) << ::testing::PrintToString(FRun.LogTexts());
        ASSERT_TRUE(Sim().WaitForOpenStreams(1, 10s));
        c.End(Sim());
        EXPECT_TRUE(FRun.WaitForLog(c.Logged)) << ::testing::PrintToString(FRun.LogTexts());
        EXPECT_EQ(FRun.LogCount("--> ERROR: WebSocket Closed"), runs);
        // Nothing reconnects before the next scheduled refresh.
        EXPECT_EQ(CountRequests(Sim(), "POST", "/api/login"), runs);
        EXPECT_EQ(Sim().OpenStreams(), 0u);

        const TProgramRun stop = RunProgram(std::string(TOVRIN_BIN_DIR) + "/sc", {"stop", ServiceShortName});
        ASSERT_EQ(stop.ExitCode, 0) << stop.Out;
        ASSERT_TRUE(WaitFor([&] { return FRun.Processes().empty(); }));
        ASSERT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_STOPPED; }));
    }
    // The stops closed no stream, and the service's own closes are not logged as ends.
    EXPECT_EQ(FRun.LogCount("--> ERROR: WebSocket Closed"), runs);
}

// A full log disk stops no ticket: the lines are lost, the work goes on, and the first line written once space
// is back tells how many were lost. /dev/full stands for the full disk: every write to it fails with ENOSPC.
TEST_F(ServiceEndToEnd, FullLogDiskStopsNoTicket)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    }
    constexpr int People = 5;
    std::vector<std::string> tickets;
    for (int i = 1; i <= People; ++i) {
        const std::string id = std::to_string(100 + i);
        Sim().AddUser(R"({"user_id":")" + id + R"(","name":"Person )" + id + R"("})");
        tickets.push_back(Line(TTovrinServiceRun::MappedDevice, "(User: Person " + id + ") -> Ticket on printer: ") +
                          FRun.Printer().string());
    }
    const std::filesystem::path log = FRun.LogFile();
    std::filesystem::create_directories(log.parent_path());
    std::filesystem::create_symlink("/dev/full", log);

    // The service starts, signs in and opens the stream with a log that takes no line at all, so the log cannot
    // tell when it takes the stream's frames. An event of a user the server does not know tells: the service
    // reads that user. One pushed before the service took the frames is dropped, and is pushed again.
    FRun.Start();
    ASSERT_TRUE(Sim().WaitForOpenStreams(1, 15s));
    const std::string probe = "900";
    ASSERT_FALSE(Sim().User(probe));
    const auto probes = [&] { return CountRequests(Sim(), "GET", "/api/users/" + probe); };
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (probes() == 0 && std::chrono::steady_clock::now() < deadline) {
        Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, probe));
        Sim().WaitForRequest("GET", "/api/users/" + probe, 1s);
    }
    ASSERT_GT(probes(), 0u) << "the service takes no event";

    int printed = 0;
    for (int i = 1; i <= People; ++i) {
        const std::string id = std::to_string(100 + i);
        ASSERT_EQ(Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, id)), 1u) << id;
        if (WaitFor([&] { return FRun.PrinterBytes().find("Person " + id) != std::string::npos; })) {
            ++printed;
        }
        EXPECT_EQ(CountRequests(Sim(), "PUT", "/api/users/" + id), 1u) << id;
    }
    EXPECT_EQ(printed, People) << "tickets printed while the log could take no line";
    EXPECT_TRUE(std::filesystem::is_symlink(log));
    RecordProperty("TicketsPrintedWithTheLogDiskFull", printed);

    // Space is back. Every line is either written or counted by the next line written, in whatever order the
    // threads come: the count first, then lines the service writes only, each thread's last ones in its order.
    std::filesystem::remove(log);
    Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, "42"));
    const std::string annPrinted =
        Line(TTovrinServiceRun::MappedDevice, "(User: Ann Example) -> Ticket on printer: ") + FRun.Printer().string();
    const std::vector<std::string> serviceThread = {"Tovrin: Start - V.1.1.1",
                                                    "",
                                                    "************** Refresh Web Socket Events ****************",
                                                    "START #1",
                                                    "Login: OK",
                                                    "WebSocket Activated",
                                                    "END #1",
                                                    "Next \"websocket-events-refresh\" day ",
                                                    "************ END. \"Refresh Web Socket Events\" *************",
                                                    ""};
    const std::regex lost(R"(--> ERROR: WriteLog: (\d+) log lines lost: Cannot write to file ")" + log.string() +
                          R"(". No space left on device)");
    // Frames are handled in order: every probe was read before the first person's event came.
    std::vector<std::string> streamThread(probes(), "WebSocketEvent ERROR: HTTPProtocolError:404");
    streamThread.insert(streamThread.end(), tickets.begin(), tickets.end());
    streamThread.push_back(annPrinted);
    const std::vector<std::vector<std::string>> threads = {serviceThread, streamThread};
    std::vector<std::string> texts;
    std::size_t count = 0;
    TLinesAfter after;
    const bool accounted = WaitFor([&] {
        texts = FRun.LogTexts();
        std::smatch match;
        if (texts.empty() || !std::regex_match(texts[0], match, lost)) {
            return false;
        }
        count = std::stoul(match[1]);
        after = LinesAfter({texts.begin() + 1, texts.end()}, threads);
        return count + after.Counted >= LinesOf(threads);
    });
    ASSERT_TRUE(accounted) << ::testing::PrintToString(texts);
    EXPECT_TRUE(after.InOrder) << ::testing::PrintToString(texts);
    EXPECT_EQ(count + after.Counted, LinesOf(threads)) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), annPrinted), 1) << ::testing::PrintToString(texts);
}

/// The service through a settings store whose folder is reached by a link, so that the test can make the store
/// impossible to open, and possible again, without touching the store's files.
class ServiceStoreFault : public ::testing::Test
{
protected:
    ServiceStoreFault()
    {
        std::filesystem::create_directory_symlink(".", Link());
        ::setenv("TOVRIN_REGISTRY", Store().c_str(), 1);
        FRun.Register();
        FRun.WriteSettings(FServer->Host(), FServer->Port(), Ticket);
        // A run at every tick from midnight on, so that the tick after the failed one shows.
        const std::string component = ComponentWebSocketEventsRefresh;
        TAPIRegistry::SetInteger(ConfigKey, component + SuffixTimerPeriodicallyStartTime, 0);
        TAPIRegistry::SetInteger(ConfigKey, component + SuffixTimerPeriodicallyRepetitions, 1);
    }

    std::filesystem::path Link() const { return FRun.Dir() / "through"; }
    std::string Store() const { return (Link() / "registry.db").string(); }

    /// A plain file in the link's place: the store's path leads nowhere.
    void BreakStore() const
    {
        std::filesystem::remove(Link());
        std::ofstream(Link()) << "in the way";
    }
    void MendStore() const
    {
        std::filesystem::remove(Link());
        std::filesystem::create_directory_symlink(".", Link());
    }

    TTovrinServiceRun FRun;
    std::unique_ptr<TSimulatorServer> FServer = std::make_unique<TSimulatorServer>();
};

// Slow on purpose: the tick after the failed one comes a minute later. A store that fails for one tick costs
// that tick only: its error is logged with the store's reason, and the schedule goes on.
TEST_F(ServiceStoreFault, StoreThatFailsForOneTickCostsThatTickOnly)
{
    FRun.Start();
    ASSERT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_RUNNING; }));
    // The service reads the store as it starts, and has set up its schedule once it has stored the day of the
    // first run: a store broken before then stops the service instead.
    const std::string day = std::string(ComponentWebSocketEventsRefresh) + SuffixTimerPeriodicallyDay;
    ASSERT_TRUE(WaitFor([&] { return TAPIRegistry(ConfigKey, false).ValueExists(day); }));
    // Held before its first tick (3 s after the start), so that this tick is the one that fails; the test holds
    // even when the tick came first, as then the next one fails. Stopped as a process, as the manager itself
    // needs the store.
    const std::vector<int> processes = FRun.Processes();
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(::kill(processes.front(), SIGSTOP), 0);
    BreakStore();
    ASSERT_EQ(::kill(processes.front(), SIGCONT), 0);

    const std::string failed =
        "Tovrin_Service: \"\" ERROR: Cannot open the settings store '" + Store() + "': Not a directory";
    const bool logged = FRun.WaitForLog(failed, 1, 90s);
    const std::size_t runsBefore = FRun.LogCount("END #");
    MendStore();
    ASSERT_TRUE(logged) << ::testing::PrintToString(FRun.LogTexts());
    ASSERT_TRUE(FRun.WaitForLog("END #", runsBefore + 1, 90s)) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.LogCount(failed), 1u);
    EXPECT_TRUE(FServer->Sim().WaitForOpenStreams(1, 10s));
    EXPECT_EQ(FRun.State(), static_cast<std::uint32_t>(SERVICE_RUNNING));
}

TEST(ServiceInstall, InstallRegistersTheProgramAndDescribesIt)
{
    TTovrinServiceRun run;
    const std::string program = std::filesystem::canonical(std::string(TOVRIN_BIN_DIR) + "/Tovrin").string();
    const TProgramRun install = RunProgram(program, {"INSTALL", "SILENT"});
    ASSERT_EQ(install.ExitCode, 0) << install.Out << install.Err;

    const TServiceConfig config = TServiceControlManager().QueryServiceConfig("Tovrin_Service");
    EXPECT_EQ(config.BinaryPathName, program.find(' ') == std::string::npos ? program : "\"" + program + "\"");
    EXPECT_EQ(config.DisplayName, "Tessaline-BS2 - Tickets Service - Biostar2");
    EXPECT_EQ(config.StartType, static_cast<std::uint32_t>(SERVICE_AUTO_START));
    EXPECT_EQ(TAPIRegistry::GetString("Tovrin_Service", RegImagePath), config.BinaryPathName);
    EXPECT_EQ(TAPIRegistry::GetString("Tovrin_Service", RegDescription), "Tovrin - PRE-INSTAL");
}

} // namespace
