#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

#include "settings/AppConfig.h"
#include "settings/Main.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/gui/Screens.h"
#include "tests/support/gui/TestDialogs.h"

namespace {

class FMainTest : public ::testing::Test
{
protected:
    TTempRegistry FStore;
    TTestDialogs FDialogs;
};

TEST_F(FMainTest, FirstStartShowsOnlyTheConnectionPanel)
{
    TFMain window;
    window.show();
    EXPECT_EQ(QSize(485, 620), window.size());
    EXPECT_EQ(window.TI_config, window.TC->currentWidget());
    EXPECT_TRUE(window.FAppConfig->P_bs2_api->isVisible());
    EXPECT_FALSE(window.FAppConfig->LB_components->isVisible());
    EXPECT_EQ("BIOSTAR2 API COMMUNICATION - UNAVAILABLE", window.FAppConfig->L_bs2_api_header->text());
    EXPECT_TRUE(SaveScreen(&window, "first-start"));
    EXPECT_TRUE(FDialogs.Messages.empty());
}

} // namespace
