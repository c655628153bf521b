/*
 * Reads the device's photo library for the rest of the application and hands back albums, photos
 * or assets through callbacks. One shared manager, made on first use, serves the view installed
 * for other code; it owns a library handle and an observer that passes library changes on as a
 * camera-roll refresh. Most listings walk groups and then the assets of each, gathering results in
 * objects the nested callbacks share, and a null group or asset marks the end of a walk. Failures
 * differ by operation: some answer with a fallback, others only log.
 */
#include "vql_assets_manager.h"

#include <mutex>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "shell_functions.h"

namespace {

std::mutex gDefaultMutex;
std::shared_ptr<VQLAssetsManager> gDefault; // guarded by gDefaultMutex

// Gives null when the group has no poster, so callers can store the result in an album as it is.
std::shared_ptr<fw::ui::Image> posterOf(const fw::assets::Group& group)
{
    std::optional<fw::ui::Image> poster = group.posterImage();
    return poster ? std::make_shared<fw::ui::Image>(*poster) : nullptr;
}

VQLPhotoPtr photoOf(const fw::assets::AssetPtr& asset, const fw::assets::Group& group)
{
    VQLPhotoPtr photo = VQLPhoto::init();
    photo->setAsset(asset);
    photo->setAlbumName(group.name());
    return photo;
}

// The library's refusal, as every operation without an answer of its own
// logs it.
void logFailure(const fw::ErrorPtr& error)
{
    static constexpr const char* kLogClass = "VQLAssetsManager";
    if (!error) {
        VQLLOG("failed without an error");
        return;
    }
    // A missing key is logged as "(null)" rather than dropped, so the message keeps its shape.
    auto text = [&error](const char* key) {
        auto it = error->userInfo().find(key);
        return it == error->userInfo().end() ? std::string("(null)") : fw::describe(it->second);
    };
    VQLLOG("error: %@, suggestion: %@, reason: %@, code: %lld", error->localizedDescription(),
           text(fw::assets::kLocalizedRecoverySuggestionErrorKey),
           error->localizedFailureReason().value_or("(null)"), static_cast<long long>(error->code()));
}

// Looks up the shared manager on each call instead of holding one, so the installed view goes on
// working with a new manager after a reset.
class AssetsManagerAppView final : public AssetsManagerView {
public:
    void enumAllAssetsCameraRoll(std::function<void(bool, std::shared_ptr<VQLAlbum>)> callback) override
    {
        VQLAssetsManager::defaultAssetsManager()->enumAllAssetsCameraRoll(std::move(callback));
    }
    void getAllPhotosFromCameraRoll(std::function<void(bool*, std::vector<std::shared_ptr<VQLPhoto>>)> callback) override
    {
        VQLAssetsManager::defaultAssetsManager()->getAllPhotosFromCameraRoll(std::move(callback));
    }
    void enumAllAssetsGroup(std::function<void(std::vector<std::shared_ptr<VQLAlbum>>&)> callback) override
    {
        VQLAssetsManager::defaultAssetsManager()->enumAllAssetsGroup(std::move(callback));
    }
    void enumAssetsFromGroup(
        fw::assets::GroupPtr group, bool skipVideo, fw::assets::EnumerationOptions options,
        std::function<void(fw::assets::GroupPtr, std::vector<fw::assets::AssetPtr>)> callback) override
    {
        VQLAssetsManager::defaultAssetsManager()->enumAssetsFromGroup(std::move(group), skipVideo, options,
                                                                      std::move(callback));
    }
    void getAssetByURL(const fw::URL& url, std::function<void(fw::assets::AssetPtr)> callback) override
    {
        VQLAssetsManager::defaultAssetsManager()->getAssetByURL(url, std::move(callback));
    }
};

} // namespace

std::shared_ptr<VQLAssetsManager> VQLAssetsManager::defaultAssetsManager()
{
    std::lock_guard<std::mutex> lock(gDefaultMutex);
    if (!gDefault) {
        // Runs with the mutex held, so init() must not ask for the default manager: the mutex is
        // not recursive and the thread would block itself.
        gDefault = init();
    }
    return gDefault;
}

std::shared_ptr<VQLAssetsManager> VQLAssetsManager::init()
{
    auto manager = std::make_shared<VQLAssetsManager>();
    manager->library_.set(fw::assets::PhotoLibrary::create());
    // The observer holds only a weak pointer. A strong one would keep the manager alive through
    // its own registration, and the destructor that removes the observer would not run.
    std::weak_ptr<VQLAssetsManager> weak = manager;
    // Any library's changes: the backup keeps a library of its own, and a
    // change seen by it is a change of the camera roll too.
    manager->observer_ = fw::NotificationCenter::defaultCenter()->addObserverForName(
        fw::assets::AssetsLibraryChangedNotification, nullptr, [weak](const fw::Notification& notification) {
            // Holding a strong pointer during the call keeps the manager from being destroyed
            // halfway through; a notification that arrives after its end is dropped.
            if (std::shared_ptr<VQLAssetsManager> self = weak.lock()) {
                self->alassetsLibraryChangedNotification(notification);
            }
        });
    return manager;
}

VQLAssetsManager::~VQLAssetsManager()
{
    // The observer is registered in init(), so a manager constructed directly has none to remove.
    if (observer_) {
        fw::NotificationCenter::defaultCenter()->removeObserver(observer_);
    }
}

void VQLAssetsManager::installAppView()
{
    AppViews::installAssetsManager(std::make_shared<AssetsManagerAppView>());
}

void VQLAssetsManager::resetForTesting()
{
    // Declared outside the locked block so that the last reference may go after the mutex is
    // released; the destructor calls the notification center, which should not happen under this
    // lock. A caller that still holds the old manager keeps it alive, while the next request for
    // the default makes a new one.
    std::shared_ptr<VQLAssetsManager> old;
    {
        std::lock_guard<std::mutex> lock(gDefaultMutex);
        old = std::move(gDefault);
    }
}

void VQLAssetsManager::enumAllAssetsCameraRoll(AlbumCallback callback)
{
    library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [callback](const fw::assets::GroupPtr& group, bool*) {
            if (!group) {
                return;
            }
            // One album per group, held by the asset callback below so that its counts build up in
            // the same object until the walk ends.
            auto album = std::make_shared<VQLAlbum>();
            album->albumType = AlbumTypeALAssetsAll;
            album->collectionID = kCameraRollCollectionID;
            album->alassetsGroup = group;
            album->setAlbumName(group->name());
            album->itemCount = static_cast<int32_t>(group->numberOfAssets());
            if (album->itemCount != 0) {
                album->posterImage = posterOf(*group);
            }
            group->enumerateAssets({}, [callback, album](const fw::assets::AssetPtr& asset, size_t, bool*) {
                // The null asset ends the walk; only now are both counts complete and the album
                // handed out.
                if (!asset) {
                    callback(true, album);
                    return;
                }
                if (asset->type() == fw::assets::AssetType::video) {
                    ++album->videoCount;
                } else {
                    // Everything that is not a video counts as a photo here, unlike in the listing
                    // of all groups, which counts the two types separately.
                    ++album->photoCount;
                }
            });
        },
        [callback](const fw::ErrorPtr&) {
            // On failure the caller still gets an album it can show, with the localized
            // camera-roll name but no group, collection id or counts; the false flag tells it
            // apart from a real one.
            auto album = std::make_shared<VQLAlbum>();
            album->albumType = AlbumTypeALAssetsAll;
            album->setAlbumName(fw::Bundle::mainBundle()->localizedString("STRING_CAMERA_ROLL"));
            callback(false, album);
        });
}

void VQLAssetsManager::getAllPhotosFromCameraRoll(PhotosCallback callback)
{
    // Shared by the callbacks of all groups. Should there be more than one group, each answer
    // holds the photos gathered so far, not just those of its own group.
    auto photos = std::make_shared<std::vector<VQLPhotoPtr>>();
    library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [callback, photos](const fw::assets::GroupPtr& group, bool*) {
            if (!group) {
                return;
            }
            group->enumerateAssets({}, [callback, photos, group](const fw::assets::AssetPtr& asset, size_t,
                                                                 bool* stop) {
                if (!asset) {
                    // This stop flag belongs to the walk through the assets, so setting it does
                    // not stop the walk through the groups.
                    callback(stop, *photos);
                    return;
                }
                if (asset->type() == fw::assets::AssetType::photo) {
                    photos->push_back(photoOf(asset, *group));
                }
            });
        },
        [callback, photos](const fw::ErrorPtr&) {
            // A local flag gives the callback a valid place to write, though nothing reads it
            // afterwards; photos gathered before the failure are still delivered.
            bool stop = false;
            callback(&stop, *photos);
        });
}

void VQLAssetsManager::enumAllAssets(PhotosCallback callback)
{
    auto photos = std::make_shared<std::vector<VQLPhotoPtr>>();
    library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [callback, photos](const fw::assets::GroupPtr& group, bool* stop) {
            if (!group) {
                // Answers once, at the end of the groups, with every asset type included. The list
                // is complete only because each group's assets have been walked before the next
                // group comes.
                callback(stop, *photos);
                return;
            }
            group->enumerateAssets({}, [photos, group](const fw::assets::AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    photos->push_back(photoOf(asset, *group));
                }
            });
        },
        [callback, photos](const fw::ErrorPtr&) { callback(nullptr, *photos); });
}

void VQLAssetsManager::enumAllAssetsGroup(AlbumsCallback callback)
{
    // Compares groups taken on with albums finished, to tell when no asset walk is still open.
    struct Shared {
        std::vector<VQLAlbumPtr> albums;
        size_t accepted = 0;
    };
    auto shared = std::make_shared<Shared>();
    library()->enumerateGroups(
        fw::assets::kGroupAll,
        [callback, shared](const fw::assets::GroupPtr& group, bool*) {
            if (!group) {
                return;
            }
            // Only an empty library group is left out; other empty groups are listed, without a
            // poster.
            if (group->numberOfAssets() == 0 && group->type() == fw::assets::kGroupLibrary) {
                return;
            }
            // Counted before the asset walk starts, because the end of that walk compares the
            // number of albums with it.
            ++shared->accepted;
            auto counts = std::make_shared<std::pair<int32_t, int32_t>>(0, 0); // photos, videos
            fw::assets::EnumerationOptions reverse;
            reverse.reverse = true;
            group->enumerateAssets(reverse, [callback, shared, group, counts](const fw::assets::AssetPtr& asset,
                                                                              size_t, bool*) {
                if (asset) {
                    // An asset of neither type raises neither count, so photos and videos together
                    // may be fewer than the album's items.
                    if (asset->type() == fw::assets::AssetType::photo) {
                        ++counts->first;
                    } else if (asset->type() == fw::assets::AssetType::video) {
                        ++counts->second;
                    }
                    return;
                }
                auto album = std::make_shared<VQLAlbum>();
                album->albumType = AlbumTypeALAssetsGroup;
                album->alassetsGroup = group;
                album->setAlbumName(group->name());
                album->itemCount = static_cast<int32_t>(group->numberOfAssets());
                album->photoCount = counts->first;
                album->videoCount = counts->second;
                if (album->itemCount != 0) {
                    album->posterImage = posterOf(*group);
                }
                shared->albums.push_back(album);
                // When each group's assets are walked before the next group arrives, this holds
                // after every group: three groups give three calls, with 1, 2 and 3 albums. The
                // callback must therefore treat the list as the whole so far, not as an addition.
                // It receives the shared list itself, and removing an album from it would upset
                // the comparison. If no group is accepted, no call comes.
                if (shared->albums.size() == shared->accepted) {
                    callback(shared->albums);
                }
            });
        },
        [](const fw::ErrorPtr& error) { logFailure(error); });
}

void VQLAssetsManager::enumAssetsFromGroup(fw::assets::GroupPtr group, bool skipVideo,
                                           fw::assets::EnumerationOptions options, AssetsCallback callback)
{
    // The walk and the callback run on a background queue, so a callback that touches the
    // interface has to switch threads itself. The group is captured by value to outlive the
    // caller.
    fw::dispatch::async(fw::dispatch::globalQueue(), [group, skipVideo, options, callback] {
        std::vector<fw::assets::AssetPtr> assets;
        if (group) {
            // Capturing the local list by reference is right only because the walk finishes before
            // this call returns.
            group->enumerateAssets(options, [&assets, skipVideo](const fw::assets::AssetPtr& asset, size_t, bool*) {
                // Drops the null end mark as well as unwanted videos: three photos and two videos
                // give three assets with skipVideo and five without.
                if (asset && !(skipVideo && asset->type() == fw::assets::AssetType::video)) {
                    assets.push_back(asset);
                }
            });
        }
        VQLLOG("assets count=%zu", assets.size());
        if (callback) {
            // A null group is answered too, with an empty list, so the caller is not left waiting.
            callback(group, std::move(assets));
        }
    });
}

void VQLAssetsManager::enumAssetsFromGroup(fw::assets::GroupPtr group, fw::assets::EnumerationOptions options,
                                           AssetsCallback callback)
{
    enumAssetsFromGroup(std::move(group), false, options, std::move(callback));
}

void VQLAssetsManager::getAssetByURL(const fw::URL& url, AssetCallback callback)
{
    library()->assetForURL(
        url, [callback](const fw::assets::AssetPtr& asset) { callback(asset); },
        [](const fw::ErrorPtr& error) { logFailure(error); });
}

void VQLAssetsManager::alassetsLibraryChangedNotification(const fw::Notification& notification)
{
    // Sent before the check for empty details, so a change without details still refreshes the
    // camera roll and merely goes unlogged.
    fw::NotificationCenter::defaultCenter()->postNotification(
        fw::Notification{VQLNotificationRefreshCameraRoll, nullptr, notification.userInfo});
    if (notification.userInfo.empty()) {
        return;
    }
    auto text = [&notification](const char* key) {
        auto it = notification.userInfo.find(key);
        return it == notification.userInfo.end() ? std::string("(null)") : fw::describe(it->second);
    };
    VQLLOG("updated assets: %@, updated groups: %@, deleted groups: %@, inserted groups: %@",
           text(fw::assets::UpdatedAssetsKey), text(fw::assets::UpdatedAssetGroupsKey),
           text(fw::assets::DeletedAssetGroupsKey), text(fw::assets::InsertedAssetGroupsKey));
}
