// Software update: the engine's check, download, progress, end, cancel and
// version record, the mask form of the check, and a whole download that
// reads the install URL from the package.
#include <cctype>
#include <string_view>

#include "client_log.h"
#include "fw_file.h"
#include "update_package.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"

namespace {

// Orders two version texts, runs of digits by their value ("3.10.1" after
// "3.9.0"): negative, 0 or positive.
int compareVersions(std::string_view left, std::string_view right)
{
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0;
    size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            while (i < left.size() && left[i] == '0') {
                ++i;
            }
            while (j < right.size() && right[j] == '0') {
                ++j;
            }
            size_t leftEnd = i;
            size_t rightEnd = j;
            while (leftEnd < left.size() && isDigit(left[leftEnd])) {
                ++leftEnd;
            }
            while (rightEnd < right.size() && isDigit(right[rightEnd])) {
                ++rightEnd;
            }
            const std::string_view leftRun = left.substr(i, leftEnd - i);
            const std::string_view rightRun = right.substr(j, rightEnd - j);
            if (leftRun.size() != rightRun.size()) {
                return leftRun.size() < rightRun.size() ? -1 : 1;
            }
            if (const int order = leftRun.compare(rightRun); order != 0) {
                return order;
            }
            i = leftEnd;
            j = rightEnd;
            continue;
        }
        if (left[i] != right[j]) {
            return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < left.size()) {
        return 1;
    }
    return j < right.size() ? -1 : 0;
}

// Removes the folder when the scope ends.
class FolderRemoval {
public:
    explicit FolderRemoval(std::string path) : path_(std::move(path)) {}
    ~FolderRemoval() { fw::FileManager::defaultManager()->removeItem(path_); }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

private:
    std::string path_;
};

constexpr uint64_t kApplicationUpdateBits = 1 | 2;
constexpr int32_t kDownloading = 1;
constexpr int32_t kCancelled = 5;

} // namespace

int32_t YUBCCDICommander::checkSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion,
                                                     bool clearCache, const std::string& partnerId,
                                                     const std::string& password, const std::string& sdkVersion,
                                                     fw::Dictionary* result)
{
    fw::Dictionary scratch;
    fw::Dictionary& values = result != nullptr ? *result : scratch;
    values.clear();
    ccd::SWUpdateCheckInput input;
    input.set_app_guid(guid);
    input.set_app_version(appVersion);
    input.set_update_cache(clearCache);
    input.set_partner_id(partnerId);
    input.set_partner_password(password);
    input.set_sdk_version(sdkVersion);
    ccd::SWUpdateCheckOutput output;
    const int32_t code = port_->CCDISWUpdateCheck(input, &output);
    if (code != 0) {
        YUBLOG("Error! Fail to check software update for guid(%s). Error Code: %li", guid.c_str(),
               static_cast<long>(code));
        return code;
    }
    values["updateMask"] = fw::Value(static_cast<uint64_t>(output.update_mask()));
    values["latestAppVersion"] = fw::Value(output.latest_app_version());
    values["latestCcdVersion"] = fw::Value(output.latest_ccd_version());
    values["appSize"] = fw::Value(static_cast<uint64_t>(output.app_size()));
    values["changeLog"] = fw::Value(output.change_log());
    values["qa"] = fw::Value(output.is_qa());
    values["infraDownload"] = fw::Value(output.infra_download());
    YUBLOG("End CCDISWUpdateCheck --- PASS!");
    return 0;
}

int32_t YUBCCDICommander::checkSoftwareUpdateForGUID(const std::string& guid, const std::string& installedVersion,
                                                     uint64_t* mask, std::optional<std::string>* latest,
                                                     bool updateCache, const std::string& sdkVersion,
                                                     const std::string& partnerId, const std::string& password)
{
    fw::Dictionary values;
    const int32_t code =
        checkSoftwareUpdateForGUID(guid, installedVersion, updateCache, partnerId, password, sdkVersion, &values);
    if (code != 0) {
        return code;
    }
    uint64_t found = values["updateMask"].unsignedLongLongValue();
    if (found != 0) {
        const std::string latestVersion = values["latestAppVersion"].stringValue();
        if (latest != nullptr) {
            *latest = latestVersion;
        }
        if (compareVersions(installedVersion, latestVersion) > 0) {
            // The engine's own bits (4 and 8) are not about this application.
            found &= ~kApplicationUpdateBits;
        }
    }
    if (mask != nullptr) {
        *mask = found;
    }
    return 0;
}

int32_t YUBCCDICommander::beginSoftwareUpdateDownloadForGUID(const std::string& guid, const std::string& version,
                                                             const std::string& sdkVersion,
                                                             const std::string& partnerId, const std::string& password,
                                                             uint64_t* handle)
{
    ccd::SWUpdateBeginDownloadInput input;
    input.set_app_guid(guid);
    input.set_app_version(version);
    input.set_partner_id(partnerId);
    input.set_partner_password(password);
    input.set_sdk_version(sdkVersion);
    ccd::SWUpdateBeginDownloadOutput output;
    const int32_t code = port_->CCDISWUpdateBeginDownload(input, &output);
    if (code != 0) {
        YUBLOG("Error! Fail to download software update for guid(%s). Error Code: %li", guid.c_str(),
               static_cast<long>(code));
        return code;
    }
    if (handle != nullptr) {
        *handle = output.handle();
    }
    YUBLOG("End CCDISWUpdateBeginDownload --- PASS!");
    return 0;
}

int32_t YUBCCDICommander::getSoftwareUpdateDownloadProgressByHandle(uint64_t handle, fw::Dictionary* result)
{
    fw::Dictionary scratch;
    fw::Dictionary& values = result != nullptr ? *result : scratch;
    values.clear();
    ccd::SWUpdateGetDownloadProgressInput input;
    input.set_handle(handle);
    ccd::SWUpdateGetDownloadProgressOutput output;
    const int32_t code = port_->CCDISWUpdateGetDownloadProgress(input, &output);
    if (code != 0) {
        YUBLOG("Error! Fail to get download progress.");
        return code;
    }
    values["byteTransferred"] = fw::Value(static_cast<uint64_t>(output.bytes_transferred()));
    values["totalTransferSize"] = fw::Value(static_cast<uint64_t>(output.total_transfer_size()));
    values["downloadStatus"] = fw::Value(static_cast<int32_t>(output.download_state()));
    YUBLOG("End CCDISWUpdateGetDownloadProgress --- PASS!");
    return 0;
}

int32_t YUBCCDICommander::endSoftwareUpdateDownloadByHandle(uint64_t handle, const std::string& fileLocation)
{
    ccd::SWUpdateEndDownloadInput input;
    input.set_handle(handle);
    input.set_file_location(fileLocation);
    const int32_t code = port_->CCDISWUpdateEndDownload(input, nullptr);
    if (code != 0) {
        YUBLOG("Error! Fail to end software download.");
        return code;
    }
    YUBLOG("End CCDISWUpdateEndDownload --- PASS!");
    return 0;
}

int32_t YUBCCDICommander::cancelSoftwareUpdateDownloadByHandle(uint64_t handle)
{
    ccd::SWUpdateCancelDownloadInput input;
    input.set_handle(handle);
    const int32_t code = port_->CCDISWUpdateCancelDownload(input, nullptr);
    if (code != 0) {
        YUBLOG("Error! Fail to cancel software download.");
        return code;
    }
    YUBLOG("Cancel CCDISWUpdateCancelDownload --- PASS!");
    return 0;
}

int32_t YUBCCDICommander::setSoftwareUpdateCcdVersionForGUID(const std::string& guid, const std::string& version)
{
    ccd::SWUpdateSetCcdVersionInput input;
    input.set_ccd_guid(guid);
    input.set_ccd_version(version);
    const int32_t code = port_->CCDISWUpdateSetCcdVersion(input, nullptr);
    if (code != 0) {
        YUBLOG("Error! Fail to set ccd verison for guid(%s). Error Code: %li", guid.c_str(), static_cast<long>(code));
        return code;
    }
    YUBLOG("End CCDISWUpdateSetCcdVersion --- PASS!");
    return 0;
}

int32_t YUBCCDICommander::getSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion,
                                                   const std::string& partnerId, const std::string& password,
                                                   const std::string& sdkVersion, std::optional<fw::URL>* url)
{
    fw::Dictionary values;
    int32_t code = checkSoftwareUpdateForGUID(guid, appVersion, false, partnerId, password, sdkVersion, &values);
    if (code != 0) {
        return code;
    }
    uint64_t handle = 0;
    code = beginSoftwareUpdateDownloadForGUID(guid, values["latestAppVersion"].stringValue(), sdkVersion, partnerId,
                                              password, &handle);
    if (code != 0) {
        return code;
    }
    int32_t state = 0;
    for (;;) {
        code = getSoftwareUpdateDownloadProgressByHandle(handle, &values);
        if (code != 0) {
            return code;
        }
        state = values["downloadStatus"].intValue();
        if (state != kDownloading) {
            break;
        }
        VPLThread_Sleep(static_cast<VPLTime__t>(kUpdateProgressPollMs) * 1000);
    }

    const std::optional<std::string> folder = fw::FileManager::defaultManager()->createTemporaryDirectory(
        "SW_UPDATE.", VQFilePathManager::getTemporaryDirectory());
    if (!folder) {
        cancelSoftwareUpdateDownloadByHandle(handle);
        return kUpdatePackageRefused;
    }
    const FolderRemoval removal(*folder);
    const std::string package = *folder + "/package.zip";
    code = endSoftwareUpdateDownloadByHandle(handle, package);
    if (code != 0) {
        return code;
    }
    if (state == kCancelled) {
        return kErrorUpdateCancelled;
    }
    ccd::GetInfraHttpInfoInput infraInput;
    infraInput.set_service(static_cast<ccd::InfraHttpService_t>(1));
    infraInput.set_secure(true);
    ccd::GetInfraHttpInfoOutput infraOutput;
    std::string infraPrefix;
    if (ClientSettings::get(kUpdateInstallHosts).empty() &&
        port_->CCDIGetInfraHttpInfo(infraInput, &infraOutput) == 0) {
        infraPrefix = infraOutput.url_prefix();
    }
    return readUpdateInstallUrl(package, updateInstallHosts(infraPrefix), url);
}
