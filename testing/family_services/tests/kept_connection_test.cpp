// How many requests the stand-in serves on one kept connection before it
// closes it: the HTTP library's five unless the options raise it (a
// benchmark gives the engine and a tool the same kept connection).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "family_services.h"
#include "test_support.h"
#include "vplhttp2.h"

namespace {

using familysvc::FamilyServices;

TEST(KeptConnectionTest, AConnectionServesTheRequestsTheOptionsAllowThenCloses)
{
    struct Case {
        const char* what;
        size_t allowed; // 0: the options' default
        size_t sent;
        size_t onFirst; // requests that came over the first connection
    };
    const Case cases[] = {
        {"default", 0, 7, 5},
        {"raised", 12, 12, 12},
    };
    for (const Case& c : cases) {
        FamilyServices::Options options;
        if (c.allowed != 0)
            options.requestsPerConnection = c.allowed;
        FamilyServices server(options);
        zaz::test::TempDir dir;
        const std::string ca = dir.file("ca.pem");
        ASSERT_TRUE(server.authority().writeCaFile(ca)) << c.what;
        server.Handle("GET", "/a", [](const familysvc::Request&) { return familysvc::Reply{}; });
        ASSERT_TRUE(server.Start()) << c.what;
        VPLHttp2_SetCaFile(ca.c_str());
        for (size_t i = 0; i < c.sent; i++) {
            VPLHttp2 http;
            http.SetUri(server.baseUrl() + "/a");
            std::string resp;
            http.useOnce();
            ASSERT_EQ(http.Get(resp), 0) << c.what << " request " << i;
        }
        const std::vector<familysvc::Request> seen = server.requests();
        ASSERT_EQ(seen.size(), c.sent) << c.what;
        size_t onFirst = 0;
        while (onFirst < seen.size() && seen[onFirst].remotePort == seen[0].remotePort)
            onFirst++;
        EXPECT_EQ(onFirst, c.onFirst) << c.what;
        server.Stop();
        VPLHttp2_SetCaFile(nullptr);
    }
}

} // namespace
