#include <memory>

#include "bs2api/BS2_API.h"
#include "common/Comuns.h"
#include "platform/serviceapplication/ServiceApplication.h"
#include "service/UService.h"

int main(int argc, char** argv)
{
    TServiceApplication Application(argc, argv);
    auto bs2api = std::make_unique<TDM_BS2API>();
    DM_BS2API = bs2api.get();
    auto comuns = std::make_unique<TDM_Comuns>();
    DM_Comuns = comuns.get();
    auto service = std::make_unique<TKestrune_Service>();
    Kestrune_Service = service.get();
    const int exitCode = Application.Run(*service);
    // The client module goes first: its stream's reader thread may still be handing a frame to the service.
    bs2api.reset();
    return exitCode;
}
