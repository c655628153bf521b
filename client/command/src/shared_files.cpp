// The e-mail photo share: storing, listing, sharing, unsharing and deleting
// shared files.
#include "client_log.h"
#include "yub_ccdi_commander.h"

namespace {

const char* textOrNull(const std::optional<std::string>& text)
{
    return text ? text->c_str() : "(null)";
}

std::shared_ptr<VQPhotoSharingObject> sharingObjectOf(const ccd::SharedFilesQueryObject& record)
{
    auto object = std::make_shared<VQPhotoSharingObject>();
    if (record.has_comp_id()) {
        object->compId = record.comp_id();
    }
    if (record.has_revision()) {
        object->revision = record.revision();
    }
    if (record.has_name()) {
        object->name = record.name();
    }
    if (record.has_content_url()) {
        object->contentUrl = record.content_url();
    }
    if (record.has_preview_url()) {
        object->previewUrl = record.preview_url();
    }
    if (record.has_opaque_metadata()) {
        object->metadata = record.opaque_metadata();
    }
    if (record.recipients_size() > 0) {
        object->recipients.emplace(record.recipients().begin(), record.recipients().end());
    }
    return object;
}

// Writes the closing line of a sharing command as the calling method's.
int32_t closing(const char* method, int line, int32_t code)
{
    if (code == 0) {
        client_log::write(YUBCCDICommander::kLogClass, method, line, "End %s --- PASS!", method);
    } else {
        client_log::write(YUBCCDICommander::kLogClass, method, line, "End %s --- FAIL! Error Code: %li", method,
                          static_cast<long>(code));
    }
    return code;
}

} // namespace

int32_t YUBCCDICommander::photoSharingStoreFile(const std::string& filePath, const std::optional<std::string>& metadata,
                                                const std::optional<std::string>& previewPath, uint64_t* compId,
                                                std::optional<std::string>* name)
{
    YUBLOG("photoSharingStoreFile:%s, metadata:%s, preview:%s", filePath.c_str(), textOrNull(metadata),
           textOrNull(previewPath));
    ccd::SharedFilesStoreFileInput input;
    input.set_user_id(currentUserId());
    input.set_file_path(filePath);
    if (metadata) {
        input.set_opaque_metadata(*metadata);
    }
    if (previewPath) {
        input.set_preview_path(*previewPath);
    }
    ccd::SharedFilesStoreFileOutput output;
    const int32_t code = closing(__func__, __LINE__, port_->CCDISharedFilesStoreFile(input, &output));
    if (code == 0) {
        if (compId != nullptr) {
            *compId = output.comp_id();
        }
        if (name != nullptr) {
            *name = output.name();
        }
    }
    return code;
}

int32_t YUBCCDICommander::photoSharingQueryWithSyncFeature(int32_t feature, const std::optional<std::string>& selection,
                                                           const std::optional<std::string>& sort,
                                                           std::vector<std::shared_ptr<VQPhotoSharingObject>>* result)
{
    YUBLOG("photoSharingQueryWithSyncFeature:%d, selection:%s, sort:%s", feature, textOrNull(selection),
           textOrNull(sort));
    if (!ccd::SyncFeature_t_IsValid(feature)) {
        return closing(__func__, __LINE__, kErrorParameter);
    }
    ccd::SharedFilesQueryInput input;
    input.set_user_id(currentUserId());
    input.set_sync_feature(static_cast<ccd::SyncFeature_t>(feature));
    if (selection) {
        input.set_search(*selection);
    }
    if (sort) {
        input.set_sort(*sort);
    }
    ccd::SharedFilesQueryOutput output;
    const int32_t code = closing(__func__, __LINE__, port_->CCDISharedFilesQuery(input, &output));
    if (code == 0 && result != nullptr && output.objects_size() > 0) {
        std::vector<std::shared_ptr<VQPhotoSharingObject>> found;
        found.reserve(static_cast<size_t>(output.objects_size()));
        for (const ccd::SharedFilesQueryObject& record : output.objects()) {
            found.push_back(sharingObjectOf(record));
        }
        *result = std::move(found);
    }
    return code;
}

int32_t YUBCCDICommander::photoSharingShareFileByCompId(uint64_t compId, const std::string& name,
                                                        const std::string& recipient, bool sendMail)
{
    YUBLOG("photoSharingShareFileByCompId:%llu, name:%s, recipient:%s isSendMail: %d",
           static_cast<unsigned long long>(compId), name.c_str(), recipient.c_str(), sendMail ? 1 : 0);
    ccd::SharedFilesShareFileInput input;
    input.set_user_id(currentUserId());
    input.set_comp_id(compId);
    input.set_name(name);
    input.add_recipients(recipient);
    input.set_send_mail(sendMail);
    return closing(__func__, __LINE__, port_->CCDISharedFilesShareFile(input, nullptr));
}

int32_t YUBCCDICommander::photoSharingUnshareFileByCompId(uint64_t compId, const std::string& name,
                                                          const std::string& recipient)
{
    YUBLOG("photoSharingUnshareFileByCompId:%llu, name:%s, recipient:%s", static_cast<unsigned long long>(compId),
           name.c_str(), recipient.c_str());
    ccd::SharedFilesUnshareFileInput input;
    input.set_user_id(currentUserId());
    input.set_comp_id(compId);
    input.set_name(name);
    input.add_recipients(recipient);
    return closing(__func__, __LINE__, port_->CCDISharedFilesUnshareFile(input, nullptr));
}

int32_t YUBCCDICommander::photoSharingDeleteFileByCompId(uint64_t compId, const std::string& name)
{
    YUBLOG("photoSharingDeleteFileByCompId:%llu, name:%s", static_cast<unsigned long long>(compId), name.c_str());
    ccd::SharedFilesDeleteSharedFileInput input;
    input.set_user_id(currentUserId());
    input.set_comp_id(compId);
    input.set_name(name);
    return closing(__func__, __LINE__, port_->CCDISharedFilesDeleteSharedFile(input, nullptr));
}
