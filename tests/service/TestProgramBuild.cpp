#include "common/Parameters.h"

#include <gtest/gtest.h>

namespace {

// Runs the program library's own suffix through the link, as the program itself gets it.
TEST(ProgramBuild, ProgramNameIsThisBuilds)
{
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", "");
    EXPECT_EQ("Tovrin", ProgramName);
    EXPECT_EQ("Tovrin_Service", ServiceShortName);
    EXPECT_EQ("Tovrin_CONF", ConfigKey);
}

} // namespace
