// The user's edits of cloud items: rotation, photo, backup-stream and album
// deletes, carried out on the PC or in the backup stream first and mirrored
// in the catalogue only once that succeeded; and the emptying of the whole
// catalogue at sign-out. Stamps follow the commit and completions are posted
// once metadataLock is released, so an observer may write the catalogue.
#include "catalogue_internal.h"
#include "pc_ids.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_event_reporter.h"

using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;

namespace {

using catalogue_internal::kLogClass;
constexpr const char* kMediaTypePhoto = "photo";

// The error of an id refused before it reached a PC command line.
fw::ErrorPtr refusedId(const std::string& id)
{
    return fw::Error::make(kLogClass, -1, "not an id the PC takes: " + id);
}

// The PC edit for an id, or the refusal of an id unfit for a command line;
// a failure is logged.
fw::ErrorPtr pcEdit(const std::optional<std::string>& id, const std::function<fw::ErrorPtr(const std::string&)>& call)
{
    fw::ErrorPtr error = id && isPcSafeId(*id) ? call(*id) : refusedId(id.value_or(""));
    if (error) {
        VQLLOG("error=%@", error->localizedDescription());
    }
    return error;
}

bool markDeleted(Database& db, const fw::db::Sql& head, const std::vector<std::string>& keys)
{
    if (keys.empty()) {
        return true;
    }
    IdList ids(db, std::vector<Value>(keys.begin(), keys.end()));
    return catalogue_internal::filled(ids, db) && write(db, head + ids.sql(), {});
}

} // namespace

bool VQLCloudPhotoManager2::commitEdit(const std::function<bool(Database&)>& statements)
{
    bool committed = transaction([&](Database& db, bool* rollback) {
        if (!statements(db)) {
            *rollback = true;
        }
    });
    if (committed) {
        updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
    }
    rebuildIfDue();
    return committed;
}

int32_t VQLCloudPhotoManager2::setPhoto(const VQLPhotoPtr& photo, int32_t orientation)
{
    if (!photo) {
        return 1;
    }
    auto objectId = photo->objectID();
    auto format = photo->fileFormat().value_or("");
    if (pcEdit(objectId, [&](const std::string& id) {
            return AppViews::facade()->rotateImage(kMediaTypePhoto, id, orientation, format);
        })) {
        return 1;
    }
    // Answered 0 also when the write fails: the PC has the rotation, and
    // the next refresh brings it.
    std::lock_guard<std::mutex> lock(metadataLock_);
    commitEdit([&](Database& db) {
        return write(db, "UPDATE VQLPHOTO SET ORIENTATION=? WHERE OBJECT_ID=?", {Value(orientation), Value(*objectId)});
    });
    return 0;
}

bool VQLCloudPhotoManager2::deletePhoto(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return false;
    }
    auto objectId = photo->objectID();
    bool committed = false;
    {
        // Held while the PC works, so no merge brings the photo back meanwhile.
        std::lock_guard<std::mutex> lock(metadataLock_);
        if (pcEdit(objectId,
                   [&](const std::string& id) { return AppViews::facade()->deleteMedia(kMediaTypePhoto, id); })) {
            return false;
        }
        deleteKeptCopies({*objectId});
        committed = commitEdit([&](Database& db) {
            return write(db, "UPDATE VQLPHOTO SET IS_DELETED=? WHERE OBJECT_ID=?", {Value(true), Value(*objectId)});
        });
    }
    if (committed) {
        postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    }
    return true;
}

fw::ErrorPtr VQLCloudPhotoManager2::deletePhotos(const std::vector<VQLPhotoPtr>& photos,
                                                 std::vector<VQLPhotoPtr>* deleted)
{
    std::vector<VQLPhotoPtr> done;
    fw::ErrorPtr result;
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        std::vector<std::string> objectIds;
        std::vector<std::string> compIds;
        for (const auto& photo : photos) {
            if (!photo) {
                continue;
            }
            VQLLOG("sourceType=%d", photo->sourceType());
            if (photo->sourceType() == VQLSourceTypeCloud) {
                auto objectId = photo->objectID();
                double started = fw::Date::now().timeIntervalSince1970();
                result = pcEdit(objectId, [&](const std::string& id) {
                    return AppViews::facade()->deleteMedia(kMediaTypePhoto, id);
                });
                double seconds = fw::Date::now().timeIntervalSince1970() - started;
                VQLLOG("DeleteProcessTime=%f", seconds);
                if (result) {
                    break;
                }
                VQLEventReporter::sendReport(photo->isVideo() ? "delete_video_cloud" : "delete_photo_cloud",
                                             fw::Dictionary{{"fileFormat", Value(photo->fileFormat().value_or(""))},
                                                            {"DeleteProcessTime", Value(seconds)}});
                objectIds.push_back(*objectId);
                done.push_back(photo);
                auto title = photo->vistrelTitle();
                auto compId = photo->compId();
                if (title && !title->empty() && compId) {
                    // A failed stream delete answers its error, so the caller
                    // does not report the whole selection deleted.
                    result = AppViews::facade()->deleteVistrelItemByTitle(*title, *compId);
                    if (result) {
                        VQLLOG("error=%@", result->localizedDescription());
                        break;
                    }
                    compIds.push_back(*compId);
                }
            } else if (photo->sourceType() == VQLSourceTypeVistrel) {
                auto compId = photo->compId();
                result = AppViews::facade()->deleteVistrelItemByTitle(photo->vistrelTitle().value_or(""),
                                                                      compId.value_or(""));
                if (result) {
                    VQLLOG("error=%@", result->localizedDescription());
                    break;
                }
                if (compId) {
                    compIds.push_back(*compId);
                }
                done.push_back(photo);
            }
        }
        if (!done.empty()) {
            committed = commitEdit([&](Database& db) {
                return markDeleted(db, "UPDATE VQLPHOTO SET IS_DELETED=1 WHERE OBJECT_ID IN ", objectIds) &&
                       markDeleted(db, "UPDATE VQLPHOTO SET IS_DELETED=1 WHERE COMP_ID IN ", compIds);
            });
        }
    }
    if (committed) {
        postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    }
    if (deleted) {
        deleted->insert(deleted->end(), done.begin(), done.end());
    }
    return result;
}

fw::ErrorPtr VQLCloudPhotoManager2::deleteVistrels(const std::vector<VQLPhotoPtr>& items,
                                                   std::vector<VQLPhotoPtr>* deleted)
{
    fw::ErrorPtr result;
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        std::vector<std::string> compIds;
        for (const auto& item : items) {
            if (!item) {
                continue;
            }
            auto media = item->vqPhoto();
            std::string compId = media && media->compId ? *media->compId : std::string();
            result = AppViews::facade()->deleteVistrelItemByTitle(item->vistrelTitle().value_or(""), compId);
            if (result) {
                VQLLOG("error=%@", result->localizedDescription());
                break;
            }
            compIds.push_back(compId);
            if (deleted) {
                deleted->push_back(item);
            }
        }
        if (!compIds.empty()) {
            committed = commitEdit([&](Database& db) {
                return markDeleted(db, "UPDATE VQLPHOTO SET IS_DELETED=1 WHERE COMP_ID IN ", compIds);
            });
        }
    }
    if (committed) {
        postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    }
    return result;
}

bool VQLCloudPhotoManager2::deleteAlbum(const VQLAlbumPtr& album)
{
    if (!album) {
        return false;
    }
    auto collection = album->collectionID;
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        if (pcEdit(collection, [&](const std::string& id) {
                return AppViews::facade()->deleteFolder(kMediaTypePhoto, id, album->id.value_or(""));
            })) {
            return false;
        }
        // An album the catalogue no longer has holds no photos to drop.
        std::vector<std::string> objectIds;
        if (auto current = getAlbumByCollectionIdRef(*collection, true, false, true, std::nullopt)) {
            for (const auto& photo : current->photos) {
                if (auto id = photo ? photo->objectID() : std::nullopt) {
                    objectIds.push_back(*id);
                }
            }
        }
        AppViews::downloadManager()->deleteFileByObjectIds(objectIds);
        committed = commitEdit([&](Database& db) {
            return write(db, "UPDATE VQLPHOTOALBUM SET IS_DELETED=? WHERE COLLECTION_ID_REF=?",
                         {Value(true), Value(*collection)});
        });
    }
    if (committed) {
        postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    }
    return true;
}

void VQLCloudPhotoManager2::resetAllData()
{
    static constexpr int32_t kFeatures[] = {VQLSyncFeatureMetadata, VQLSyncFeatureVistrelDownload,
                                            VQLSyncFeatureShareByMe, VQLSyncFeatureShareWithMe};
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        // An album command of this account that the PC answers from now on
        // writes nothing.
        ++resets_;
        // Every table of the catalogue, the share tables too, so the next
        // account finds none of this one's rows.
        committed = transaction([&](Database& db, bool* rollback) {
            for (const fw::db::Sql& sql :
                 {fw::db::Sql("DELETE FROM VQLPHOTOALBUM"), fw::db::Sql("DELETE FROM VQLPHOTOALBUM_RELATION"),
                  fw::db::Sql("DELETE FROM VQLPHOTO"), fw::db::Sql("DELETE FROM VQLSHAREWITHME"),
                  fw::db::Sql("DELETE FROM VQLSHAREBYME"), fw::db::Sql("DELETE FROM VQLSHAREWITHMEALBUM"),
                  fw::db::Sql("DELETE FROM VQLSHAREBYMEALBUM")}) {
                if (!write(db, sql, {})) {
                    *rollback = true;
                    return;
                }
            }
        });
        if (committed) {
            rebuildIfDue();
        } else {
            // The statements could not empty the file (a full disk, say):
            // the file goes whole instead, with no refresh started, so that
            // nothing of this account reaches the next one. A file that
            // cannot go yet stays marked: no one reads it, and the next
            // writer removes it.
            VQLLOG("reset failed: %@ is removed", databaePath());
            catalogue_internal::takeDamage(databaePath());
            committed = rebuildFiles(false);
        }
        // The stamps go either way: the next account's start refreshes all.
        for (int32_t feature : kFeatures) {
            setUpdateTime(0, feature);
        }
    }
    if (committed) {
        for (int32_t feature : kFeatures) {
            postRefreshcompleteForFeature(feature);
        }
    }
}
