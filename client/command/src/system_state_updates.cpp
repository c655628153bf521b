// Device-wide conditions told to the engine: each command sets only its own
// fields of one system-state update.
#include "command_result.h"
#include "yub_ccdi_commander.h"

namespace {

int32_t sendUpdate(EnginePort& port, const ccd::UpdateSystemStateInput& input)
{
    ccd::UpdateSystemStateOutput output;
    return port.CCDIUpdateSystemState(input, &output);
}

const char* yesNo(bool value)
{
    return value ? "YES" : "NO";
}

} // namespace

int32_t YUBCCDICommander::setStreamPowerMode(bool on)
{
    YUBLOG("setStreamPowerMode: %s", yesNo(on));
    ccd::UpdateSystemStateInput input;
    input.set_stream_power_mode(on);
    return YUB_COMMAND_RESULT("setStreamPowerMode", sendUpdate(*port_, input));
}

int32_t YUBCCDICommander::stopModule()
{
    YUBLOG("stopModule");
    ccd::UpdateSystemStateInput input;
    input.set_stop_module(true);
    return YUB_COMMAND_RESULT("stopModule", sendUpdate(*port_, input));
}

int32_t YUBCCDICommander::setOnlyUseMobileNetwork(bool onlyMobile)
{
    YUBLOG("setOnlyUseMobileNetwork: %s", yesNo(onlyMobile));
    ccd::UpdateSystemStateInput input;
    input.set_only_mobile_network_available(onlyMobile);
    return YUB_COMMAND_RESULT("setOnlyUseMobileNetwork", sendUpdate(*port_, input));
}

int32_t YUBCCDICommander::reportNetworkChangesToCCD()
{
    YUBLOG("reportNetworkChangesToCCD");
    // One message, so the engine handles the new connection before the
    // change of network, in its own order.
    ccd::UpdateSystemStateInput input;
    input.set_report_network_connected(true);
    input.set_report_different_network(true);
    return YUB_COMMAND_RESULT("reportNetworkChangesToCCD", sendUpdate(*port_, input));
}
