// The family-services stand-in over TLS, its test CA trusted by the URL
// loading for as long as the object lives.
#pragma once

#include <gtest/gtest.h>

#include "family_services.h"
#include "test_support.h"
#include "vplhttp2.h"

namespace client_testing {

class TrustedServices {
public:
    TrustedServices() = default;
    ~TrustedServices()
    {
        server.Stop();
        VPLHttp2_SetCaFile(nullptr);
    }
    TrustedServices(const TrustedServices&) = delete;
    TrustedServices& operator=(const TrustedServices&) = delete;

    void start()
    {
        ASSERT_TRUE(server.Start());
        const std::string caFile = dir_.file("ca.pem");
        ASSERT_TRUE(server.authority().writeCaFile(caFile));
        VPLHttp2_SetCaFile(caFile.c_str());
    }

    familysvc::FamilyServices server;

private:
    zaz::test::TempDir dir_;
};

} // namespace client_testing
