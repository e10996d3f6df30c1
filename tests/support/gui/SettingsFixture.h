#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/gui/TestDialogs.h"

class TFAppConfig;
class TFMain;

/// A settings program test: a temp settings store, answered dialogs, an http simulator, the program-wide names
/// set; helpers to read and write the settings key.
class TSettingsFixture : public ::testing::Test
{
protected:
    TSettingsFixture();
    ~TSettingsFixture() override;

    /// The main window, made (so its start-up has run) and shown.
    std::unique_ptr<TFMain> OpenWindow();

    void StoreString(const std::string& name, const std::string& value);
    void StoreInteger(const std::string& name, int value);
    void StorePassword(const std::string& name, const std::string& password);
    /// The simulator's address, port and administrator as the stored connection.
    void StoreSimulatorConnection(const std::string& password = TSimulatorServer::AdminPassword);

    /// Types the simulator's connection into the frame's edits, with `password`.
    void TypeSimulatorConnection(TFAppConfig& frame, const std::string& password = TSimulatorServer::AdminPassword);
    /// A successful connection test with the simulator.
    void Unlock(TFAppConfig& frame);

    bool Stored(const std::string& name);
    /// Nothing when missing or of another type.
    std::optional<std::string> StoredString(const std::string& name);
    std::optional<int> StoredInteger(const std::string& name);
    std::string StoredPassword(const std::string& name);

    TTempRegistry FStore;
    TTestDialogs FDialogs;
    TSimulatorServer FServer;
};
