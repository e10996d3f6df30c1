#pragma once

#include <memory>
#include <string>
#include <vector>

/// One reused libcurl handle that GETs one address with fixed headers and only collects the reply: the floor
/// that a client's round trip is measured against.
class TBareHttpGet
{
public:
    TBareHttpGet(const std::string& url, const std::vector<std::string>& headers);
    ~TBareHttpGet();
    TBareHttpGet(const TBareHttpGet&) = delete;
    TBareHttpGet& operator=(const TBareHttpGet&) = delete;

    /// One request; the reply's status, 0 when the transfer failed.
    long Perform();
    const std::string& Body() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
