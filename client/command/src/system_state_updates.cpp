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

// A command that sends one flag: "<operation>: YES|NO" first, as a line of
// `function`.
int32_t sendFlag(EnginePort& port, const char* function, const char* operation,
                 void (ccd::UpdateSystemStateInput::*set)(bool), bool value)
{
    ::client_log::write(YUBCCDICommander::kLogClass, function, __LINE__, "%s: %s", operation, value ? "YES" : "NO");
    ccd::UpdateSystemStateInput input;
    (input.*set)(value);
    return commandResult(YUBCCDICommander::kLogClass, function, __LINE__, operation, sendUpdate(port, input));
}

} // namespace

int32_t YUBCCDICommander::setStreamPowerMode(bool on)
{
    return sendFlag(*port_, __func__, "setStreamPowerMode", &ccd::UpdateSystemStateInput::set_stream_power_mode, on);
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
    return sendFlag(*port_, __func__, "setOnlyUseMobileNetwork",
                    &ccd::UpdateSystemStateInput::set_only_mobile_network_available, onlyMobile);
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
