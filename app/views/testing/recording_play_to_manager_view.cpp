/*
 * Logs the device change by name and does nothing more.
 */
#include "recording_play_to_manager_view.h"


namespace app_testing {

void RecordingPlayToManagerView::cloudPCDeviceChange()
{
    record("cloudPCDeviceChange");
}

} // namespace app_testing
