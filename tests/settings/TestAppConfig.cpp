/*
 * Checks the connection page of the settings window against a simulator: what it shows at start,
 * when a login test unlocks or locks the rest, and what reaches the store. A test first fills the
 * store if it needs to, then opens the window, whose start-up already tries the stored connection,
 * and then works the edits and buttons. The enabled state of Btn_AccesAplicacio serves throughout
 * as the sign of a successful login.
 */
#include "settings/AppConfig.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "platform/localaddress/LocalAddress.h"
#include "settings/Main.h"
#include "tests/support/TestCA.h"
#include "tests/support/gui/Screens.h"
#include "tests/support/gui/SettingsFixture.h"

namespace {

const char* const ConnectionValues[] = {RegBs2ApiProtocol, RegBs2ApiIp,  RegBs2ApiPort,
                                        RegBs2ApiUrl,      RegBs2UserId, RegBs2Password};

// The window is not made in the set-up, so that a test can write stored values first; start-up
// reads them only once, while the window opens.
class AppConfigTest : public TSettingsFixture
{
protected:
    // Valid only between Open() and the release of FWindow.
    TFAppConfig& Frame() { return *FWindow->FAppConfig; }

    // The new window is made before the assignment destroys an old one, so a test that opens
    // several must reset FWindow in between.
    void Open() { FWindow = OpenWindow(); }

    // The state after a failed login test: only the connection panel stays visible, so that the
    // user can correct the values, and its "Tag" is 0 instead of the 1 set by a success.
    void ExpectLocked()
    {
        EXPECT_EQ("BIOSTAR2 API COMMUNICATION - UNAVAILABLE", Frame().L_bs2_api_header->text());
        EXPECT_EQ(QColor(Qt::red), Frame().L_bs2_api_header->palette().color(QPalette::WindowText));
        EXPECT_EQ(0, Frame().P_bs2_api->property("Tag").toInt());
        EXPECT_TRUE(Frame().P_bs2_api->isVisible());
        EXPECT_FALSE(Frame().LB_components->isVisible());
        EXPECT_FALSE(Frame().P_service->isVisible());
        EXPECT_FALSE(Frame().P_AccesAplicacio->isVisible());
        EXPECT_FALSE(Frame().Btn_AccesAplicacio->isEnabled());
    }

    // As a member of the derived class it is destroyed before the fixture's own members, such as
    // the simulator and the dialog recorder.
    std::unique_ptr<TFMain> FWindow;
};

TEST_F(AppConfigTest, FirstStartOffersTheLocalAddressAndStaysLocked)
{
    Open();
    EXPECT_EQ("Tickets Service - Biostar2 (V.1.1.1)", FWindow->windowTitle());
    EXPECT_EQ(">> Tickets Service >>", Frame().Btn_AccesAplicacio->text());
    EXPECT_TRUE(Frame().RB_https->isChecked());
    EXPECT_FALSE(Frame().RB_http->isChecked());
    const std::vector<std::string> local = LocalIPv4Addresses();
    // Without a local IPv4 address the page falls back to the loopback address.
    EXPECT_EQ(local.empty() ? "127.0.0.1" : local.front(), Frame().E_bs2_api_ip->text().toStdString());
    EXPECT_EQ("443", Frame().E_bs2_api_port->text());
    EXPECT_EQ("", Frame().E_bs2_userid->text());
    EXPECT_EQ("", Frame().E_bs2_password->text());
    ExpectLocked();
    for (const char* name : ConnectionValues)
        EXPECT_FALSE(Stored(name)) << name;
    EXPECT_TRUE(FDialogs.Messages.empty());
}

TEST_F(AppConfigTest, SuccessfulTestStoresTheConnectionAndUnlocksThePage)
{
    Open();
    TypeSimulatorConnection(Frame());
    QTest::mouseClick(Frame().btn_try_api_login, Qt::LeftButton);

    EXPECT_EQ("BIOSTAR2 API COMMUNICATION", Frame().L_bs2_api_header->text());
    EXPECT_EQ(QColor(0, 0x80, 0), Frame().L_bs2_api_header->palette().color(QPalette::WindowText));
    EXPECT_EQ(1, Frame().P_bs2_api->property("Tag").toInt());
    EXPECT_TRUE(Frame().P_bs2_api->isVisible());
    EXPECT_TRUE(Frame().LB_components->isVisible());
    EXPECT_TRUE(Frame().P_service->isVisible());
    EXPECT_TRUE(Frame().P_AccesAplicacio->isVisible());
    EXPECT_TRUE(Frame().Btn_AccesAplicacio->isEnabled());
    EXPECT_EQ(QString(TSimulatorServer::AdminPassword), Frame().E_bs2_password->text()) << "kept after a user's test";

    EXPECT_EQ("http", StoredString(RegBs2ApiProtocol));
    EXPECT_EQ(FServer.Host(), StoredString(RegBs2ApiIp));
    EXPECT_EQ(FServer.Port(), StoredString(RegBs2ApiPort));
    // The URL is put together from the protocol, address and port, with "/api/" at the end.
    EXPECT_EQ("http://127.0.0.1:" + FServer.Port() + "/api/", StoredString(RegBs2ApiUrl));
    EXPECT_EQ(TSimulatorServer::AdminLogin, StoredString(RegBs2UserId));
    EXPECT_NE(TSimulatorServer::AdminPassword, StoredString(RegBs2Password)) << "stored encoded";
    EXPECT_EQ(TSimulatorServer::AdminPassword, StoredPassword(RegBs2Password));
    EXPECT_TRUE(SaveScreen(FWindow.get(), "unlocked-configuration"));

    // A second save encodes the same password differently.
    const std::optional<std::string> first = StoredString(RegBs2Password);
    // Calls the handler directly; the values in the edits are unchanged, so only the encoding can
    // make the stored text differ.
    Frame().btn_try_api_loginClick();
    EXPECT_NE(first, StoredString(RegBs2Password));
    EXPECT_EQ(TSimulatorServer::AdminPassword, StoredPassword(RegBs2Password));
}

TEST_F(AppConfigTest, SuccessfulTestOverHttpsStoresHttps)
{
    TSimulatorServer https(true);
    // The simulator's certificate comes from its own CA, which must be trusted while the login
    // runs. Declared after the server, the trust is also withdrawn before the server goes.
    TScopedCaTrust trust(https.CA()->CaFile());
    Open();
    Frame().RB_https->setChecked(true);
    Frame().E_bs2_api_ip->setText(QString::fromStdString(https.Host()));
    Frame().E_bs2_api_port->setText(QString::fromStdString(https.Port()));
    Frame().E_bs2_userid->setText(TSimulatorServer::AdminLogin);
    Frame().E_bs2_password->setText(TSimulatorServer::AdminPassword);
    Frame().btn_try_api_loginClick();
    ASSERT_TRUE(Frame().Btn_AccesAplicacio->isEnabled());
    EXPECT_EQ("https", StoredString(RegBs2ApiProtocol));
    EXPECT_EQ("https://127.0.0.1:" + https.Port() + "/api/", StoredString(RegBs2ApiUrl));
}

TEST_F(AppConfigTest, FailedTestWritesNothingAndLocksThePageAgain)
{
    Open();
    TypeSimulatorConnection(Frame());
    Frame().btn_try_api_loginClick();
    // The success comes first so that there are stored values to keep and an unlocked page to lock
    // again.
    ASSERT_TRUE(Frame().Btn_AccesAplicacio->isEnabled());
    // Keeps the encoded text, not the password: since another save would encode it differently, an
    // equal text later proves that nothing was written.
    const std::optional<std::string> stored = StoredString(RegBs2Password);

    Frame().E_bs2_userid->setText("someone-else");
    Frame().E_bs2_password->setText("wrong");
    QTest::mouseClick(Frame().btn_try_api_login, Qt::LeftButton);
    ExpectLocked();
    EXPECT_EQ(TSimulatorServer::AdminLogin, StoredString(RegBs2UserId));
    EXPECT_EQ(stored, StoredString(RegBs2Password));
    EXPECT_TRUE(FDialogs.Messages.empty()) << "a failed test shows no message";

    // A server that does not answer counts the same.
    Frame().E_bs2_userid->setText(TSimulatorServer::AdminLogin);
    Frame().E_bs2_password->setText(TSimulatorServer::AdminPassword);
    // The fixture's simulator speaks plain HTTP, so the right user and password still fail over
    // https, and the stored protocol stays "http".
    Frame().RB_https->setChecked(true);
    Frame().btn_try_api_loginClick();
    ExpectLocked();
    EXPECT_EQ("http", StoredString(RegBs2ApiProtocol));
}

TEST_F(AppConfigTest, EnterInThePasswordEditOnlyRunsTheTest)
{
    const struct
    {
        const char* Name;
        Qt::Key Key;
        bool InPassword;
        bool Runs;
    } cases[] = {
        {"Return in the password", Qt::Key_Return, true, true},
        {"keypad Enter in the password", Qt::Key_Enter, true, true},
        {"a letter in the password", Qt::Key_A, true, false},
        {"Return in the user id", Qt::Key_Return, false, false},
    };
    Open();
    // All cases share one window, so every pass has to bring it back to the locked state before it
    // sends its key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Frame().btn_try_api_loginClick(); // locked: the edits still hold the failing start-up values
        TypeSimulatorConnection(Frame());
        QTest::keyClick(c.InPassword ? Frame().E_bs2_password : Frame().E_bs2_userid, c.Key);
        EXPECT_EQ(c.Runs, Frame().Btn_AccesAplicacio->isEnabled());
        // Makes the login at the top of the next pass fail. Without it the button enabled by
        // "keypad Enter" would still be enabled when the letter case expects it disabled.
        Frame().E_bs2_api_port->setText("1");
    }
}

TEST_F(AppConfigTest, StartUpTestsTheStoredConnectionAndClearsThePassword)
{
    // Must come before Open(), because the login under test runs while the window is made.
    StoreSimulatorConnection();
    Open();
    EXPECT_EQ("BIOSTAR2 API COMMUNICATION", Frame().L_bs2_api_header->text());
    EXPECT_TRUE(Frame().RB_http->isChecked());
    EXPECT_EQ(TSimulatorServer::AdminLogin, Frame().E_bs2_userid->text().toStdString());
    EXPECT_EQ("", Frame().E_bs2_password->text());
    EXPECT_TRUE(Frame().Btn_AccesAplicacio->isEnabled());
    // Only the connection panel, even so: the user must type the password to reach the rest.
    EXPECT_TRUE(Frame().P_bs2_api->isVisible());
    EXPECT_FALSE(Frame().LB_components->isVisible());
    EXPECT_FALSE(Frame().P_service->isVisible());
    EXPECT_FALSE(Frame().P_AccesAplicacio->isVisible());

    // The test takes the password from the now empty edit and not from the store, so it fails and
    // locks the page although the stored connection is good.
    Frame().btn_try_api_loginClick();
    ExpectLocked();
}

TEST_F(AppConfigTest, StoredConnectionFillsThePanel)
{
    const struct
    {
        const char* Name;
        const char* Protocol;
        const char* Ip;
        const char* Url;
        const char* Port;
        bool Https;
        const char* ShownIp;
        const char* ShownPort;
        const char* StoredPort; // afterwards; "" = none
    } cases[] = {
        {"upper-case HTTP is not http", "HTTP", "127.0.0.3", "", "", true, "127.0.0.3", "443", ""},
        {"http takes port 80", "http", "127.0.0.3", "", "", false, "127.0.0.3", "80", ""},
        {"address and port from the older URL", "", "", "https://127.0.0.3:8443/api/", "", true, "127.0.0.3", "8443",
         "8443"},
        {"URL without port", "http", "", "HTTP://127.0.0.3/API/", "", false, "127.0.0.3", "80", ""},
        {"stored port wins over the protocol's", "http", "127.0.0.3", "", "1", false, "127.0.0.3", "1", "1"},
        {"address stored: URL not read", "https", "127.0.0.4", "https://127.0.0.3:8443/api/", "", true, "127.0.0.4",
         "443", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh store for each case; otherwise the 8443 saved in the third case would show up as
        // the stored port of the fourth.
        TTempRegistry store;
        StoreString(RegBs2ApiProtocol, c.Protocol);
        StoreString(RegBs2ApiIp, c.Ip);
        StoreString(RegBs2ApiUrl, c.Url);
        // Writes a port only if the case has one, so the other cases test a value that does not
        // exist rather than an empty one.
        if (*c.Port)
            StoreString(RegBs2ApiPort, c.Port);
        Open();
        EXPECT_EQ(c.Https, Frame().RB_https->isChecked());
        EXPECT_EQ(c.ShownIp, Frame().E_bs2_api_ip->text().toStdString());
        EXPECT_EQ(c.ShownPort, Frame().E_bs2_api_port->text().toStdString());
        // A port found in the older URL is saved even though the login fails, so the third case
        // ends with "8443" stored. A port that merely follows from the protocol, such as 443 in
        // the first case, is not saved.
        EXPECT_EQ(c.StoredPort, StoredString(RegBs2ApiPort).value_or(""));
        EXPECT_EQ(c.Url, StoredString(RegBs2ApiUrl)) << "a failed start-up test writes no connection";
        // Closes the window while this case's store still exists; the store goes at the end of the
        // pass.
        FWindow.reset();
    }
}

TEST_F(AppConfigTest, UndecodablePasswordFailsTheStartUpTest)
{
    StoreSimulatorConnection();
    // Replaces only the password of an otherwise working connection, so the failure can come from
    // nothing else.
    StoreString(RegBs2Password, "not an encoded password");
    Open();
    ExpectLocked();
    // The undecodable text is not shown in the edit either.
    EXPECT_EQ("", Frame().E_bs2_password->text());
}

} // namespace
