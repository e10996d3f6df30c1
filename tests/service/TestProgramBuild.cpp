#include "common/Parameters.h"

#include <gtest/gtest.h>

namespace {

// The service's tests are built as the service program.
TEST(ProgramBuild, ProgramNameIsThisBuilds)
{
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", "");
    EXPECT_EQ("Tovrin", ProgramName);
    EXPECT_EQ("Tovrin_Service", ServiceShortName);
    EXPECT_EQ("Tovrin_CONF", ConfigKey);
}

} // namespace
