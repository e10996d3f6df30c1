/*
 * Opens the settings window and runs its event loop inside one try block, so an exception that
 * escapes is printed to stderr and ends in exit code 1.
 */
#include <cstdio>
#include <exception>

#include "common/Comuns.h"
#include "settings/Main.h"
#include "settings/SettingsApplication.h"

int main(int argc, char** argv)
{
    try {
        TSettingsApplication application(argc, argv);
        [[maybe_unused]] TDM_Comuns DM_Comuns;
        TFMain FMain;
        FMain.show();
        return application.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tovrin_Settings: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Tovrin_Settings: unknown error\n");
    }
    return 1;
}
