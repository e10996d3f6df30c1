/*
 * Drives the settings window's service panel against a service control in a private installation
 * and compares what the panel shows with what that control reports. A test registers a service, or
 * leaves it absent, then opens and unlocks the window, clicks the panel's one button and looks at
 * the panel before and after the action ends. The order matters: the window must exist before the
 * panel helpers are called, and the busy state must be checked before the event loop runs again.
 * The first test stands apart and checks the busy indicator alone.
 */
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "common/Parameters.h"
#include "platform/servicecontrol/ServiceControl.h"
#include "platform/system/System.h"
#include "settings/AppConfig.h"
#include "settings/Main.h"
#include "settings/Widgets.h"
#include "tests/service/TovrinServiceRun.h"
#include "tests/support/gui/Screens.h"
#include "tests/support/gui/SettingsFixture.h"

namespace {

// An upper bound, not a delay: the wait returns as soon as its condition holds, so the full 30
// seconds pass only when an action fails to end.
constexpr int ActionTimeoutMs = 30000;

/// Works in another folder while it lives.
class TCurrentFolder
{
public:
    // The initializer reads the current folder before the body changes it, which is what lets the
    // destructor go back.
    explicit TCurrentFolder(const std::filesystem::path& folder) : FPrevious(std::filesystem::current_path())
    {
        // Must come first, since changing into a folder that does not exist throws. A folder
        // already there is accepted.
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~TCurrentFolder() { std::filesystem::current_path(FPrevious); }
    // A copy would change the process-wide folder back a second time, at the end of its own life.
    TCurrentFolder(const TCurrentFolder&) = delete;
    TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
    std::filesystem::path FPrevious;
};

/// The settings window over a private installation: the real service program and sc in a folder of their own
/// that stands for the settings program's folder, a private store and run folder, and the simulator.
class ServicePanelTest : public TSettingsFixture
{
protected:
    ServicePanelTest()
    {
        // The installation names the service with the service's names; the window wants its own title back.
        InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
        // FRun is already constructed here, as members come before the constructor body. Creating
        // the link throws if the folder already holds an entry of that name.
        std::filesystem::create_symlink(std::string(TOVRIN_BIN_DIR) + "/sc", FRun.ProgramFolder() / "sc");
    }

    // Dereferences FWindow, so it is valid only between opening the window and resetting it. The
    // helpers that look at the panel or click its button share this precondition.
    TFAppConfig& Frame() { return *FWindow->FAppConfig; }
    QFrame& ScheduleRow() { return *Frame().panelSettings().front(); }

    /// The window, unlocked by a connection test, so the panel shows what it found.
    void OpenUnlocked()
    {
        FWindow = OpenWindow();
        // Set before unlocking, so that the panel already works with the private folder when it
        // becomes usable.
        Frame().SetProgramFolder(FRun.ProgramFolder().string());
        Unlock(Frame());
    }

    /// Registers, under the ticket service's name, the service whose states the test scripts.
    void RegisterControlled(const std::string& options)
    {
        TServiceConfig config;
        config.ServiceName = ServiceShortName;
        config.DisplayName = ServiceDisplayName;
        // The quotes keep a path with spaces together as one word; the options follow outside
        // them, as in "path" --frozen --wait-hint 60000.
        config.BinaryPathName = "\"" + std::string(TOVRIN_CONTROLLED_SERVICE) + "\" " + options;
        FControl.CreateService(config);
    }

    bool Reaches(std::uint32_t state)
    {
        // Asks the service control rather than the panel, so it also works before a window is
        // open.
        return WaitFor([&] { return FControl.QueryServiceStatus(ServiceShortName).CurrentState == state; });
    }

    // The click is delivered directly, without a turn of the event loop. A completion queued by
    // the action therefore cannot run before the caller's next check, which is what makes Busy()
    // reliable right after a click.
    void Click() { QTest::mouseClick(Frame().Btn_Service, Qt::LeftButton); }

    /// The button disabled and the indicator shown and turning.
    bool Busy()
    {
        const TBusyIndicator* indicator = Frame().AIndicator_ActualitzarServei;
        // True only while all three signs hold, so its negation needs just one of them to change.
        // That is why ExpectIdle() checks each sign by itself instead of using !Busy().
        return !Frame().Btn_Service->isEnabled() && indicator->isVisible() && indicator->Turning();
    }

    /// Lets the event loop run until the action's completion has refreshed the panel.
    bool ActionEnds()
    {
        // Returns true at once if nothing is running, so success alone does not prove that a click
        // started something. Tests check Busy() first or the changed panel afterwards.
        return QTest::qWaitFor([&] { return !Busy(); }, ActionTimeoutMs);
    }

    void ExpectPanel(const QString& status, const QString& sentence, const QString& caption)
    {
        EXPECT_EQ(status, Frame().E_Service_Status->text());
        EXPECT_EQ(sentence, Frame().E_Service->text());
        EXPECT_EQ(caption, Frame().Btn_Service->text());
    }

    void ExpectIdle()
    {
        EXPECT_TRUE(Frame().Btn_Service->isEnabled());
        EXPECT_FALSE(Frame().AIndicator_ActualitzarServei->isVisible());
        EXPECT_FALSE(Frame().AIndicator_ActualitzarServei->Running());
        EXPECT_FALSE(Frame().AIndicator_ActualitzarServei->Turning());
    }

    // Members are destroyed in reverse order, so the installation outlasts both the control
    // connection and the window.
    TTovrinServiceRun FRun;
    TServiceControlManager FControl;
    std::unique_ptr<TFMain> FWindow; // last: it goes first, while the installation is still there
};

/// How much of the indicator is painted, as a count of pixels that are not fully transparent.
int PaintedPixels(const QImage& image)
{
    // A faint edge pixel counts as much as an opaque one. An empty image gives 0.
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
    return painted;
}

TEST(BusyIndicatorTest, ARingOnATransparentGroundThatTurnsOnlyWhileRunningAndShown)
{
    QWidget parent;
    parent.resize(100, 100);
    auto* indicator = new TBusyIndicator(&parent);
    indicator->setGeometry(10, 10, 38, 38);
    parent.show();
    EXPECT_FALSE(indicator->Turning()) << "shown but not running";

    indicator->SetRunning(true);
    EXPECT_TRUE(indicator->Turning());
    // Read before the event loop runs again, so the wait below compares against the angle at the
    // start.
    const int before = indicator->Angle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return indicator->Angle() != before; })) << "the arc turns";

    const QImage image = indicator->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The grabbed image is in device pixels: at a ratio of 2 it is 76 by 76, and dividing gives 38
    // by 38 again. Asserted because the coordinates below are derived from this size.
    ASSERT_EQ(QSize(38, 38), image.size() / indicator->devicePixelRatioF());
    const int w = image.width() - 1;
    const int h = image.height() - 1;
    // The corners and the middle lie off the ring: what is under the indicator shows there.
    for (const QPoint off : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h), QPoint(w / 2, h / 2)})
        EXPECT_EQ(0, qAlpha(image.pixel(off))) << off.x() << "," << off.y();
    const int painted = PaintedPixels(image);
    EXPECT_GT(painted, 0);
    // At a ratio of 1 the limit is 38 * 38 / 2 = 722 pixels. A filled disc of that diameter would
    // cover about 1134, so it fails too.
    EXPECT_LT(painted, image.width() * image.height() / 2) << "a ring, not a filled square";

    // Hiding leaves the running flag set, so showing the indicator again resumes the turning
    // without another SetRunning(true).
    indicator->hide();
    EXPECT_FALSE(indicator->Turning()) << "nothing turns out of sight";
    indicator->show();
    EXPECT_TRUE(indicator->Turning()) << "running again once shown";
    indicator->SetRunning(false);
    EXPECT_FALSE(indicator->Turning());
}

TEST_F(ServicePanelTest, CreateRegistersTheServiceProgramBesideTheSettingsProgramFromAnyFolder)
{
    // Entered before the window opens, so a default folder taken from the current one would show
    // up in the check below.
    TCurrentFolder elsewhere(FRun.Dir() / "elsewhere");
    FWindow = OpenWindow();
    EXPECT_EQ(std::filesystem::path(ProgramFile()).parent_path().string(), Frame().ProgramFolder())
        << "the running program's folder, not the current one";
    // Replaced only after the default has been checked, which is why OpenUnlocked() is not used
    // here.
    Frame().SetProgramFolder(FRun.ProgramFolder().string());
    Unlock(Frame());

    ExpectPanel("Not Exist", "Tickets service not created.", "Create");
    ExpectIdle();
    EXPECT_TRUE(ScheduleRow().isEnabled());
    EXPECT_TRUE(SaveScreen(Frame().P_service, "service-not-exist"));

    Click();
    EXPECT_TRUE(Busy());
    // The texts still describe the state before the click; they change when the action's
    // completion refreshes the panel.
    ExpectPanel("Not Exist", "Tickets service not created.", "Create");
    EXPECT_TRUE(SaveScreenAsIs(Frame().P_service, "service-creating"));
    ASSERT_TRUE(ActionEnds());

    ExpectPanel("Stopped", "Tickets service has been stopped.", "Start");
    ExpectIdle();
    EXPECT_TRUE(SaveScreen(Frame().P_service, "service-stopped"));
    const TServiceConfig config = FControl.QueryServiceConfig(ServiceShortName);
    // The registered command line is exactly the absolute path, with no quotes or arguments around
    // it.
    EXPECT_EQ(FRun.ProgramFile().string(), config.BinaryPathName);
    EXPECT_EQ("Tessaline-BS2 - Tickets Service - Biostar2", config.DisplayName);
    EXPECT_EQ(SERVICE_AUTO_START, config.StartType);

    // Registered from there, the service starts although the settings program works in another folder.
    Click();
    ASSERT_TRUE(ActionEnds());
    ExpectPanel("Running", "Tickets service has been started.", "Stop");
    EXPECT_TRUE(FDialogs.Messages.empty());
}

TEST_F(ServicePanelTest, StartAndStopRunTheServiceAndLockTheRowsWhileItRuns)
{
    FRun.Register();
    OpenUnlocked();
    ExpectPanel("Stopped", "Tickets service has been stopped.", "Start");
    EXPECT_TRUE(ScheduleRow().isEnabled());

    Click();
    EXPECT_TRUE(Busy());
    ExpectPanel("Stopped", "Tickets service has been stopped.", "Start");
    EXPECT_TRUE(SaveScreenAsIs(Frame().P_service, "service-starting"));
    ASSERT_TRUE(ActionEnds());

    ExpectPanel("Running", "Tickets service has been started.", "Stop");
    ExpectIdle();
    EXPECT_FALSE(ScheduleRow().isEnabled());
    EXPECT_EQ(SERVICE_RUNNING, FRun.State());
    EXPECT_TRUE(FRun.WaitForLog("WebSocket Activated")) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_TRUE(SaveScreen(Frame().P_service, "service-running"));
    EXPECT_TRUE(SaveScreen(FWindow.get(), "service-running-window"));

    Click();
    EXPECT_TRUE(Busy());
    ExpectPanel("Running", "Tickets service has been started.", "Stop");
    EXPECT_TRUE(SaveScreenAsIs(Frame().P_service, "service-stopping"));
    ASSERT_TRUE(ActionEnds());

    ExpectPanel("Stopped", "Tickets service has been stopped.", "Start");
    ExpectIdle();
    EXPECT_TRUE(ScheduleRow().isEnabled());
    EXPECT_EQ(SERVICE_STOPPED, FRun.State());
    // Polled because the stopped state is a report, and the process behind it may need a moment
    // more to exit.
    EXPECT_TRUE(WaitFor([&] { return FRun.Processes().empty(); }));
    EXPECT_TRUE(FDialogs.Messages.empty());
}

TEST_F(ServicePanelTest, AStartTheServiceControlRefusesEndsSilentlyStopped)
{
    // What a settings program working in another folder used to register.
    TServiceConfig config;
    config.ServiceName = ServiceShortName;
    config.DisplayName = ServiceDisplayName;
    // Nothing in this test creates that folder, so registration succeeds but a start finds no
    // program to run.
    config.BinaryPathName = (FRun.Dir() / "elsewhere" / ProgramStem).string();
    config.StartType = SERVICE_AUTO_START;
    FControl.CreateService(config);
    OpenUnlocked();

    Click();
    EXPECT_TRUE(Busy());
    ASSERT_TRUE(ActionEnds());
    ExpectPanel("Stopped", "Tickets service has been stopped.", "Start");
    ExpectIdle();
    EXPECT_TRUE(FDialogs.Messages.empty());
}

TEST_F(ServicePanelTest, AClickWhileTheServiceIsNeitherStoppedNorRunningStartsNothing)
{
    struct Case
    {
        const char* Name;
        const char* Options;
        std::uint32_t Control; // sent once it runs; 0 for none
        std::uint32_t State;
        QString Status;
        QString Sentence;
    };
    const Case cases[] = {
        {"start-pending", "--frozen --wait-hint 60000", 0, SERVICE_START_PENDING, "Start Pending",
         "Tickets service is pending to start."},
        {"paused", "--start-steps 1 --step-ms 20", SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, "Paused",
         "Tickets service is paused."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RegisterControlled(c.Options);
        FControl.StartService(ServiceShortName);
        // The pause is sent only after the service runs; the frozen case skips this and stays in
        // its pending start.
        if (c.Control != 0) {
            ASSERT_TRUE(Reaches(SERVICE_RUNNING));
            FControl.ControlService(ServiceShortName, c.Control);
        }
        ASSERT_TRUE(Reaches(c.State));
        // Opened after the state is reached, so the panel finds it on opening and needs no later
        // refresh.
        OpenUnlocked();
        ExpectPanel(c.Status, c.Sentence, "Start");
        EXPECT_TRUE(ScheduleRow().isEnabled());

        Click();
        // Checked straight after the click with no wait between, so an action that had started
        // would still show as busy.
        ExpectIdle();
        ExpectPanel(c.Status, c.Sentence, "Start");
        EXPECT_TRUE(SaveScreen(Frame().P_service, QString("service-") + c.Name));
        EXPECT_EQ(c.State, FControl.QueryServiceStatus(ServiceShortName).CurrentState);

        // The window goes before the processes are killed, so each case ends its panel first and
        // the next one opens a fresh window.
        FWindow.reset();
        for (int pid : FRun.Processes())
            ::kill(pid, SIGKILL);
        // The same service name is registered again by the next case, so this one must be stopped
        // and deleted first.
        ASSERT_TRUE(Reaches(SERVICE_STOPPED));
        FControl.DeleteService(ServiceShortName);
    }
}

TEST_F(ServicePanelTest, TheWindowKeepsHandlingEventsWhileAStartWaits)
{
    // About a second of start pending with a moving checkpoint.
    RegisterControlled("--start-steps 40 --step-ms 25 --wait-hint 1000");
    OpenUnlocked();

    // Declared before the timer whose handler captures it by reference, so it outlives that timer.
    bool pendingSeenWhileBusy = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (Busy() && FControl.QueryServiceStatus(ServiceShortName).CurrentState == SERVICE_START_PENDING)
            pendingSeenWhileBusy = true;
    });
    // A zero interval fires on each pass of the event loop. If the start blocked this thread, the
    // handler could not run while the service was pending.
    probe.start(0);
    Click();
    ASSERT_TRUE(ActionEnds());
    probe.stop();

    EXPECT_TRUE(pendingSeenWhileBusy) << "the event loop turned while the start was waited for";
    ExpectPanel("Running", "Tickets service has been started.", "Stop");
}

TEST_F(ServicePanelTest, ClosingTheWindowWhileAnActionRunsWaitsForItAndDropsItsCompletion)
{
    // Twenty steps of 25 ms give about half a second of starting, so the action is still under way
    // when the window closes.
    RegisterControlled("--start-steps 20 --step-ms 25 --wait-hint 1000");
    OpenUnlocked();
    Click();
    // Asserted because closing an idle window would prove nothing about waiting.
    ASSERT_TRUE(Busy());

    FWindow->close();
    FWindow.reset();
    // Whatever completion was still queued for the frame must not reach it now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // Queried once, without polling: a wait here would hide a window that was destroyed before its
    // action had finished.
    EXPECT_EQ(SERVICE_RUNNING, FControl.QueryServiceStatus(ServiceShortName).CurrentState)
        << "the frame waited for its action";
    EXPECT_TRUE(FDialogs.Messages.empty());
}

} // namespace
