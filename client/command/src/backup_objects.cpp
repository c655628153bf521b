// The backup stream's catalogue as photos, and handing the upload folder's
// pictures to the engine.
#include "client_log.h"
#include "fw_file.h"
#include "fw_url.h"
#include "yub_ccdi_commander.h"

namespace {

constexpr int32_t kItemsFilter = 1;

std::shared_ptr<VQPhoto> photoOf(const ccd::VistrelQueryObject& record)
{
    const ccd::VistrelContentDirectoryObject& content = record.item();
    const ccd::VistrelItemFields& fields = content.item_fields();
    auto photo = std::make_shared<VQPhoto>();
    photo->title = fields.title();
    photo->compId = content.comp_id();
    photo->url = record.url();
    photo->albumName = fields.album_name();
    photo->dateTime = fields.date_time();
    photo->dateTimeUpdate = fields.date_time();
    photo->fileSize = fields.file_size();
    photo->fileFormat = fw::path::pathExtension(*photo->title);
    photo->originalDeviceId = fields.origin_device_id();
    photo->lowResolutioinUrl = record.low_resolution_url();
    photo->thumbnailUrl = record.thumbnail_url();
    photo->identifier = fields.identifier();
    return photo;
}

} // namespace

int32_t YUBCCDICommander::queryVistrelObjects(std::vector<std::shared_ptr<VQPhoto>>& photos)
{
    YUBLOG("queryVistrelObject");
    ccd::CCDIQueryVistrelObjectsInput input;
    input.set_filter_type(static_cast<ccd::Vistrel_DBFilterType_t>(kItemsFilter));
    ccd::CCDIQueryVistrelObjectsOutput output;
    const int32_t code = port_->CCDIQueryVistrelObjects(input, &output);
    if (code != 0) {
        YUBLOG("End queryVistrelObjects --- FAIL! Error Code: %li", static_cast<long>(code));
        return code;
    }
    YUBLOG("End queryVistrelObjects --- PASS!");
    for (const ccd::VistrelQueryObject& record : output.objects()) {
        photos.push_back(photoOf(record));
    }
    return 0;
}

int32_t YUBCCDICommander::triggerVistrelUpload()
{
    YUBLOG("triggerVistrelUpload");
    const auto files = fw::FileManager::defaultManager();
    const auto names = files->contentsOfDirectory(getVistrelUploadPath());
    if (names) {
        std::string listed = "(";
        for (const std::string& name : *names) {
            listed += (listed.size() > 1 ? ", " : "") + name;
        }
        YUBLOG("pictures to upload: %s)", listed.c_str());
    } else {
        YUBLOG("pictures to upload: (null)");
    }
    int32_t firstFailure = 0;
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
        const std::string path = getVistrelUploadPath() + "/" + name;
        const auto attributes = files->attributesOfItem(path);
        if (!attributes || attributes->type != fw::FileType::regular) {
            YUBLOG("skipped, not a regular file: %s", name.c_str());
            continue;
        }
        const int32_t code = sendFileToVistrel(path);
        if (code != 0 && firstFailure == 0) {
            firstFailure = code;
        }
    }
    return firstFailure;
}
