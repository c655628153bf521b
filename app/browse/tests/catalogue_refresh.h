// The real catalogue's refreshes, run to their end by the tests that seed it.
#pragma once

#include <gtest/gtest.h>

#include "fw_testing.h"
#include "vql_cloud_photo_manager2.h"

namespace browse_test {

// Starts one of the catalogue's refreshes and returns once it completed (the
// completion comes from the refresh's own thread) and its threads ended.
inline void runCatalogueRefresh(void (VQLCloudPhotoManager2::*starter)())
{
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    ((*catalogue).*starter)();
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 1));
    for (auto thread : {catalogue->refreshMetadataThread(), catalogue->refreshShareWithMeThread(),
                        catalogue->refreshShareByMeThread()}) {
        if (thread) {
            thread->join();
        }
    }
}

} // namespace browse_test
