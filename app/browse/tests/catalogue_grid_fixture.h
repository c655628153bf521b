// The grid screens over the real photo catalogue and photo facade on the
// case's private root.
#pragma once

#include "fw_db.h"
#include "grid_fixture.h"
#include "vq_file_path_manager.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo_manager.h"

namespace browse_test {

class CatalogueGridTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        VQFilePathManager::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
    }
    // Once the screens and their work have gone: a catalogue of this case's
    // root never reaches the next case.
    static void resetCatalogue()
    {
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQFilePathManager::resetForTesting();
    }
    // The catalogue's file, for the rows a case writes or reads beside the
    // catalogue; the catalogue is made first, so its tables are there.
    static fw::db::DatabasePtr catalogueFile()
    {
        VQLCloudPhotoManager2::sharedInstance();
        return fw::db::Database::databaseWithPath(VQFilePathManager::getCachesDirectory() + "/PhotoData.db");
    }
};

} // namespace browse_test
