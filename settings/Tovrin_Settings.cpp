#include <cstdio>
#include <exception>

#include "settings/Main.h"
#include "settings/SettingsApplication.h"

int main(int argc, char** argv)
{
    try {
        TSettingsApplication application(argc, argv);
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
