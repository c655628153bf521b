/*
 * Stands in for the photo store by logging the request to empty it.
 */
#pragma once

#include "app_views.h"
#include "call_log.h"

namespace app_testing {

class RecordingPhotoStoreView final : public PhotoStoreView, public CallLog {
public:
    void removeAllObjects() override { record("removeAllObjects"); }
};

} // namespace app_testing
