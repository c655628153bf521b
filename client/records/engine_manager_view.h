// What the command layers read and set of the engine manager. The manager
// implements it; tests use FakeEngineManagerView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_url.h"
#include "fw_value.h"
#include "fw_urlloading.h"
#include "vq_records.h"
#include "yub_data_classes.h"

class YUBCCDLHCommander;

class EngineManagerView {
public:
    using DeviceList = std::vector<std::shared_ptr<VQDevice>>;

    virtual ~EngineManagerView() = default;

    virtual std::string titleId() const = 0;
    virtual std::string partnerId() const = 0;
    // The service type chosen at launch (0 to 7).
    virtual int32_t serviceType() const = 0;
    virtual bool isCCDStarted() const = 0;
    // True when an engine account is signed in.
    virtual bool isAccountExists() = 0;
    // Posts one usage-event record through the cloud REST client; the
    // outcome error (code: the HTTP status, 0 without an answer).
    virtual fw::ErrorPtr sendEventReportWithParameters(const std::string& body) = 0;
    // The partner password given at launch, or none; a credential, never
    // logged.
    virtual std::optional<std::string> partnerPassword() const = 0;
    // The current engine account, or none.
    virtual std::shared_ptr<VQCCDAccount> userAccount() const = 0;
    // The media server as last published (no lock of the manager is taken).
    virtual std::shared_ptr<const VQDevice> mediaServer() const = 0;
    // Runs `fn` on the remote-file devices under the list's own lock.
    virtual void withRemoteDevices(const std::function<void(const DeviceList&)>& fn) const = 0;

    virtual bool isManualLogin() const = 0;
    // `forUser`: the user whose login event the flag swallows (none: the
    // first login event, while the sign-in does not know the user yet).
    virtual void setIsManualLogin(bool manual, std::optional<uint64_t> forUser) = 0;
    // True, and the flag cleared, when it is set for this user or for no user
    // yet; otherwise false and the flag kept.
    virtual bool takeManualLogin(uint64_t userId) = 0;
    virtual bool isManualLogout() const = 0;
    virtual void setIsManualLogout(bool manual) = 0;

    virtual void setIsOldDocsApi(bool oldDocsApi) = 0;
    virtual void setPlaylistPath(const std::string& path) = 0;

    // The credential fetched from the engine, or none when none is held.
    virtual std::optional<std::string> yubCredential() const = 0;
    // The local service's user information ("vqlCredentialHeader" among
    // others), or none.
    virtual std::optional<fw::Dictionary> getVqlInfo() = 0;
    // Fills `info` with the infrastructure HTTP information of a user; 0 on
    // success, else the engine's code.
    virtual int32_t getInfraHttpInfo(fw::Dictionary& info, uint64_t userId) = 0;
    // The host of the engine's infrastructure URL, or none.
    virtual std::optional<std::string> getInfraDomain() = 0;
    // Whether the layer was launched with single sign-on.
    virtual bool singleSignOn() const = 0;
    // This phone's device record.
    virtual std::shared_ptr<const VQDevice> localDevice() const = 0;
    // The synced-folder dataset (0: none) and the PC that serves it.
    virtual uint64_t quilletDatasetId() const = 0;
    virtual std::shared_ptr<const VQDevice> quilletServer() const = 0;
    // The cloud-files dataset (0: none).
    virtual uint64_t iotFilesDatasetId() const = 0;
    // The client of the engine's local HTTP service.
    virtual std::shared_ptr<YUBCCDLHCommander> ccdlhCommander() const = 0;
    // The local-service URL of a path in a remote-file dataset.
    virtual std::optional<fw::URL> getRemoteURL(const std::string& path, uint64_t datasetId) const = 0;
    // The local-service URL of a path in the cloud-files dataset (none
    // without a path, or while the service's port is unknown).
    virtual std::optional<fw::URL> getCloudFileURL(const std::optional<std::string>& cloudPath) const = 0;

    // The engine's state refreshed (from its cache when `cache`): the owned
    // datasets, and the linked devices with the remote-device list; the
    // latter answers an engine code (-9601: the engine is unreachable).
    virtual void updateDatasetsWithCache(bool cache) = 0;
    virtual int32_t updateDevicesWithCache(bool cache) = 0;
    // The linked devices as the engine lists them; an engine code.
    virtual int32_t getLinkedDevices(std::shared_ptr<const DeviceList>* devices, bool cache) = 0;
    // Wakes a PC in standby and waits for it to come online (up to a minute).
    virtual bool remoteWakeUpCloudPC(const VQDevice& device) = 0;
    // Turns the user's cloud files on; an engine code.
    virtual int32_t enableCloudFiles() = 0;
    // The standing headers and the local service's credential header.
    virtual fw::HTTPHeaderFields getLocalHttpHeaders() const = 0;
    // The local service's port, and "http://127.0.0.1:<port>"; none while
    // the port is unknown.
    virtual std::optional<std::string> getLocalHostPort() = 0;
    virtual std::optional<fw::URL> getLocalHostUrl() = 0;
    // The user's linked devices, and the docs dataset's id (0 when none).
    virtual std::shared_ptr<const DeviceList> devices() const = 0;
    virtual uint64_t docsDatasetId() const = 0;

    // The account screens' calls. Each blocks: callers run them off the
    // main thread.
    // Signs the user in with the name and password (the agreement to the
    // terms given or not); 0, else the failure's code with its text in
    // `errorMessage` when the service gave one.
    virtual int32_t signinWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                                   bool agreement, std::optional<std::string>* errorMessage) = 0;
    // Unlinks the device and signs the user out of the engine; an engine code.
    virtual int32_t signOut() = 0;
    // Creates the family account of the sign-up form ("userFirstName",
    // "userLastName", "userEmail", "userPwd", "countryCode", "language"):
    // 0, -10001 for an account whose address waits for its confirmation, else
    // the failure's code with the service's text in `errorMessage`.
    virtual int32_t registerNewAcount(const fw::Dictionary& parameters, std::optional<std::string>* errorMessage) = 0;
    // Signs in to the family's identity service with a social kit's access
    // token (an empty country); the code in `code` (0: signed in) and a
    // dictionary with "username" and "pairingtoken", and "errormessage" when
    // the service gave a text.
    virtual fw::Dictionary externalLoginWithAccessToken(const std::string& accessToken, const std::string& country,
                                                        const std::string& provider, int32_t* code) = 0;
    // Signs this device in with the pairing token of an external sign-in; 0,
    // else the failure's code.
    virtual int32_t signinWithUserName(const std::optional<std::string>& name,
                                       const std::optional<std::string>& pairingToken) = 0;
    // Uploads the diagnostic logs with the description; whether it went.
    virtual bool logUpload(const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                           const std::optional<std::string>& email, bool errorReport) = 0;
    // The infrastructure's forgotten-password page, or none.
    virtual std::optional<std::string> getForgotPasswordUrlString() = 0;
    // Where the diagnostic logs go, or none while the engine is not running.
    virtual std::optional<std::string> getLogUploadUrlString() = 0;

    // The help screens' calls. Records are dictionaries with the help
    // service's keys ("Title", "LinkURL", "faqID").
    using HelpRecords = std::vector<fw::Dictionary>;
    // The FAQ of the department; none for a status other than 0 (`error`
    // gets it) or when no service answered (`error` untouched). Blocks.
    virtual std::optional<HelpRecords> getHelpRootCategoryFaq(int64_t departmentId, fw::ErrorPtr* error) = 0;
    // The pages stored in the layer's bundle for the service type.
    virtual HelpRecords getOfflineCatagory() = 0;

    // The verification screen's calls, blocking as well. Sends the
    // activation e-mail again ({"userEmail": name}); whether it went.
    virtual bool sendActivationMail(const fw::Dictionary& parameters) = 0;
    // Sets the engine up for the signed-in user (from its cache when
    // `cache`); 0, else the failed step's code.
    virtual int32_t setupConfigWithCache(bool cache) = 0;
    // Re-evaluates the network.
    virtual void updateNetworkStatus() = 0;
    // Lets the engine use the mobile network or not; an engine code.
    virtual int32_t setUseMobileNetwork(bool use) = 0;

    // Under the list's lock, the first remote-file device with this id.
    std::shared_ptr<VQDevice> getVQDeviceFromDriveId(uint64_t driveId) const;
};

// The manual-login flag with the user it was set for; every operation is one
// indivisible step.
class ManualLoginFlag {
public:
    bool isSet() const;
    void set(bool manual, std::optional<uint64_t> forUser);
    bool take(uint64_t userId);

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::optional<uint64_t> forUser_;
};
