/*
 * Plays the engine manager for tests: it records chosen calls in its CallLog and answers with
 * values a test has set. Values behind fakeMutex_ are copied out under the lock, while the flags
 * and the local device are atomic, so a test can change them as other threads call. The log has a
 * mutex of its own and is written before fakeMutex_ is taken, so the two are not held together.
 * Scripted functions run on the caller's thread with no lock held, so they may block or call back
 * into the fake.
 */
#include "fake_app_engine_manager.h"

#include "fw_thread.h"

namespace app_testing {

namespace {
// The engine manager's time-out of one local-service request, in seconds.
constexpr double kRemoteProcessTimeout = 60;
} // namespace

std::optional<fw::URL> FakeAppEngineManager::getLocalHostUrl()
{
    // Recorded before the value is read, so a test that waits for this entry may wake before the
    // URL has been copied.
    record("getLocalHostUrl");
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return localHostUrl_;
}

fw::HTTPHeaderFields FakeAppEngineManager::getLocalHttpHeaders()
{
    record("getLocalHttpHeaders");
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return localHttpHeaders_;
}

std::shared_ptr<const VQDevice> FakeAppEngineManager::localDevice()
{
    return localDevice_.get();
}

void FakeAppEngineManager::setLocalDevice(std::shared_ptr<const VQDevice> device)
{
    localDevice_.set(std::move(device));
}

std::optional<AppEngineAccount> FakeAppEngineManager::userAccount()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return account_;
}

void FakeAppEngineManager::setUserAccount(std::optional<AppEngineAccount> account)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    account_ = std::move(account);
}

void FakeAppEngineManager::updateNetworkStatus()
{
    record("updateNetworkStatus");
}

int32_t FakeAppEngineManager::setUseMobileNetwork(bool use)
{
    record("setUseMobileNetwork", {fw::Value(use)});
    return 0;
}

int32_t FakeAppEngineManager::setupConfigWithCache(bool cache)
{
    record("setupConfigWithCache", {fw::Value(cache)});
    return 0;
}

bool FakeAppEngineManager::logUpload(const std::string& description, bool shareData, bool notifyByMail,
                                     const std::string& email, bool errorReport)
{
    record("logUpload", {fw::Value(description), fw::Value(shareData), fw::Value(notifyByMail), fw::Value(email),
                         fw::Value(errorReport)});
    return true;
}

// Judge the outcome by the return value, not by the error: `error` is filled on success as well,
// with code 200 for the default answer. `result` is written on success only, and both pointers may
// be null.
bool FakeAppEngineManager::executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName,
                                                        const std::string& appKey, const std::string& minVersion,
                                                        const std::optional<std::string>& parameters,
                                                        std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    // The parameters must stay at index 4, where remoteCommandLines() reads them.
    record("executeRemoteProcessInDevice", {fw::Value(device.deviceId()), fw::Value(appName), fw::Value(appKey),
                                            fw::Value(minVersion), parameters ? fw::Value(*parameters) : fw::Value()});
    std::function<RemoteAnswer(const std::string&)> answerer;
    {
        // The answerer is copied under the lock and called after it, so one that blocks does not
        // stop the test from using the setters.
        std::lock_guard<std::mutex> lock(fakeMutex_);
        answerer = answerer_;
    }
    // Missing parameters reach the answerer as empty text, though the log keeps them as null.
    const RemoteAnswer answer = answerer ? answerer(parameters.value_or("")) : RemoteAnswer{};
    if (answer.timedOut) {
        fw::Thread::sleepForTimeInterval(kRemoteProcessTimeout);
    }
    // A time-out differs from a transport failure just by the sleep above; both end with code 0
    // and leave `result` untouched.
    if (answer.transportFailed || answer.timedOut) {
        if (error) {
            *error = fw::Error::make("VQCCDManager", 0, std::string("The request timed out."));
        }
        return false;
    }
    if (error) {
        *error = fw::Error::make("VQCCDManager", answer.status, answer.body, std::to_string(answer.status));
    }
    // Other codes fail, even 204: the caller then gets false and an error that carries that
    // status.
    const bool ok = answer.status == 200 || answer.status == 201;
    if (ok && result) {
        *result = fw::Data(answer.resultData.value_or(answer.body));
    }
    return ok;
}

// Puts the values in turn where the pattern has "%@". The pattern "-u %@ -n %@" with the values
// bob and "a b" gives: -u bob -n "a b". A refused value, or a count that does not match the
// placeholders, gives nullopt and no partial line.
std::optional<std::string> FakeAppEngineManager::pcCommandLine(const std::string& pattern,
                                                               const std::vector<std::string>& values)
{
    std::string line;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // compare stops at the end of the pattern, so a lone '%' in last place does not match and
        // is copied as it is.
        if (pattern.compare(i, 2, "%@") != 0) {
            line += pattern[i];
            continue;
        }
        if (next == values.size()) {
            return std::nullopt;
        }
        const std::string& value = values[next++];
        // A starts-with test: rfind from position 0 can match at the front only, so "--x" is
        // refused and "a--b" passes.
        if (value.rfind("--", 0) == 0) {
            return std::nullopt;
        }
        // An empty value must be written as a pair of quotes, or the argument would vanish from
        // the line.
        bool wrap = value.empty();
        // Read as unsigned so that UTF-8 bytes above 0x7f are not negative and mistaken for
        // control characters.
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                return std::nullopt;
            }
            wrap = wrap || c == ' ' || c == '\t' || c == '"';
        }
        if (!wrap) {
            line += value;
        } else {
            line += '"';
            for (char c : value) {
                // The value a"b comes out as "a\"b", so the inner quote does not end the argument.
                line += c == '"' ? std::string("\\\"") : std::string(1, c);
            }
            line += '"';
        }
        // Steps over the '@'; the loop's own increment leaves the placeholder behind.
        ++i;
    }
    // Values left over are refused too: "%@" with two values gives nullopt.
    if (next != values.size()) {
        return std::nullopt;
    }
    return line;
}

void FakeAppEngineManager::setRemoteProcessAnswerer(std::function<RemoteAnswer(const std::string&)> answerer)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    answerer_ = std::move(answerer);
}

std::vector<std::string> FakeAppEngineManager::remoteCommandLines() const
{
    std::vector<std::string> lines;
    for (const Call& call : calls("executeRemoteProcessInDevice")) {
        lines.push_back(call.arguments.at(4).stringValue());
    }
    return lines;
}

void FakeAppEngineManager::setLocalHostUrl(std::optional<fw::URL> url)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    localHostUrl_ = std::move(url);
}

bool FakeAppEngineManager::isAutoSyncEnabled()
{
    record("isAutoSyncEnabled");
    return autoSync_.load();
}

std::shared_ptr<const VQDevice> FakeAppEngineManager::mediaServer()
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return mediaServer_;
}

bool FakeAppEngineManager::remoteWakeUpCloudPC(const VQDevice& device)
{
    record("remoteWakeUpCloudPC", {fw::Value(static_cast<int64_t>(device.deviceId()))});
    // wakeUp is read without a lock, so set it before other threads can make this call.
    return wakeUp ? wakeUp(device) : false;
}

std::optional<fw::URL> FakeAppEngineManager::readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                                          int64_t height)
{
    record("readPhotoURL", {fw::Value(url.absoluteString()), fw::Value(format), fw::Value(width), fw::Value(height)});
    // Height is written before width, though the arguments come the other way round: "jpg", 640
    // and 480 add "?fmt=jpg&height=480&width=640". The URL passed in should have no query of its
    // own.
    return fw::URL::fromString(url.absoluteString() + "?fmt=" + format + "&height=" + std::to_string(height) +
                               "&width=" + std::to_string(width));
}

std::optional<std::string> FakeAppEngineManager::getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                                            const std::optional<std::string>& localPath,
                                                                            const std::optional<std::string>& contentId)
{
    auto orNull = [](const std::optional<std::string>& text) { return text ? fw::Value(*text) : fw::Value(); };
    record("getPublicUrlWithContentUrl", {orNull(contentUrl), orNull(localPath), orNull(contentId)});
    // Once set, the function has the last word: if it answers none, the fallbacks below are not
    // tried.
    if (publicUrlFor) {
        return publicUrlFor(contentUrl, localPath, contentId);
    }
    // The path follows the port number directly, so it needs its own leading slash. A path that is
    // present but empty still wins over the content URL.
    if (localPath) {
        return "http://192.168.0.2:8080" + *localPath;
    }
    return contentUrl;
}

void FakeAppEngineManager::setMediaServer(std::shared_ptr<const VQDevice> device)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    mediaServer_ = std::move(device);
}

void FakeAppEngineManager::setLocalHttpHeaders(fw::HTTPHeaderFields headers)
{
    std::lock_guard<std::mutex> lock(fakeMutex_);
    localHttpHeaders_ = std::move(headers);
}

} // namespace app_testing
