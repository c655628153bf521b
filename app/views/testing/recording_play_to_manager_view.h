/*
 * Lets a test see that a device change was announced, without acting on it.
 */
#pragma once

#include "call_log.h"
#include "play_to_manager_view.h"

namespace app_testing {

class RecordingPlayToManagerView final : public PlayToManagerView, public CallLog {
public:
    void cloudPCDeviceChange() override;
};

} // namespace app_testing
