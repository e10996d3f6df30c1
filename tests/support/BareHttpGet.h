#pragma once

#include <memory>
#include <string>
#include <vector>

/// One reused libcurl handle that GETs with fixed headers and only collects the reply: the floor that a
/// client's round trip is measured against.
class TBareHttpGet
{
public:
    explicit TBareHttpGet(const std::vector<std::string>& headers);
    ~TBareHttpGet();
    TBareHttpGet(const TBareHttpGet&) = delete;
    TBareHttpGet& operator=(const TBareHttpGet&) = delete;

    /// One request; the reply's status, 0 when the transfer failed.
    long Get(const std::string& url);
    const std::string& Body() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
