/*
 * Gives settings tests a store they can fill and inspect, and a way through the connection test.
 * Values go in before OpenWindow() when the window is to start with them;
 * TypeSimulatorConnection() instead fills the edits of an existing frame and leaves the store
 * alone. The readers open the settings key anew on each call, so they see what is stored at that
 * moment.
 */
#include "tests/support/gui/SettingsFixture.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "settings/AppConfig.h"
#include "settings/Main.h"

TSettingsFixture::TSettingsFixture()
{
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
}

TSettingsFixture::~TSettingsFixture() = default;

std::unique_ptr<TFMain> TSettingsFixture::OpenWindow()
{
    auto window = std::make_unique<TFMain>();
    window->show();
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the window is
    // returned even when it was not exposed in time.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

void TSettingsFixture::StoreString(const std::string& name, const std::string& value)
{
    TAPIRegistry::SetString(ConfigKey, name, value);
}

void TSettingsFixture::StoreInteger(const std::string& name, int value)
{
    TAPIRegistry::SetInteger(ConfigKey, name, value);
}

void TSettingsFixture::StorePassword(const std::string& name, const std::string& password)
{
    StoreString(name, TCrypt::EncodePWDEx(password, PWDSecurityString(), 0, 5));
}

void TSettingsFixture::StoreSimulatorConnection(const std::string& password)
{
    StoreString(RegBs2ApiProtocol, "http");
    StoreString(RegBs2ApiIp, FServer.Host());
    StoreString(RegBs2ApiPort, FServer.Port());
    StoreString(RegBs2UserId, TSimulatorServer::AdminLogin);
    StorePassword(RegBs2Password, password);
}

void TSettingsFixture::TypeSimulatorConnection(TFAppConfig& frame, const std::string& password)
{
    frame.RB_http->setChecked(true);
    frame.E_bs2_api_ip->setText(QString::fromStdString(FServer.Host()));
    frame.E_bs2_api_port->setText(QString::fromStdString(FServer.Port()));
    frame.E_bs2_userid->setText(TSimulatorServer::AdminLogin);
    frame.E_bs2_password->setText(QString::fromStdString(password));
}

void TSettingsFixture::Unlock(TFAppConfig& frame)
{
    TypeSimulatorConnection(frame);
    // The handler is called directly, so this does not depend on the button being visible or
    // enabled.
    frame.btn_try_api_loginClick();
    // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for the
    // failure.
    ASSERT_TRUE(frame.Btn_AccesAplicacio->isEnabled());
}

bool TSettingsFixture::Stored(const std::string& name)
{
    TAPIRegistry reg(ConfigKey, true);
    return reg.ValueExists(name);
}

std::optional<std::string> TSettingsFixture::StoredString(const std::string& name)
{
    TAPIRegistry reg(ConfigKey, true);
    // The type is checked first, so an integer stored under this name gives nothing, not a
    // converted text.
    if (reg.GetDataType(name) != TRegDataType::rdString)
        return std::nullopt;
    return reg.ReadString(name);
}

std::optional<int> TSettingsFixture::StoredInteger(const std::string& name)
{
    TAPIRegistry reg(ConfigKey, true);
    if (reg.GetDataType(name) != TRegDataType::rdInteger)
        return std::nullopt;
    return reg.ReadInteger(name);
}

std::string TSettingsFixture::StoredPassword(const std::string& name)
{
    return TCrypt::DecodePWDEx(StoredString(name).value_or(""), PWDSecurityString());
}
