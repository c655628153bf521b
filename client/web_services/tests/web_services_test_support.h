// What the web-service tests share: a loopback port nothing listens on.
#pragma once

#include <gtest/gtest.h>

#include "family_services.h"

namespace web_services_test {

// A port the stand-in had a moment ago: connections to it are refused.
inline int freedPort(const familysvc::FamilyServices::Options& options = {})
{
    familysvc::FamilyServices gone(options);
    EXPECT_TRUE(gone.Start());
    const int port = gone.port();
    gone.Stop();
    return port;
}

} // namespace web_services_test
