/*
 * Checks that InitParameters fills the global names identically for the service and the settings
 * program, which differ only in the title they pass.
 */
#include "common/Parameters.h"

#include <gtest/gtest.h>

namespace {

TEST(Parameters, BothCallersDeriveTheSameNames)
{
    struct Case
    {
        const char* Caller;
        const char* Title;
    };
    // Both passes write the same globals, so the second also shows that a new title replaces the
    // earlier one. The caller label only marks failures.
    for (const Case c : {Case{"service", ""}, Case{"settings program", ">> Tickets Service >>"}}) {
        InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", c.Title);
        EXPECT_EQ("Tickets", ApplicationName) << c.Caller;
        EXPECT_EQ("Tickets Service - Biostar2", ApplicationDescription) << c.Caller;
        EXPECT_EQ("V.1.1.1", ApplicationVersion) << c.Caller;
        EXPECT_EQ(c.Title, ApplicationTitle) << c.Caller;
        EXPECT_EQ("Tovrin_Service", ServiceShortName) << c.Caller;
        EXPECT_EQ("Tessaline-BS2 - Tickets Service - Biostar2", ServiceDisplayName) << c.Caller;
        EXPECT_EQ("Tovrin", ProgramName) << c.Caller;
        EXPECT_EQ(TRegRootKey::HKEY_LOCAL_MACHINE, RegistryRootKey) << c.Caller;
        // Settings are stored under this name, so both programs must arrive at the same one to
        // share them.
        EXPECT_EQ("Tovrin_CONF", ConfigKey) << c.Caller;
        EXPECT_TRUE(ShowServicePanel) << c.Caller;
    }
}

} // namespace
