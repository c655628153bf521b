#include "local_service_fixture.h"

zaz::test::TempDir* LocalServiceTest::suiteDir_;
familysvc::IdentityStandIn* LocalServiceTest::standIn_;

namespace {

// Ends the stand-in after the last test.
class StandInEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete LocalServiceTest::standIn_;
        LocalServiceTest::standIn_ = nullptr;
        delete LocalServiceTest::suiteDir_;
        LocalServiceTest::suiteDir_ = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const kStandInEnd = ::testing::AddGlobalTestEnvironment(new StandInEnd);

} // namespace
