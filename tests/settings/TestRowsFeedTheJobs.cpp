/*
 * Checks that values typed into the settings frame reach the service's jobs. A test adds a row to
 * the frame, fills its fields by object name, and then lets the service side read the settings
 * under the same key. The frame is never handed to the service, so the key and the store behind
 * the fixture are what join the two. Fields have to be filled before the service code runs, and
 * timer handlers are called by hand rather than waited for.
 */
#include "settings/AppConfig.h"

#include <QLineEdit>
#include <QTime>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <string>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "platform/eventloop/EventLoop.h"
#include "service/AppService.h"
#include "tests/support/gui/SettingsFixture.h"

namespace {

/// The settings rows of the optional jobs and the service template's jobs that read what they write, on one
/// store.
class RowsFeedTheJobs : public TSettingsFixture
{
protected:
    RowsFeedTheJobs() { TAPIRegistry::SetString(ServiceShortName, RegImagePath, FStore.Folder() + "/bin/Tovrin"); }
    ~RowsFeedTheJobs() override { LogPattern.clear(); }

    template <class T> T* Field(const std::string& name)
    {
        // The search goes through all descendants and matches both the object name and the widget
        // type, so a right name with a wrong T also finds nothing.
        auto* field = FFrame.findChild<T*>(QString::fromStdString(name));
        EXPECT_TRUE(field) << name;
        return field;
    }

    TFAppConfig FFrame;
    TEventLoop FLoop;
};

TEST_F(RowsFeedTheJobs, RestServerRowStartsTheServerItDescribes)
{
    FFrame.XData_Afegir("rest", "REST data", "/tms/xdata", "MySQL", "tickets", "3306", 45);
    Field<QLineEdit>("rest-xdata-ip")->setText("127.0.0.1");
    // Port 0 lets the system pick a free port, so the test cannot collide with a listener already
    // running; the base URL is still expected to show the configured 0.
    Field<QLineEdit>("rest-xdata-port")->setText("0");
    Field<QLineEdit>("rest-xdata-database-user")->setText("admin");
    Field<QLineEdit>("rest-xdata-database-password")->setText("s3cret");

    TAppService service(nullptr);
    service.XData_Afegir("rest", 1);
    TXDataAppService& timer = *service.XDataTimers()[0];
    service.XData_OnTimer(timer);

    EXPECT_TRUE(timer.XData->XDataServer().Active());
    EXPECT_EQ(timer.XData->XDataServer().BaseUrl(), "http://127.0.0.1:0/tms/xdata");
    // The 45 given to the row is in seconds and the interval in milliseconds: 45 * 1000 = 45000.
    EXPECT_EQ(timer.Interval(), 45000u);
    TDatabaseConnection expected;
    expected.ProviderName = "MySQL";
    expected.Database = "tickets";
    expected.Port = 3306;
    expected.Username = "admin";
    expected.Password = "s3cret";
    EXPECT_EQ(timer.XData->UniConnection(), expected);
}

TEST_F(RowsFeedTheJobs, RepeatedTimerRowSetsTheFrequency)
{
    FFrame.TimerRepeatedly_Afegir("reports", "Daily reports", 0, 5);
    Field<QTimeEdit>("reports-timer-repeatedly-frequency")->setTime(QTime(1, 7));

    TAppService service(nullptr);
    bool ran = false;
    service.TimerRepeatedly_Afegir(
        "reports", [&ran] { ran = true; }, 1);
    service.TimerRepeatedly_OnTimer(*service.Timers()[0]);
    EXPECT_TRUE(ran);
    // The time 01:07 is read as a duration: 60 + 7 = 67 minutes, at 60000 ms each.
    EXPECT_EQ(service.Timers()[0]->Interval(), 67u * 60000u);
}

TEST_F(RowsFeedTheJobs, BasicAuthenticationRowGivesTheCredentials)
{
    FFrame.API_BasicAuthenticator("api", "Outside API", "");
    Field<QLineEdit>("api-api-url")->setText("https://api.example/v1/");
    Field<QLineEdit>("api-api-basic-auth-username")->setText("ticket-user");
    Field<QLineEdit>("api-api-basic-auth-password")->setText("pa55 word");

    std::string url;
    std::string user;
    std::string password;
    TAppService::API_BasicAuthenticator("api", url, user, password);
    EXPECT_EQ(url, "https://api.example/v1/");
    EXPECT_EQ(user, "ticket-user");
    EXPECT_EQ(password, "pa55 word");
}

} // namespace
