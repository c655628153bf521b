// The camera roll's photos of a test library by file name, as the screens
// hand them over.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "fw_assets_testing.h"
#include "photo_fixtures.h"
#include "vql_photo.h"

// Builds a map from file name to photo for the saved-photos group of a freshly rescanned test
// library. Two assets with the same file name leave one entry, the later one.
inline std::map<std::string, VQLPhotoPtr> cameraRollPhotos(fw::testing::PhotoLibraryFixture& library)
{
    library.rescan();
    auto byName = std::make_shared<std::map<std::string, VQLPhotoPtr>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    library.library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [byName, ended](const fw::assets::GroupPtr& group, bool*) {
            if (!group) {
                *ended = true;
                return;
            }
            group->enumerateAssets({}, [byName](const fw::assets::AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    VQLPhotoPtr photo = app_testing::cameraRollPhoto(asset);
                    photo->setAssetUrl(asset->defaultRepresentation().url());
                    (*byName)[asset->defaultRepresentation().filename()] = photo;
                }
            });
        },
        [ended](const fw::ErrorPtr&) { *ended = true; });
    // Enumeration reports its end through a callback, either as a null group or as an error, so
    // the caller waits here; after an error the map holds whatever was collected, perhaps nothing.
    while (!ended->load()) {
        std::this_thread::yield();
    }
    return *byName;
}
