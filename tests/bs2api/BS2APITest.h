#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bs2api/BS2_API.h"
#include "tests/support/SimulatorFixture.h"

/// A reply for the simulator to give to the next request of a path.
inline TSimReply Reply(int status, std::string body)
{
    TSimReply reply;
    reply.Status = status;
    reply.Body = std::move(body);
    return reply;
}

/// "<method> <target> <body>" of a request as the server received it.
inline std::string Line(const TSimRequest& request)
{
    return request.Method + " " + request.Target + " " + request.Body;
}

/// A client module signed in to a fresh simulator, with the sign-in's requests forgotten.
class TBS2APISignedIn : public TSimulatorFixture
{
protected:
    TBS2APISignedIn()
    {
        TResponse response;
        API.Login(response, Server().BaseUrl(), TSimulatorServer::AdminLogin, TSimulatorServer::AdminPassword);
        Sim().ClearRequests();
    }

    /// The one request that the last operation sent; a failure when it sent none or several.
    TSimRequest Sent()
    {
        const auto requests = Sim().Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? TSimRequest{} : requests.back();
    }

    TDM_BS2API API;
};
