// What the device services' tests share: the engine manager's view over the
// local-service fake, a started facade with a signed-in user, and this
// phone's device; the frames the phone sent and a device's answer cells.
#pragma once

#include <memory>

#include "client_log.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_json.h"
#include "local_service_fake.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_remote_control.h"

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

// The frames the fake's peer route received, decoded, in order.
inline std::vector<fw::Data> framesOf(const localsvc::LocalServiceFake& service)
{
    std::vector<fw::Data> frames;
    for (const familysvc::Request& request : service.requests()) {
        if (request.method == "POST" && request.path.starts_with("/peer/v1/messages/")) {
            const auto body = fw::JSON::parse(request.body);
            frames.push_back(*fw::Data::fromBase64(body->asDictionary()->at("data").stringValue()));
        }
    }
    return frames;
}

// A response cell: type 5, the size, request id, response id, highest
// index, index and payload.
inline fw::Data cell(int requestId, int responseId, int highest, int index, const std::string& payload)
{
    std::string frame = YUBRemoteControl::getPhase2Header(0x50, payload.size(), requestId, highest, index).bytes();
    frame[2] = static_cast<char>(responseId);
    frame += payload;
    frame.resize(16, '\0');
    return fw::Data(frame);
}

} // namespace device_services_testing
