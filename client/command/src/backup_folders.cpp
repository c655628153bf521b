// The backup stream's folders in the document directory, emptying the
// upload folder, and the engine's camera-roll folders kept in line with the
// backup switch.
#include "client_log.h"
#include "fw_file.h"
#include "inside_folder.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"

namespace {

// The engine keeps at most this many files in the thumbnail folder.
constexpr uint32_t kThumbnailFileLimit = 1000;

std::string backupFolder(const char* component)
{
    const std::string path = VQFilePathManager::getDocumentDirectory() + "/" + component;
    const auto files = fw::FileManager::defaultManager();
    if (!files->fileExists(path)) {
        files->createDirectory(path, false, 0700);
    }
    return path;
}

} // namespace

std::string YUBCCDICommander::getVistrelUploadPath()
{
    return backupFolder("CR_UPLOAD");
}

std::string YUBCCDICommander::getDummyVistrelUploadPath()
{
    return backupFolder("CR_DUMMY_UPLOAD");
}

std::string YUBCCDICommander::getVistrelDownloadPath()
{
    return backupFolder("CR_DOWN");
}

std::string YUBCCDICommander::getVistrelThumbnailPath()
{
    return backupFolder("CR_THUMBNAIL");
}

int32_t YUBCCDICommander::clearCrUploadFolder()
{
    YUBLOG("clearCrUploadFolder");
    const std::string folder = getVistrelUploadPath();
    if (folder.empty()) {
        YUBLOG("End clearCrUploadFolder --- FAIL! Cannot find the CrUploadPath");
        return kErrorMissingObject;
    }
    const auto names = fw::FileManager::defaultManager()->contentsOfDirectory(folder);
    int32_t firstFailure = 0;
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
        YUBLOG("Remove file: %s", name.c_str());
        const int32_t code = removeInsideFolder(folder, folder + "/" + name);
        if (code != 0 && firstFailure == 0) {
            firstFailure = code;
        }
    }
    return firstFailure;
}

int32_t YUBCCDICommander::setVistrelPath(bool enabled)
{
    if (serviceType() != 1) {
        return kErrorMissingObject;
    }
    YUBLOG("updateSyncSettings, setVistrelPath");
    const uint64_t userId = currentUserId();
    ccd::GetSyncStateInput query;
    query.set_user_id(userId);
    query.set_get_camera_roll_upload_dirs(true);
    query.set_get_camera_roll_download_dirs(true);
    ccd::GetSyncStateOutput held;
    const int32_t queryCode = port_->CCDIGetSyncState(query, &held);
    if (queryCode != 0) {
        YUBLOG("End getSyncState --- FAIL! Error Code: %li", static_cast<long>(queryCode));
        return queryCode;
    }
    YUBLOG("End getSyncState --- PASS!");

    const std::string documents = VQFilePathManager::getDocumentDirectory();
    // One removal for the user; a refusal is logged as this method's line.
    const char* method = __func__;
    const auto sendRemoval = [&](ccd::UpdateSyncSettingsInput removal, int line, const char* failPrefix) {
        removal.set_user_id(userId);
        ccd::UpdateSyncSettingsOutput ignored;
        const int32_t code = port_->CCDIUpdateSyncSettings(removal, &ignored);
        if (code != 0) {
            client_log::write(kLogClass, method, line, "%s%li", failPrefix, static_cast<long>(code));
        }
        return code;
    };
    for (const ccd::CameraRollDownloadDirSpec& lowRes : held.camera_roll_low_res_download_dirs()) {
        const std::string& path = lowRes.dir();
        YUBLOG("remove camera roll low-res download dir: %s", path.c_str());
        ccd::UpdateSyncSettingsInput removal;
        removal.set_remove_camera_roll_low_res_download_dir(path);
        if (sendRemoval(removal, __LINE__, "End remove camera roll low-res download dir --- FAIL! Error Code: ") == 0) {
            removeInsideFolder(documents, path); // released by the engine
        }
    }

    bool thumbnailHeld = false;
    for (const ccd::CameraRollDownloadDirSpec& thumbnail : held.camera_roll_thumb_download_dirs()) {
        const std::string& path = thumbnail.dir();
        YUBLOG("found camera roll thumbnail download dir: %s", path.c_str());
        if (path == getVistrelThumbnailPath()) {
            thumbnailHeld = true;
            continue;
        }
        YUBLOG("remove camera roll thumbnail download dir: %s", path.c_str());
        ccd::UpdateSyncSettingsInput removal;
        removal.set_remove_camera_roll_thumb_download_dir(path);
        sendRemoval(removal, __LINE__, "End remove camera roll thumbnail download dir --- FAIL! Error Code: ");
    }

    bool uploadHeld = false;
    for (const std::string& path : held.camera_roll_upload_dirs()) {
        YUBLOG("found camera roll upload dir: %s", path.c_str());
        if (path == getDummyVistrelUploadPath()) {
            uploadHeld = true;
            continue;
        }
        YUBLOG("remove camera roll upload dir: %s", path.c_str());
        ccd::UpdateSyncSettingsInput removal;
        removal.add_remove_camera_roll_dir(path);
        sendRemoval(removal, __LINE__, "End remove camera roll upload dir --- FAIL! Error Code: ");
    }

    if ((enabled && thumbnailHeld && uploadHeld) || (!enabled && !thumbnailHeld && !uploadHeld)) {
        return 0;
    }
    ccd::UpdateSyncSettingsInput update;
    update.set_user_id(userId);
    if (enabled) {
        if (!thumbnailHeld) {
            ccd::CameraRollDownloadDirSpec* spec = update.mutable_add_camera_roll_thumb_download_dir();
            spec->set_dir(getVistrelThumbnailPath());
            spec->set_max_files(kThumbnailFileLimit);
        }
        if (!uploadHeld) {
            update.add_add_camera_roll_dir(getDummyVistrelUploadPath());
        }
    } else {
        if (thumbnailHeld) {
            update.set_remove_camera_roll_thumb_download_dir(getVistrelThumbnailPath());
        }
        if (uploadHeld) {
            update.add_remove_camera_roll_dir(getDummyVistrelUploadPath());
        }
    }
    ccd::UpdateSyncSettingsOutput output;
    const int32_t code = port_->CCDIUpdateSyncSettings(update, &output);
    if (code == 0) {
        YUBLOG("updateSyncSettings, setVistrelPath --- PASS!");
    } else {
        YUBLOG("End updateSyncSettings, setVistrelPath--- FAIL! Error Code: %li, add error: %i, remove error: %i",
               static_cast<long>(code), output.add_camera_roll_thumb_download_dir_err(),
               output.remove_camera_roll_thumb_download_dir_err());
    }
    return code;
}
