#include "local_service_fixture.h"

#include "storage_services.h"

zaz::test::TempDir* LocalServiceTest::suiteDir_;
familysvc::IdentityStandIn* LocalServiceTest::standIn_;

familysvc::StorageServices& LocalServiceTest::CloudStorage()
{
    static familysvc::StorageServices* storage = new familysvc::StorageServices(standIn_->server);
    return *storage;
}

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
