#include "local_service_fixture.h"

#include <memory>

#include "storage_services.h"

familysvc::IdentityStandIn* LocalServiceTest::standIn_;
bool LocalServiceTest::keyKept_;
uint8_t LocalServiceTest::masterKey_[16];

namespace {

std::unique_ptr<familysvc::StorageServices> g_cloudStorage;

} // namespace

familysvc::StorageServices& LocalServiceTest::CloudStorage()
{
    if (!g_cloudStorage) {
        g_cloudStorage = std::make_unique<familysvc::StorageServices>(standIn_->server);
    }
    return *g_cloudStorage;
}

void LocalServiceTest::EndStandIn()
{
    if (standIn_ == nullptr) {
        return;
    }
    standIn_->server.Stop();
    g_cloudStorage.reset();
    delete standIn_;
    standIn_ = nullptr;
}
