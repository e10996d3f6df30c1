// tovrin-setup: stores the BioStar 2 password in the settings key encoded with the shared security string, as
// the settings program does when it saves the connection. The password is read from stdin, so that it shows
// neither on a command line nor in the output.
#include <exception>
#include <iostream>
#include <string>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"

// Writes what the settings program writes, so it takes that program's names.
const char* const BuildProgramSuffix = "_Settings";

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) != "password") {
        std::cerr << "usage: tovrin-setup password < FILE\n"
                     "Reads one line and stores it as \"bs2-password\", encoded as Tovrin_Settings encodes it.\n";
        return 2;
    }
    try {
        InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
        std::string password;
        std::getline(std::cin, password);
        TAPIRegistry::SetString(ConfigKey, RegBs2Password, TCrypt::EncodePWDEx(password, PWDSecurityString(), 0, 5));
    } catch (const std::exception& e) {
        std::cerr << "tovrin-setup: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
