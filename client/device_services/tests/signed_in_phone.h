// What the device services' tests share: the engine manager's view over the
// local-service fake, a started facade with a signed-in user, and this
// phone's device.
#pragma once

#include <memory>

#include "client_log.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "local_service_fake.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"

namespace device_services_testing {

inline void signInPhone(const std::shared_ptr<FakeEngineManagerView>& view,
                        const std::shared_ptr<FakeClientFacadeView>& facade, const localsvc::LocalServiceFake& service,
                        uint64_t user, uint64_t phone)
{
    client_log::resetForTesting();
    view->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*view, service.documentDirectory()));
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(user);
    view->setUserAccount(account);
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(phone);
    view->setLocalDevice(device);
    facade->setStarted(true);
    facade->setLoggedIn(true);
    ClientViews::installForTesting(view, facade);
}

} // namespace device_services_testing
