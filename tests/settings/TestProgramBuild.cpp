#include "common/Parameters.h"

#include <gtest/gtest.h>

namespace {

// The settings tests are built as the settings program.
TEST(ProgramBuild, ProgramNameIsThisBuilds)
{
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
    EXPECT_EQ("Tovrin_Settings", ProgramName);
    EXPECT_EQ("Tovrin_Service", ServiceShortName);
    EXPECT_EQ("Tovrin_CONF", ConfigKey);
}

} // namespace
