#pragma once

#include <string>

#include "tests/support/TempFolder.h"

/// A certificate authority made at test time, with one server certificate it signed for 127.0.0.1 and
/// localhost, as PEM files in a fresh temp folder that goes away with the object. Nothing trusts the CA
/// until a test says so (TScopedCaTrust).
class TTestCA
{
public:
    TTestCA();
    TTestCA(const TTestCA&) = delete;
    TTestCA& operator=(const TTestCA&) = delete;

    const std::string& Folder() const { return FFolder; }
    const std::string& CaFile() const { return FCaFile; }
    const std::string& ServerCertFile() const { return FCertFile; }
    const std::string& ServerKeyFile() const { return FKeyFile; }

private:
    TTempFolder FTemp{"tovrin-ca"};
    std::string FFolder = FTemp.Path().string();
    std::string FCaFile;
    std::string FCertFile;
    std::string FKeyFile;
};

/// Trusts a CA file through TOVRIN_CA_FILE while it lives; puts the earlier value back afterwards.
class TScopedCaTrust
{
public:
    explicit TScopedCaTrust(const std::string& caFile);
    ~TScopedCaTrust();
    TScopedCaTrust(const TScopedCaTrust&) = delete;
    TScopedCaTrust& operator=(const TScopedCaTrust&) = delete;

private:
    bool FHadValue = false;
    std::string FOldValue;
};
