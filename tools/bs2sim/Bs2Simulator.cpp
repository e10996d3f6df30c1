/*
 * Ties together the parts of an in-process test server: the shared state, the network server that
 * works on it, and an optional thread that pushes scenario events on a timer. Most calls pass
 * straight to the state, which the server also uses, so whatever a test adds or scripts is what
 * clients meet. Events are turned into JSON here and go out through the state to the open streams.
 * Start succeeds once at most, and Stop takes the parts down in a fixed order. Scenario files are
 * read here too.
 */
#include "tools/bs2sim/Bs2Simulator.h"

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tools/bs2sim/SimState.h"

namespace {

// Resolution is whole seconds; the ".00" is fixed text. gmtime_r fills a local struct, so the
// scenario thread and a test may call this at the same time. The result has 23 characters and fits
// the buffer.
std::string NowUtc()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.00Z", &utc);
    return text;
}

// The value passed must be a JSON object, as FindMember requires it. A member of another type
// counts as missing: "user_id": 12 gives the fallback, "user_id": "12" gives 12.
std::string Text(const rapidjson::Value& object, const char* name, const std::string& fallback)
{
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : fallback;
}

std::string Write(const rapidjson::Value& v)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

struct TBs2Simulator::TImpl
{
    // Declared before Server, which is built with a reference to it. Members are destroyed in
    // reverse order, so the state outlives the server.
    TSimState State;
    std::unique_ptr<TSimServer> Server;
    bool Https = false;
    // Set only when a server was really running, and never cleared, which is what bars a second
    // Start.
    bool Stopped = false;
    std::string Address;

    // Guards ScenarioStop. The scenario thread holds it except while it waits.
    std::mutex ScenarioLock;
    std::condition_variable ScenarioWake;
    bool ScenarioStop = false;
    std::thread ScenarioThread;
};

TBs2Simulator::TBs2Simulator() : FImpl(std::make_unique<TImpl>()) {}

// Also runs after an explicit Stop. By then the server pointer is empty and the thread is joined,
// so neither is ended twice.
TBs2Simulator::~TBs2Simulator()
{
    Stop();
}

void TBs2Simulator::Start(const TSimOptions& options)
{
    if (FImpl->Server || FImpl->Stopped)
        throw ESimulatorError("a simulator starts once");
    FImpl->Https = options.Https;
    FImpl->Address = options.Address;
    // If the constructor throws, Server stays empty and Stopped false, so Start may be tried
    // again, for example with another port.
    FImpl->Server = std::make_unique<TSimServer>(FImpl->State, options);
}

// Ends the scenario thread first, as it pushes events through the state, then the streams, then
// the server.
void TBs2Simulator::Stop()
{
    if (FImpl->Server)
        FImpl->Stopped = true;
    {
        // Changing the flag under the lock keeps the wake-up from falling between the thread's
        // check of the flag and its going to sleep. It also waits for a push in progress to
        // finish.
        std::lock_guard lock(FImpl->ScenarioLock);
        FImpl->ScenarioStop = true;
    }
    FImpl->ScenarioWake.notify_all();
    // The lock is already released here. The thread needs it back to leave its wait, so joining
    // while holding it would deadlock.
    if (FImpl->ScenarioThread.joinable())
        FImpl->ScenarioThread.join();
    // The state lets go of the streams first, so no frame is handed to a network thread that is going away.
    FImpl->State.Shutdown();
    FImpl->Server.reset();
}

// Gives 0 before Start and after Stop, and BaseUrl then contains port 0 as well.
std::uint16_t TBs2Simulator::Port() const
{
    return FImpl->Server ? FImpl->Server->Port() : 0;
}

std::string TBs2Simulator::BaseUrl() const
{
    return std::string(FImpl->Https ? "https" : "http") + "://" + FImpl->Address + ":" + std::to_string(Port()) +
           "/api/";
}

void TBs2Simulator::AddUser(const std::string& userJson)
{
    FImpl->State.AddUser(userJson);
}

std::optional<std::string> TBs2Simulator::User(const std::string& userId) const
{
    return FImpl->State.User(userId);
}

void TBs2Simulator::AddRow(TSimCollection collection, const std::string& rowJson)
{
    FImpl->State.AddRow(collection, rowJson);
}

std::vector<std::string> TBs2Simulator::Rows(TSimCollection collection) const
{
    return FImpl->State.Rows(collection);
}

// Users and rows are added on every call, but only the first scenario with events gets the timer.
// A later one leaves the running events as they are.
void TBs2Simulator::RunScenario(const TSimScenario& scenario)
{
    for (const auto& user : scenario.Users)
        AddUser(user);
    for (const auto& [collection, row] : scenario.Rows)
        AddRow(collection, row);
    // The check for no events also protects the loop below, where the index is taken modulo their
    // number.
    if (scenario.Events.empty() || FImpl->ScenarioThread.joinable())
        return;
    // Events and interval are copied, so the caller's scenario may go away at once. The simulator
    // itself is used by pointer, which holds because its destructor joins the thread.
    FImpl->ScenarioThread = std::thread([this, events = scenario.Events, interval = scenario.EventInterval] {
        std::unique_lock lock(FImpl->ScenarioLock);
        for (std::size_t i = 0;; i = (i + 1) % events.size()) {
            // Returns true once a stop is asked for and false when the interval has passed. The
            // first event therefore goes out after one full interval, and three events run 0, 1,
            // 2, 0 and so on.
            if (FImpl->ScenarioWake.wait_for(lock, interval, [&] { return FImpl->ScenarioStop; }))
                return;
            PushEvent(events[i]);
        }
    });
}

std::size_t TBs2Simulator::PushEvent(const TSimEvent& event)
{
    rapidjson::Document d;
    auto& a = d.GetAllocator();
    // Copies the text into the document's allocator. Temporaries such as the result of NowUtc
    // would otherwise be gone before the document is written.
    auto str = [&](const std::string& s) {
        return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
    };
    rapidjson::Value device(rapidjson::kObjectType);
    device.AddMember("id", str(event.DeviceId), a).AddMember("name", str(event.DeviceName), a);
    rapidjson::Value user(rapidjson::kObjectType);
    user.AddMember("user_id", str(event.UserId), a).AddMember("name", str(event.UserName), a);
    rapidjson::Value type(rapidjson::kObjectType);
    type.AddMember("code", str(event.EventCode), a);
    rapidjson::Value e(rapidjson::kObjectType);
    // AddMember moves its values, so device, user and type are null afterwards and must be
    // complete before this point. An index is used up even if no stream receives the event.
    e.AddMember("index", str(FImpl->State.NextEventIndex()), a)
        .AddMember("datetime", str(event.Datetime.empty() ? NowUtc() : event.Datetime), a)
        .AddMember("device_id", device, a)
        .AddMember("user_id", user, a)
        .AddMember("event_type_id", type, a)
        .AddMember("tna_key", str(event.TnaKey), a);
    d.SetObject();
    d.AddMember("Event", e, a);
    return PushRaw(Write(d));
}

// The text is not checked here, so a test can also send frames that are not valid events.
std::size_t TBs2Simulator::PushRaw(const std::string& text)
{
    return FImpl->State.Push(text);
}

void TBs2Simulator::CloseStreams()
{
    FImpl->State.ForEachStream(&TSimStream::Close);
}

void TBs2Simulator::DropStreams()
{
    FImpl->State.ForEachStream(&TSimStream::Drop);
}

void TBs2Simulator::Pause()
{
    FImpl->State.SetPaused(true);
}

void TBs2Simulator::Resume()
{
    FImpl->State.SetPaused(false);
}

std::size_t TBs2Simulator::OpenStreams() const
{
    return FImpl->State.OpenStreams();
}

void TBs2Simulator::ScriptReply(const std::string& method, const std::string& path, const TSimReply& reply)
{
    FImpl->State.ScriptReply(method, path, reply);
}

std::vector<std::string> TBs2Simulator::Sessions() const
{
    return FImpl->State.Sessions();
}

std::vector<TSimRequest> TBs2Simulator::Requests() const
{
    return FImpl->State.Requests();
}

void TBs2Simulator::ClearRequests()
{
    FImpl->State.ClearRequests();
}

std::optional<TSimRequest> TBs2Simulator::WaitForRequest(const std::string& method, const std::string& path,
                                                         std::chrono::milliseconds timeout, std::size_t count) const
{
    return FImpl->State.WaitForRequest(method, path, timeout, count);
}

bool TBs2Simulator::WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const
{
    return FImpl->State.WaitForOpenStreams(count, timeout);
}

TSimScenario TSimScenario::Load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw ESimulatorError("cannot read scenario " + path);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    if (doc.HasParseError() || !doc.IsObject())
        throw ESimulatorError("scenario " + path + " is not a JSON object");

    TSimScenario scenario;
    // A missing member or one that is not an array is skipped without an error. The entries are
    // written back to text here and not checked until they are added.
    if (auto users = doc.FindMember("users"); users != doc.MemberEnd() && users->value.IsArray())
        for (const auto& u : users->value.GetArray())
            scenario.Users.push_back(Write(u));
    static const std::pair<const char*, TSimCollection> collections[] = {
        {"user_groups", TSimCollection::UserGroups},
        {"cards", TSimCollection::Cards},
        {"doors", TSimCollection::Doors},
        {"event_log", TSimCollection::EventLog},
        {"devices", TSimCollection::Devices},
        {"event_types", TSimCollection::EventTypes},
        {"wiegand_formats", TSimCollection::WiegandFormats},
    };
    for (const auto& [name, collection] : collections)
        if (auto rows = doc.FindMember(name); rows != doc.MemberEnd() && rows->value.IsArray())
            for (const auto& row : rows->value.GetArray())
                scenario.Rows.emplace_back(collection, Write(row));
    // Seconds may be fractional: 2.5 becomes 2500 ms. Zero, negative or non-numeric values leave
    // the default interval in place.
    if (auto seconds = doc.FindMember("event_interval_seconds");
        seconds != doc.MemberEnd() && seconds->value.IsNumber() && seconds->value.GetDouble() > 0)
        scenario.EventInterval = std::chrono::milliseconds(static_cast<long long>(seconds->value.GetDouble() * 1000));
    if (auto events = doc.FindMember("events"); events != doc.MemberEnd() && events->value.IsArray()) {
        for (const auto& e : events->value.GetArray()) {
            // Text needs an object, so any other entry has to be refused before the fields are
            // read.
            if (!e.IsObject())
                throw ESimulatorError("scenario " + path + ": an event is not an object");
            // Starts with the defaults and passes each field as its own fallback, so a missing
            // member keeps its default. Datetime is not read from the file, which leaves it empty
            // and makes PushEvent stamp the current time on every round.
            TSimEvent event;
            event.DeviceId = Text(e, "device_id", event.DeviceId);
            event.DeviceName = Text(e, "device_name", event.DeviceName);
            event.UserId = Text(e, "user_id", event.UserId);
            event.UserName = Text(e, "user_name", event.UserName);
            event.EventCode = Text(e, "event_code", event.EventCode);
            event.TnaKey = Text(e, "tna_key", event.TnaKey);
            scenario.Events.push_back(event);
        }
    }
    return scenario;
}
