#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/APIRegistry.h"
#include "platform/json/Json.h"
#include "settings/AppConfig.h"
#include "settings/Main.h"
#include "tests/support/gui/ApplicationPage.h"
#include "tests/support/gui/Screens.h"

namespace {

using namespace std::chrono_literals;

const std::string MappedDevice = "542341360";
const std::string PrinterPath = "/dev/usb/lp7";

// Joins the text without escaping, so neither argument may hold a quote or a backslash. The JSON
// has no spaces because the memo is compared with this exact text.
std::string EventFrame(const std::string& device, const std::string& key)
{
    return R"({"Event":{"index":"7","device_id":{"id":")" + device + R"(","name":"BS2"},"tna_key":")" + key + R"("}})";
}

// An event kind that carries no T&A key (a door opening).
const std::string DoorFrame = R"({"Event":{"index":"8","device_id":{"id":"542341360"},"door_id":{"id":"3"}}})";

class MonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each item of these lists ends with #%$#, and the items at the same place in the device
        // lists make up one row. The printer position counts from 1: the stored 2 picks the second
        // printer, which is PrinterPath.
        FPage.Store(RegPrinters, "/dev/usb/lp0#%$#" + PrinterPath + "#%$#");
        FPage.Store(RegDevices, MappedDevice + "#%$#");
        FPage.Store(RegDevicesTnaKey, "1#%$#");
        FPage.Store(RegDevicesNPrinter, "2#%$#");
        FPage.Store(RegDevicesTicket, "<CENTER>{name}#%$#");
        ASSERT_TRUE(FPage.Open());
    }

    TFMain& W() { return FPage.Window(); }
    QStringList MemoLines() { return Lines(W().M_WebSocketEvents); }

    void Start()
    {
        W().Btn_WebSocketEvents_Start->click();
        ASSERT_TRUE(FPage.Server().Sim().WaitForOpenStreams(1, 10s));
        // The stream takes frames once events/start has been answered; the memo holds the sign-in reply.
        ASSERT_TRUE(FPage.Server().Sim().WaitForRequest("POST", "/api/events/start", 10s));
        ASSERT_EQ(1, MemoLines().size());
    }

    /// Pushes a last frame that always shows a line, and waits for it: every frame pushed before has then been
    /// handled. Returns the lines shown after the sign-in reply, without that last one.
    QStringList LinesAfterMarker()
    {
        // Each call uses a new device, 900001, then 900002, so a marker line left by an earlier
        // call cannot end the wait. None of these devices has a row, so the marker gives the
        // Invalid Event line.
        const std::string device = std::to_string(900000 + ++FMarkers);
        FPage.Server().Sim().PushRaw(EventFrame(device, "9"));
        const QString marker = QString::fromStdString(device + " - 9 -> Invalid Event for Ticket");
        EXPECT_TRUE(WaitUntil([&] { return !MemoLines().isEmpty() && MemoLines().back() == marker; }));
        QStringList lines = MemoLines();
        lines.removeFirst();
        lines.removeLast();
        // With the box unticked an event adds its frame and then its result line. A memo of reply,
        // frame, result, marker frame, marker line has by now become frame, result, marker frame,
        // and the last of these goes too.
        if (!W().CB_WebSocketEvents_ShowPrintEvent->isChecked() && !lines.isEmpty())
            lines.removeLast(); // the marker's own frame
        return lines;
    }

    int FMarkers = 0;
    TApplicationPage FPage;
};

TEST_F(MonitorTest, StartWithAWrongPasswordShowsInvalidLoginAndOpensNoStream)
{
    W().FAppConfig->E_bs2_password->setText("wrong");
    W().Btn_WebSocketEvents_Start->click();
    EXPECT_EQ(std::vector<QString>{"Invalid Login"}, FPage.Messages().Messages);
    EXPECT_EQ("", W().M_WebSocketEvents->toPlainText());
    EXPECT_EQ(0U, FPage.Server().Sim().OpenStreams());
    // A wait of 0ms only asks about requests that have already come in.
    EXPECT_FALSE(FPage.Server().Sim().WaitForRequest("GET", "/wsapi", 0ms));
}

TEST_F(MonitorTest, StartShowsTheSignInReplyAndOpensTheStream)
{
    Start();
    const auto reply = TJsonValue::Parse(MemoLines().front().toStdString());
    ASSERT_NE(nullptr, reply);
    ASSERT_NE(nullptr, reply->FindValue("Response.code"));
    EXPECT_EQ("0", reply->FindValue("Response.code")->ValueText());
    EXPECT_TRUE(FPage.Messages().Messages.empty());
}

TEST_F(MonitorTest, EachFrameShowsItsLines)
{
    const QString mapped = QString::fromStdString(MappedDevice + " - 1 -> Ticket on printer: " + PrinterPath);
    const QString unmapped = QString::fromStdString(MappedDevice + " - 2 -> Invalid Event for Ticket");
    const struct
    {
        const char* Name;
        std::string Frame;
        bool OnlyPrintEvents;
        QStringList Expected;
    } cases[] = {
        {"mapped",
         EventFrame(MappedDevice, "1"),
         false,
         {QString::fromStdString(EventFrame(MappedDevice, "1")), mapped}},
        {"mapped, only print events", EventFrame(MappedDevice, "1"), true, {mapped}},
        {"no mapping row",
         EventFrame(MappedDevice, "2"),
         false,
         {QString::fromStdString(EventFrame(MappedDevice, "2")), unmapped}},
        {"no T&A key", DoorFrame, false, {QString::fromStdString(DoorFrame)}},
        {"no T&A key, only print events", DoorFrame, true, {}},
        {"no event object", R"({"Response":{"code":"0"}})", true, {}},
        {"not JSON", "bs-session-id accepted", false, {}},
        {"not JSON, only print events", "{\"Event\":", true, {}},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set before the push, since the box decides what a frame shows when it is handled, and
        // LinesAfterMarker reads it too.
        W().CB_WebSocketEvents_ShowPrintEvent->setChecked(c.OnlyPrintEvents);
        const int before = MemoLines().size();
        ASSERT_EQ(1U, FPage.Server().Sim().PushRaw(c.Frame));
        // The memo keeps the lines of earlier cases. The count in before includes the sign-in
        // reply, which LinesAfterMarker drops, hence the minus one: after the first case the memo
        // holds 5 lines, so the second case starts at mid(4) and finds just its result line.
        QStringList shown = LinesAfterMarker().mid(before - 1);
        EXPECT_EQ(c.Expected, shown);
    }
    EXPECT_TRUE(FPage.Messages().Messages.empty());
}

TEST_F(MonitorTest, ASecondStartReopensTheStreamAndEmptiesTheMemo)
{
    Start();
    FPage.Server().Sim().PushRaw(DoorFrame);
    LinesAfterMarker();
    // Forgets the first start's request, which would otherwise end the wait below at once.
    FPage.Server().Sim().ClearRequests();
    W().Btn_WebSocketEvents_Start->click();
    ASSERT_TRUE(FPage.Server().Sim().WaitForRequest("POST", "/api/events/start", 10s));
    ASSERT_TRUE(FPage.Server().Sim().WaitForOpenStreams(1, 10s));
    EXPECT_EQ(1, MemoLines().size());
    // One stream only: each frame shows once.
    FPage.Server().Sim().PushRaw(DoorFrame);
    EXPECT_EQ(QStringList{QString::fromStdString(DoorFrame)}, LinesAfterMarker());
}

TEST_F(MonitorTest, FramesOfAnEarlierRunAreDropped)
{
    const auto door = TJsonValue::Parse(DoorFrame);
    // A burst on the stream, and one frame surely waiting for the UI thread when the run ends.
    auto burst = [&] {
        for (int i = 0; i < 100; ++i)
            FPage.Server().Sim().PushRaw(EventFrame(std::to_string(200000 + i), "1"));
        W().WebSocketEvent(door.get());
    };
    Start();
    burst();
    W().Btn_WebSocketEvents_Pause->click();
    ASSERT_TRUE(FPage.Server().Sim().WaitForOpenStreams(0, 10s));
    QCoreApplication::processEvents();
    ASSERT_EQ(1, MemoLines().size()) << MemoLines().join("\n").toStdString();
    EXPECT_TRUE(TJsonValue::Parse(MemoLines().front().toStdString())) << "the sign-out reply alone";

    // A start while the stream of the previous start still delivers.
    Start();
    burst();
    W().Btn_WebSocketEvents_Start->click();
    ASSERT_TRUE(FPage.Server().Sim().WaitForOpenStreams(1, 10s));
    EXPECT_EQ(QStringList{}, LinesAfterMarker()) << "the new run's sign-in reply, then its own frames only";
    EXPECT_TRUE(FPage.Messages().Messages.empty());
}

TEST_F(MonitorTest, FramesPushedQuicklyKeepTheirOrder)
{
    Start();
    // Leaves one line for each frame. No device here has a row, so each line names its own device
    // and a lost or swapped frame shows up.
    W().CB_WebSocketEvents_ShowPrintEvent->setChecked(true);
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        const std::string device = std::to_string(100000 + i);
        FPage.Server().Sim().PushRaw(EventFrame(device, "1"));
        expected << QString::fromStdString(device + " - 1 -> Invalid Event for Ticket");
    }
    EXPECT_EQ(expected, LinesAfterMarker());
}

// A message box runs an event loop of its own while frames keep coming; each failing lookup must get one box,
// after the previous one closed, and the lines must keep the order of the frames.
class TModalDialogs : public TTestDialogs
{
public:
    // Runs once, inside the next box shown, while that box still counts as open.
    std::function<void()> WhileShown;
    // Boxes open at this moment. MaxDepth keeps the highest value, and 2 would mean that one box
    // opened on top of another.
    int Depth = 0;
    int MaxDepth = 0;

    void ShowMessage(QWidget* parent, const QString& text) override
    {
        TTestDialogs::ShowMessage(parent, text);
        MaxDepth = std::max(MaxDepth, ++Depth);
        if (WhileShown) {
            // Taken out and cleared before the call, so that a box opened by the action itself
            // does not run it again. A moved-from std::function has unspecified content, hence the
            // explicit nullptr.
            auto action = std::move(WhileShown);
            WhileShown = nullptr;
            action();
        }
        --Depth;
    }
};

TEST_F(MonitorTest, AFailingLookupShowsOneBoxPerEventWithoutStacking)
{
    // An empty printer position in the matching row makes the lookup fail.
    FPage.Store(RegDevicesNPrinter, "#%$#");
    TModalDialogs dialogs;
    Start();
    const std::string first = EventFrame(MappedDevice, "1");
    // The same device and key, so the same row fails, but another index and no name, which lets
    // the two memo lines be told apart.
    const std::string second = R"({"Event":{"index":"9","device_id":{"id":")" + MappedDevice + R"("},"tna_key":"1"}})";
    dialogs.WhileShown = [&] {
        // The second frame arrives while the first box is open, and is queued behind it.
        const auto value = TJsonValue::Parse(second);
        // Handed over directly instead of pushed, so that it surely arrives while the box is open.
        W().WebSocketEvent(value.get());
        QCoreApplication::processEvents();
        // The reply and the first frame: the second stays out of the memo until the box has
        // closed.
        EXPECT_EQ(2, MemoLines().size());
    };
    FPage.Server().Sim().PushRaw(first);
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Messages.size() == 2; }));
    EXPECT_EQ(1, dialogs.MaxDepth);
    const QString error = "Error on \"TDM_Comuns.ValidEvent\"";
    EXPECT_EQ((std::vector<QString>{error, error}), dialogs.Messages);
    EXPECT_EQ((QStringList{QString::fromStdString(first), QString::fromStdString(second)}), MemoLines().mid(1));
}

TEST_F(MonitorTest, StopWithoutAStreamStillSignsOut)
{
    FPage.Server().Sim().ClearRequests();
    // Must be gone afterwards, since the whole memo is parsed below as one JSON reply.
    W().M_WebSocketEvents->setPlainText("earlier line");
    W().Btn_WebSocketEvents_Pause->click();
    EXPECT_TRUE(FPage.Messages().Messages.empty());
    ASSERT_TRUE(FPage.Server().Sim().WaitForRequest("POST", "/api/logout", 0ms));
    EXPECT_FALSE(FPage.Server().Sim().WaitForRequest("POST", "/api/events/stop", 0ms));
    const auto reply = TJsonValue::Parse(W().M_WebSocketEvents->toPlainText().toStdString());
    ASSERT_NE(nullptr, reply) << W().M_WebSocketEvents->toPlainText().toStdString();
    EXPECT_TRUE(reply->IsObject());
    EXPECT_EQ(1, MemoLines().size());
}

TEST_F(MonitorTest, StopClosesTheStreamThenSignsOut)
{
    Start();
    W().Btn_WebSocketEvents_Pause->click();
    EXPECT_TRUE(FPage.Messages().Messages.empty());
    EXPECT_TRUE(FPage.Server().Sim().WaitForOpenStreams(0, 10s));
    std::vector<std::string> calls;
    // Keeps the order of arrival and skips other requests, such as the one that started the
    // events.
    for (const TSimRequest& request : FPage.Server().Sim().Requests())
        if (request.Path == "/api/events/stop" || request.Path == "/api/logout")
            calls.push_back(request.Path);
    EXPECT_EQ((std::vector<std::string>{"/api/events/stop", "/api/logout"}), calls);
    EXPECT_EQ(1, MemoLines().size());
}

TEST_F(MonitorTest, AStopThatFailsReachesTheMessageBox)
{
    Start();
    TSimReply failure;
    failure.Status = 500;
    FPage.Server().Sim().ScriptReply("POST", "/api/events/stop", failure);
    W().Btn_WebSocketEvents_Pause->click();
    EXPECT_EQ(std::vector<QString>{"HTTPProtocolError:500"}, FPage.Messages().Messages);
}

TEST_F(MonitorTest, FramesStillQueuedWhenTheWindowGoesAreDropped)
{
    Start();
    for (int i = 0; i < 200; ++i)
        FPage.Server().Sim().PushRaw(EventFrame(std::to_string(i), "1"));
    // Destroyed while the reader thread may still be delivering and frames wait in the queue.
    FPage.Destroy();
    // Lets leftover deliveries run now; they must not reach the destroyed window.
    QCoreApplication::processEvents();
    EXPECT_TRUE(FPage.Server().Sim().WaitForOpenStreams(0, 10s));
}

TEST_F(MonitorTest, ClosingTheWindowClosesTheStream)
{
    Start();
    // Unlike Destroy, this leaves the window object in place, so its API pointer can still be read
    // below.
    W().close();
    EXPECT_TRUE(FPage.Server().Sim().WaitForOpenStreams(0, 10s));
    EXPECT_EQ(nullptr, W().FAppConfig->gAPI());
    FPage.Server().Sim().PushRaw(EventFrame(MappedDevice, "1"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(FPage.Messages().Messages.empty());
}

TEST_F(MonitorTest, ScreenWithLines)
{
    W().resize(485, 620);
    Start();
    FPage.Server().Sim().PushRaw(EventFrame(MappedDevice, "1"));
    FPage.Server().Sim().PushRaw(DoorFrame);
    LinesAfterMarker();
    // Taller, as the splitter below it makes it, so that the lines show.
    W().P_WebSocketEvents->setFixedHeight(200);
    Settle();
    EXPECT_TRUE(SaveScreen(&W(), "application-monitor"));
}

} // namespace
