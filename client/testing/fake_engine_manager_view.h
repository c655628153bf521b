// The engine manager as the command layers see it, for tests: every value
// settable, the setters' calls kept, and the manager's two locks present so a
// test can hold them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_manager_view.h"
#include "fw_thread.h"
#include "fw_value.h"

// Plays the engine manager from values a test sets and logs many of the calls made on it. Single
// values live in atomics, the scripted queues and most logs share one mutex, and the remote-device
// list has a recursive lock that a test can take itself to make callers wait. A typical account
// call runs the test's hook with no lock held, then locks, logs its arguments and takes the next
// scripted result, or a default once the script is used up. A test scripts first, runs the code
// under test, then reads copies of the logs.
class FakeEngineManagerView final : public EngineManagerView {
public:
    std::string titleId() const override { return titleId_.get(); }
    std::string partnerId() const override { return partnerId_.get(); }
    std::optional<std::string> partnerPassword() const override { return partnerPassword_.get(); }
    int32_t serviceType() const override { return serviceType_.load(); }
    bool isCCDStarted() const override { return ccdStarted_.load(); }
    bool isAccountExists() override { return accountExists_.load(); }
    // Through the handler the test sets (a cloud REST client over the
    // stand-in, say); code 0 without one.
    fw::ErrorPtr sendEventReportWithParameters(const std::string& body) override
    {
        // Held in a local, so the handler tested is the one called even if the test swaps it
        // meanwhile.
        if (const auto handler = eventReportHandler_.get()) {
            return handler(body);
        }
        return fw::Error::make("VQCCDManager", 0, std::string(), std::string("0"));
    }
    std::shared_ptr<VQCCDAccount> userAccount() const override { return userAccount_.get(); }
    std::shared_ptr<const VQDevice> mediaServer() const override { return mediaServer_.get(); }
    void withRemoteDevices(const std::function<void(const DeviceList&)>& fn) const override
    {
        // The lock is held for the whole callback, so the list reference is good only inside fn,
        // and setRemoteDevices on another thread waits. Being recursive, the lock lets fn read the
        // devices again through this view; fn must not replace them, as that would change the list
        // under its own reference.
        std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
        fn(remoteDevices_);
    }

    bool isManualLogin() const override { return manualLogin_.isSet(); }
    // All three manual-login members go to one ManualLoginFlag, so how the user id counts is
    // settled by that type and is not scripted here.
    void setIsManualLogin(bool manual, std::optional<uint64_t> forUser) override { manualLogin_.set(manual, forUser); }
    bool takeManualLogin(uint64_t userId) override { return manualLogin_.take(userId); }
    bool isManualLogout() const override { return manualLogout_.load(); }
    void setIsManualLogout(bool manual) override { manualLogout_.store(manual); }

    void setIsOldDocsApi(bool oldDocsApi) override { oldDocsApi_.set(oldDocsApi); }
    void setPlaylistPath(const std::string& path) override { playlistPath_.set(path); }
    std::optional<std::string> yubCredential() const override { return yubCredential_.get(); }
    // As set (none, 0 and none until then), after the hook when one is set.
    std::optional<fw::Dictionary> getVqlInfo() override
    {
        // The hook comes before the read, so information the test sets while the hook is waiting
        // is what this call returns.
        if (const auto hook = vqlInfoHook_.get()) {
            hook();
        }
        return vqlInfo_.get();
    }
    int32_t getInfraHttpInfo(fw::Dictionary& info, uint64_t userId) override
    {
        infraHttpInfoUser_.store(userId);
        // The dictionary is replaced whole, also when the scripted result is not 0.
        info = infraHttpInfo_.get();
        return infraHttpInfoResult_.load();
    }
    std::optional<std::string> getInfraDomain() override { return infraDomain_.get(); }
    bool singleSignOn() const override { return singleSignOn_.load(); }
    std::shared_ptr<const VQDevice> localDevice() const override { return localDevice_.get(); }
    uint64_t quilletDatasetId() const override { return quilletDatasetId_.load(); }
    std::shared_ptr<const VQDevice> quilletServer() const override { return quilletServer_.get(); }
    uint64_t iotFilesDatasetId() const override { return iotFilesDatasetId_.load(); }
    std::shared_ptr<YUBCCDLHCommander> ccdlhCommander() const override { return ccdlhCommander_.get(); }
    // Answers "<base>/<dataset id>/<path encoded>" (base "http://remote.test"
    // until set) and keeps the arguments.
    std::optional<fw::URL> getRemoteURL(const std::string& path, uint64_t datasetId) const override
    {
        {
            // Locked just for the log entry; the block ends the lock before the URL is built.
            std::lock_guard<std::mutex> guard(remoteURLMutex_);
            remoteURLCalls_.emplace_back(path, datasetId);
        }
        return fw::URL::fromString(remoteURLBase_.get().value_or("http://remote.test") + "/" +
                                   std::to_string(datasetId) + "/" +
                                   fw::percentEncode(path, fw::CharacterSet::urlPathSegment()));
    }
    // "<base>/cloud/v2/files/<cloud-files dataset id>/<path encoded>".
    std::optional<fw::URL> getCloudFileURL(const std::optional<std::string>& cloudPath) const override
    {
        // No path gives no URL, whereas an empty path still gives one, ending in "/".
        if (!cloudPath) {
            return std::nullopt;
        }
        // Uses the dataset id of the moment: 0 at first, later the one from setIotFilesDatasetId
        // or from a successful enableCloudFiles. Unlike getRemoteURL, this call is not logged.
        return fw::URL::fromString(remoteURLBase_.get().value_or("http://remote.test") + "/cloud/v2/files/" +
                                   std::to_string(iotFilesDatasetId_.load()) + "/" +
                                   fw::percentEncode(*cloudPath, fw::CharacterSet::urlPathSegment()));
    }
    void updateDatasetsWithCache(bool cache) override { record(cache ? "datasets cache" : "datasets"); }
    // Answers the scripted codes in turn, then 0.
    int32_t updateDevicesWithCache(bool cache) override
    {
        // This must come before the guard below: record takes callsMutex_ itself, and locking that
        // mutex twice on one thread would deadlock.
        record(cache ? "devices cache" : "devices");
        std::lock_guard<std::mutex> guard(callsMutex_);
        if (deviceRefreshCodes_.empty()) {
            return 0;
        }
        // The front code is used up by this call: with {5, 0, 7} the refreshes answer 5, 0, 7 and
        // then 0 for good.
        const int32_t code = deviceRefreshCodes_.front();
        deviceRefreshCodes_.erase(deviceRefreshCodes_.begin());
        return code;
    }
    // The remote devices and the scripted code.
    int32_t getLinkedDevices(std::shared_ptr<const DeviceList>* devices, bool cache) override
    {
        // Logged before the device lock is taken, so a test holding remoteDevicesLock can see in
        // calls() that a caller has arrived and is about to wait.
        record(cache ? "linked cache" : "linked");
        if (devices != nullptr) {
            // The caller gets its own copy, which a later setRemoteDevices does not change. It is
            // filled whatever the scripted code is, so a failing code still comes with a list.
            std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
            *devices = std::make_shared<const DeviceList>(remoteDevices_);
        }
        return linkedDevicesCode_.load();
    }
    bool remoteWakeUpCloudPC(const VQDevice& device) override
    {
        // Device 42 is logged as "wake 42".
        record("wake " + std::to_string(device.deviceId()));
        return wakeUpResult_.load();
    }
    // The scripted code; 0 also sets the cloud-files dataset scripted.
    int32_t enableCloudFiles() override
    {
        record("enable cloud files");
        const int32_t code = enableCloudFilesCode_.load();
        // Any other code leaves the dataset id as it was. Without a script the code is 0 and so is
        // the scripted dataset, so an unscripted call sets the id back to 0, even over one given
        // through setIotFilesDatasetId.
        if (code == 0) {
            iotFilesDatasetId_.store(enabledCloudFilesDataset_.load());
        }
        return code;
    }
    std::optional<std::string> getLocalHostPort() override { return localHostPort_.get(); }
    std::optional<fw::URL> getLocalHostUrl() override
    {
        const auto port = localHostPort_.get();
        return port ? fw::URL::fromString("http://127.0.0.1:" + *port) : std::nullopt;
    }
    // This list is separate from the remote devices: setDevices does not feed withRemoteDevices or
    // getLinkedDevices, and setRemoteDevices does not feed this.
    std::shared_ptr<const DeviceList> devices() const override { return devices_.get(); }
    uint64_t docsDatasetId() const override { return docsDatasetId_.load(); }
    fw::HTTPHeaderFields getLocalHttpHeaders() const override
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return localHttpHeaders_;
    }
    // Answers the scripted results in turn, then 0; each call is kept.
    int32_t signinWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                           bool agreement, std::optional<std::string>* errorMessage) override
    {
        // The hook runs before the lock is taken, so it may block, or call this object's setters,
        // without a deadlock. The call is logged only after the hook returns: a held sign-in is
        // not in signins() yet, and results the hook sets apply to this same call.
        runAccountHook("signinWithName");
        std::lock_guard<std::mutex> guard(callsMutex_);
        signins_.push_back(SigninCall{name.value_or(""), password.value_or(""), agreement, fw::isMainThread()});
        // The log name is shorter than the name the hook receives ("signinWithName"), so a test
        // must compare each against its own spelling.
        calls_.push_back("signin");
        SigninResult result;
        if (!signinResults_.empty()) {
            result = signinResults_.front();
            signinResults_.erase(signinResults_.begin());
        }
        // Written on success too: a result without a message clears any text the caller had there.
        if (errorMessage != nullptr) {
            *errorMessage = result.errorMessage;
        }
        return result.code;
    }
    int32_t signOut() override
    {
        record("signOut");
        // One code for each sign-out until it is changed, not a queue that runs out.
        return signOutCode_.load();
    }
    // Runs the account hook, then answers the scripted results in turn,
    // then 0; each form is kept with the thread it came on.
    int32_t registerNewAcount(const fw::Dictionary& parameters, std::optional<std::string>* errorMessage) override
    {
        // Same order as signinWithName: hook, lock, log, next result. Here the hook name and the
        // log name are the same.
        runAccountHook("registerNewAcount");
        std::lock_guard<std::mutex> guard(callsMutex_);
        registrations_.push_back(RegistrationCall{parameters, fw::isMainThread()});
        calls_.push_back("registerNewAcount");
        SigninResult result;
        if (!registrationResults_.empty()) {
            result = registrationResults_.front();
            registrationResults_.erase(registrationResults_.begin());
        }
        if (errorMessage != nullptr) {
            *errorMessage = result.errorMessage;
        }
        return result.code;
    }
    bool logUpload(const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                   const std::optional<std::string>& email, bool errorReport) override
    {
        // No hook runs here, so setAccountHook cannot hold an upload back. The upload is logged
        // whatever the answer is, and that answer stays in force for later calls.
        std::lock_guard<std::mutex> guard(callsMutex_);
        logUploads_.push_back(LogUploadCall{description.value_or(""), shareData, notifyByMail, email.value_or(""),
                                            errorReport, fw::isMainThread()});
        calls_.push_back("logUpload");
        return logUploadResult_;
    }
    std::optional<std::string> getForgotPasswordUrlString() override { return forgotPasswordUrl_.get(); }

    // The help calls: the service type set, the scripted FAQ answer (none
    // with `helpStatus` set: a service answered that status; none without:
    // no service answered) after the hold when one is set, the offline list
    // set; each FAQ request's department is kept.
    std::optional<HelpRecords> getHelpRootCategoryFaq(int64_t departmentId, fw::ErrorPtr* error) override
    {
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> guard(callsMutex_);
            // Kept before the hold, so helpDepartments() already shows a request that is still
            // waiting.
            helpDepartments_.push_back(departmentId);
            hold = helpHold_;
        }
        // Run with callsMutex_ free; a waiting hold would otherwise stop every logged call and
        // every reader of the logs.
        if (hold) {
            hold();
        }
        std::lock_guard<std::mutex> guard(callsMutex_);
        // The error is filled for any status that is set, including 0; with no status it is left
        // untouched.
        if (helpStatus_ && error) {
            *error = fw::Error::make("Online FAQ", *helpStatus_);
        }
        // Status 503 gives no records and an error of code 503, even if an answer was scripted.
        // Status 0 gives the answer together with an error of code 0. No status gives the answer
        // alone, which may itself be none.
        return helpStatus_ && *helpStatus_ != 0 ? std::nullopt : helpAnswer_;
    }
    void scriptHelp(std::optional<HelpRecords> answer, std::optional<int64_t> status)
    {
        // Both values change under one lock, so a request cannot pair a new answer with an old
        // status. They stay for every later request, not just the next one.
        std::lock_guard<std::mutex> guard(callsMutex_);
        helpAnswer_ = std::move(answer);
        helpStatus_ = status;
    }
    void setHelpHold(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        helpHold_ = std::move(hold);
    }
    std::vector<int64_t> helpDepartments() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return helpDepartments_;
    }
    HelpRecords getOfflineCatagory() override
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return offlineHelp_;
    }
    void setOfflineHelp(HelpRecords records)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        offlineHelp_ = std::move(records);
    }
    std::optional<std::string> getLogUploadUrlString() override { return logUploadUrl_.get(); }
    void setLogUploadUrl(std::optional<std::string> url) { logUploadUrl_.set(std::move(url)); }
    // What logUpload answers (true until set).
    void setLogUploadResult(bool result)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        logUploadResult_ = result;
    }
    // Answers the scripted results in turn, then -30998; each call is kept.
    fw::Dictionary externalLoginWithAccessToken(const std::string& accessToken, const std::string& country,
                                                const std::string& provider, int32_t* code) override
    {
        runAccountHook("externalLoginWithAccessToken");
        std::lock_guard<std::mutex> guard(callsMutex_);
        externalLogins_.push_back(ExternalLoginCall{accessToken, country, provider, fw::isMainThread()});
        // Logged as "externalLogin", while the hook gets "externalLoginWithAccessToken".
        calls_.push_back("externalLogin");
        ExternalLoginResult result;
        // With no script left, the default result stands: code -30998 and an empty dictionary. So
        // an unscripted external login does not answer 0, unlike the other two sign-ins.
        if (!externalLoginResults_.empty()) {
            result = externalLoginResults_.front();
            externalLoginResults_.erase(externalLoginResults_.begin());
        }
        if (code != nullptr) {
            *code = result.code;
        }
        return result.dictionary;
    }
    // Answers the scripted codes in turn, then 0; each call is kept.
    int32_t signinWithUserName(const std::optional<std::string>& name,
                               const std::optional<std::string>& pairingToken) override
    {
        // Hook first and lock second, as in signinWithName; this one has only codes to give, with
        // no message.
        runAccountHook("signinWithUserName");
        std::lock_guard<std::mutex> guard(callsMutex_);
        pairingSignins_.push_back(PairingSigninCall{name.value_or(""), pairingToken.value_or(""), fw::isMainThread()});
        calls_.push_back("signinWithUserName");
        if (pairingSigninCodes_.empty()) {
            return 0;
        }
        const int32_t code = pairingSigninCodes_.front();
        pairingSigninCodes_.erase(pairingSigninCodes_.begin());
        return code;
    }

    // The verification screen's calls: each runs the account hook first
    // (a gate a test may hold), then is kept with the thread it ran on.
    bool sendActivationMail(const fw::Dictionary& parameters) override
    {
        runAccountHook("sendActivationMail");
        std::lock_guard<std::mutex> guard(callsMutex_);
        activationMails_.push_back(parameters);
        // keepAccountCall expects callsMutex_ to be held, which the guard above sees to. The entry
        // goes to accountCalls(), not to calls().
        keepAccountCall("sendActivationMail");
        return activationMailResult_;
    }
    int32_t setupConfigWithCache(bool cache) override
    {
        runAccountHook("setupConfigWithCache");
        std::lock_guard<std::mutex> guard(callsMutex_);
        // The cache flag is part of the entry, so a cached call made on the main thread reads
        // "setupConfigWithCache 1 (main)".
        keepAccountCall(cache ? "setupConfigWithCache 1" : "setupConfigWithCache 0");
        return 0;
    }
    void updateNetworkStatus() override
    {
        // No hook runs for this call or for setUseMobileNetwork, so a test can see them in
        // accountCalls() but cannot hold them.
        std::lock_guard<std::mutex> guard(callsMutex_);
        keepAccountCall("updateNetworkStatus");
    }
    int32_t setUseMobileNetwork(bool use) override
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        keepAccountCall(use ? "setUseMobileNetwork 1" : "setUseMobileNetwork 0");
        // Fixed at 0; this answer and that of setupConfigWithCache cannot be scripted.
        return 0;
    }

    // Test side.
    struct SigninResult {
        // The defaults are what an unscripted sign-in or registration answers: code 0 and no
        // message.
        int32_t code = 0;
        std::optional<std::string> errorMessage;
    };
    // Absent arguments are stored as empty strings, so a log entry does not tell none from "".
    struct SigninCall {
        std::string name;
        std::string password;
        bool agreement = false;
        bool onMainThread = false;
    };
    struct RegistrationCall {
        // The caller's whole form, so a test can check each field that was sent.
        fw::Dictionary form;
        bool onMainThread = false;
    };
    // A code and a service text, as a sign-in answers.
    void setRegistrationResults(std::vector<SigninResult> results)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        // Replaces what was left of the earlier script, so the next registration takes the first
        // entry of this list; an empty list brings back the default answer.
        registrationResults_ = std::move(results);
    }
    std::vector<RegistrationCall> registrations() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return registrations_;
    }
    struct LogUploadCall {
        std::string description;
        bool shareData = false;
        bool notifyByMail = false;
        std::string email;
        bool errorReport = false;
        bool onMainThread = false;
    };
    struct ExternalLoginResult {
        // Takes effect also for a scripted entry that sets only the dictionary, so a test wanting
        // success must give the code itself.
        int32_t code = -30998;
        fw::Dictionary dictionary;
    };
    struct ExternalLoginCall {
        std::string accessToken;
        std::string country;
        std::string provider;
        bool onMainThread = false;
    };
    struct PairingSigninCall {
        std::string name;
        std::string pairingToken;
        bool onMainThread = false;
    };
    void setExternalLoginResults(std::vector<ExternalLoginResult> results)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        externalLoginResults_ = std::move(results);
    }
    std::vector<ExternalLoginCall> externalLogins() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return externalLogins_;
    }
    void setPairingSigninCodes(std::vector<int32_t> codes)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        pairingSigninCodes_ = std::move(codes);
    }
    std::vector<PairingSigninCall> pairingSignins() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return pairingSignins_;
    }
    void setSigninResults(std::vector<SigninResult> results)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        signinResults_ = std::move(results);
    }
    std::vector<SigninCall> signins() const
    {
        // Returns a copy, as the other log readers do, so a test can walk through it while calls
        // go on.
        std::lock_guard<std::mutex> guard(callsMutex_);
        return signins_;
    }
    std::vector<LogUploadCall> logUploads() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return logUploads_;
    }
    void setActivationMailResult(bool result)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        activationMailResult_ = result;
    }
    std::vector<fw::Dictionary> activationMails() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return activationMails_;
    }
    // Runs with the call's name inside sendActivationMail,
    // setupConfigWithCache, externalLoginWithAccessToken, registerNewAcount
    // and the two sign-ins, before each answers.
    void setAccountHook(std::function<void(const std::string&)> hook) { accountHook_.set(std::move(hook)); }
    // The verification screen's calls in order, each with " (main)" when it
    // ran on the main thread.
    std::vector<std::string> accountCalls() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        return accountCalls_;
    }
    void setSignOutCode(int32_t code) { signOutCode_.store(code); }
    // None makes getForgotPasswordUrlString answer that there is no URL.
    void setForgotPasswordUrl(std::optional<std::string> url) { forgotPasswordUrl_.set(std::move(url)); }
    void setDeviceRefreshCodes(std::vector<int32_t> codes)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        deviceRefreshCodes_ = std::move(codes);
    }
    void setLocalHttpHeaders(fw::HTTPHeaderFields headers)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        localHttpHeaders_ = std::move(headers);
    }
    void setLocalHostPort(std::optional<std::string> port) { localHostPort_.set(std::move(port)); }
    // Each call makes a new constant list, so a list already handed out by devices() stays as it
    // was.
    void setDevices(DeviceList devices) { devices_.set(std::make_shared<const DeviceList>(std::move(devices))); }
    void setDocsDatasetId(uint64_t id) { docsDatasetId_.store(id); }
    void setLinkedDevicesCode(int32_t code) { linkedDevicesCode_.store(code); }
    void setWakeUpResult(bool result) { wakeUpResult_.store(result); }
    void setEnableCloudFiles(int32_t code, uint64_t datasetId)
    {
        // Two separate atomics: set them before the code under test may call enableCloudFiles, or
        // it could see the new code with the old dataset.
        enableCloudFilesCode_.store(code);
        enabledCloudFilesDataset_.store(datasetId);
    }
    // The refresh, listing, wake-up and enabling calls, in order.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        // No member clears this log, so entries pile up over the object's life; a test that reuses
        // the object has to count from where it left off.
        return calls_;
    }
    void setTitleId(std::string title) { titleId_.set(std::move(title)); }
    void setPartnerId(std::string partner) { partnerId_.set(std::move(partner)); }
    void setServiceType(int32_t type) { serviceType_.store(type); }
    void setCCDStarted(bool started) { ccdStarted_.store(started); }
    void setAccountExists(bool exists) { accountExists_.store(exists); }
    void setEventReportHandler(std::function<fw::ErrorPtr(const std::string&)> handler)
    {
        eventReportHandler_.set(std::move(handler));
    }
    void setPartnerPassword(std::optional<std::string> password) { partnerPassword_.set(std::move(password)); }
    void setUserAccount(std::shared_ptr<VQCCDAccount> account) { userAccount_.set(std::move(account)); }
    void setMediaServer(std::shared_ptr<const VQDevice> device) { mediaServer_.set(std::move(device)); }
    void setYubCredential(std::optional<std::string> credential) { yubCredential_.set(std::move(credential)); }
    void setSingleSignOn(bool on) { singleSignOn_.store(on); }
    void setVqlInfo(std::optional<fw::Dictionary> info) { vqlInfo_.set(std::move(info)); }
    // Runs inside every getVqlInfo call (a slow or stalled local service).
    void setVqlInfoHook(std::function<void()> hook) { vqlInfoHook_.set(std::move(hook)); }
    void setInfraHttpInfo(fw::Dictionary info, int32_t result)
    {
        // The dictionary and the result are stored one after the other, so a query running at the
        // same time could mix new with old; set them beforehand.
        infraHttpInfo_.set(std::move(info));
        infraHttpInfoResult_.store(result);
    }
    void setInfraDomain(std::optional<std::string> domain) { infraDomain_.set(std::move(domain)); }
    // The user id of the last infrastructure query.
    uint64_t infraHttpInfoUser() const { return infraHttpInfoUser_.load(); }
    void setLocalDevice(std::shared_ptr<const VQDevice> device) { localDevice_.set(std::move(device)); }
    void setQuilletDatasetId(uint64_t id) { quilletDatasetId_.store(id); }
    void setQuilletServer(std::shared_ptr<const VQDevice> device) { quilletServer_.set(std::move(device)); }
    void setIotFilesDatasetId(uint64_t id) { iotFilesDatasetId_.store(id); }
    void setCcdlhCommander(std::shared_ptr<YUBCCDLHCommander> commander) { ccdlhCommander_.set(std::move(commander)); }
    void setRemoteURLBase(std::string base) { remoteURLBase_.set(std::move(base)); }
    void setRemoteDevices(DeviceList devices)
    {
        // Waits while another thread holds the lock, be it a test through remoteDevicesLock() or a
        // running withRemoteDevices callback.
        std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
        remoteDevices_ = std::move(devices);
    }
    // The arguments of every getRemoteURL call, in order.
    std::vector<std::pair<std::string, uint64_t>> remoteURLCalls() const
    {
        std::lock_guard<std::mutex> guard(remoteURLMutex_);
        return remoteURLCalls_;
    }
    // None until setIsOldDocsApi / setPlaylistPath is called.
    std::optional<bool> oldDocsApi() const { return oldDocsApi_.get(); }
    std::optional<std::string> playlistPath() const { return playlistPath_.get(); }
    // The manager's instance lock (which no member of the view takes) and the
    // remote-device list's lock, in that order.
    std::recursive_mutex& instanceLock() { return instanceLock_; }
    // While a test holds this, withRemoteDevices, setRemoteDevices and a getLinkedDevices that
    // asks for the list wait on other threads. On the holding thread they go through, since the
    // lock is recursive.
    std::recursive_mutex& remoteDevicesLock() { return remoteDevicesLock_; }

private:
    // To be called without callsMutex_, as the hook may block or call back into this object. The
    // local copy keeps the running hook alive if the test sets another one meanwhile.
    void runAccountHook(const std::string& call)
    {
        if (const auto hook = accountHook_.get()) {
            hook(call);
        }
    }
    // Under callsMutex_.
    void keepAccountCall(std::string call)
    {
        // The thread is checked here, on the caller's own thread, so "updateNetworkStatus" from
        // the main thread becomes "updateNetworkStatus (main)".
        accountCalls_.push_back(std::move(call) + (fw::isMainThread() ? " (main)" : ""));
    }
    // Takes callsMutex_ itself, so it must not be called with that mutex held; members that
    // already hold it push to calls_ directly.
    void record(std::string call)
    {
        std::lock_guard<std::mutex> guard(callsMutex_);
        calls_.push_back(std::move(call));
    }

    fw::Atomic<std::string> titleId_;
    fw::Atomic<std::string> partnerId_;
    fw::Atomic<std::optional<std::string>> partnerPassword_;
    std::atomic<int32_t> serviceType_{0};
    // True from the start, as is accountExists_, so a test has to switch them off to get a stopped
    // engine or a missing account.
    std::atomic<bool> ccdStarted_{true};
    std::atomic<bool> accountExists_{true};
    fw::Atomic<std::function<fw::ErrorPtr(const std::string&)>> eventReportHandler_;
    fw::Atomic<std::shared_ptr<VQCCDAccount>> userAccount_;
    fw::Atomic<std::shared_ptr<const VQDevice>> mediaServer_;
    ManualLoginFlag manualLogin_;
    std::atomic<bool> manualLogout_{false};
    // Optional so that a test can tell "never called" from "called with false".
    fw::Atomic<std::optional<bool>> oldDocsApi_;
    fw::Atomic<std::optional<std::string>> playlistPath_;
    fw::Atomic<std::optional<std::string>> yubCredential_;
    std::atomic<bool> singleSignOn_{false};
    fw::Atomic<std::optional<fw::Dictionary>> vqlInfo_;
    fw::Atomic<std::function<void()>> vqlInfoHook_;
    fw::Atomic<fw::Dictionary> infraHttpInfo_;
    std::atomic<int32_t> infraHttpInfoResult_{0};
    std::atomic<uint64_t> infraHttpInfoUser_{0};
    fw::Atomic<std::optional<std::string>> infraDomain_;
    fw::Atomic<std::shared_ptr<const VQDevice>> localDevice_;
    std::atomic<uint64_t> quilletDatasetId_{0};
    fw::Atomic<std::shared_ptr<const VQDevice>> quilletServer_;
    std::atomic<uint64_t> iotFilesDatasetId_{0};
    fw::Atomic<std::shared_ptr<YUBCCDLHCommander>> ccdlhCommander_;
    // Only handed out through instanceLock(). As no member takes it, a test can hold it to show
    // that code using this view does not depend on it.
    std::recursive_mutex instanceLock_;
    // Guards remoteDevices_; mutable for the const withRemoteDevices.
    mutable std::recursive_mutex remoteDevicesLock_;
    DeviceList remoteDevices_;
    fw::Atomic<std::optional<std::string>> remoteURLBase_;
    // Guards only remoteURLCalls_, so that log and calls_ give no common order between URL
    // requests and the other calls.
    mutable std::mutex remoteURLMutex_;
    mutable std::vector<std::pair<std::string, uint64_t>> remoteURLCalls_;
    // Guards the plain scripts, answers and logs declared below; the atomic members among them do
    // not need it. It is not recursive, hence the rule that hooks, holds and record run outside
    // it.
    mutable std::mutex callsMutex_;
    std::optional<HelpRecords> helpAnswer_;
    std::optional<int64_t> helpStatus_;
    std::function<void()> helpHold_;
    std::vector<int64_t> helpDepartments_;
    HelpRecords offlineHelp_;
    std::vector<std::string> calls_;
    std::vector<int32_t> deviceRefreshCodes_;
    fw::HTTPHeaderFields localHttpHeaders_;
    fw::Atomic<std::optional<std::string>> localHostPort_;
    fw::Atomic<std::shared_ptr<const DeviceList>> devices_;
    std::atomic<uint64_t> docsDatasetId_{0};
    std::atomic<int32_t> linkedDevicesCode_{0};
    // False until set, so an unscripted wake-up fails, though it is still logged.
    std::atomic<bool> wakeUpResult_{false};
    std::atomic<int32_t> enableCloudFilesCode_{0};
    std::atomic<uint64_t> enabledCloudFilesDataset_{0};
    // Scripts like this one are used from the front and shrink with each call, while logs like
    // signins_ only grow.
    std::vector<SigninResult> signinResults_;
    std::vector<SigninCall> signins_;
    std::vector<SigninResult> registrationResults_;
    std::vector<RegistrationCall> registrations_;
    std::vector<LogUploadCall> logUploads_;
    std::vector<ExternalLoginResult> externalLoginResults_;
    std::vector<ExternalLoginCall> externalLogins_;
    std::vector<int32_t> pairingSigninCodes_;
    std::vector<PairingSigninCall> pairingSignins_;
    std::atomic<int32_t> signOutCode_{0};
    fw::Atomic<std::optional<std::string>> forgotPasswordUrl_;
    fw::Atomic<std::optional<std::string>> logUploadUrl_;
    bool activationMailResult_ = true;
    bool logUploadResult_ = true;
    std::vector<fw::Dictionary> activationMails_;
    // Kept apart from calls_, so the order between an entry here and one there cannot be read from
    // the logs.
    std::vector<std::string> accountCalls_;
    fw::Atomic<std::function<void(const std::string&)>> accountHook_;
};
