#include "yub_ccdlh_commander.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_log.h"
#include "fw_condition.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "trusting_connection_delegate.h"
#include "vq_utility.h"

fw::ErrorPtr makeParameterError(const std::string& description)
{
    return fw::Error::make(kVQParameterErrorDomain, kVQParameterErrorCode, description);
}

fw::ErrorPtr makeHttpEngineUnreachableError()
{
    return fw::Error::make(kVQCCDManagerErrorDomain, kHttpEngineUnreachableCode,
                           std::string(kHttpEngineUnreachableText));
}

namespace {

constexpr size_t kMaxFileBytes = 512;
constexpr size_t kMaxCredentialLength = 256;

// The whole file, when it is a regular file of this user and no link.
std::optional<std::string> readOwnFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        std::string bytes;
        char buffer[kMaxFileBytes + 1];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= kMaxFileBytes) {
            bytes.append(buffer, static_cast<size_t>(n));
        }
        if (n == 0 && bytes.size() <= kMaxFileBytes) {
            text = std::move(bytes);
        }
    }
    ::close(fd);
    return text;
}

bool isValidPort(const std::string& text)
{
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool isValidCredential(const std::string& text)
{
    if (text.empty() || text.size() > kMaxCredentialLength) {
        return false;
    }
    for (char c : text) {
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

fw::ErrorPtr notSentError()
{
    return fw::Error::make(kVQCCDManagerErrorDomain, 0,
                           fw::makeURLError(fw::kURLErrorCannotConnectToHost)->localizedDescription(),
                           std::string("0"));
}

// One redirect lookup's state, shared by the waiting caller and the
// connection's delegate; a late answer finds the lookup finished.
struct RedirectLookup {
    fw::Condition condition;
    bool finished = false;
    std::optional<std::string> answer;
};

class RedirectDelegate : public TrustingConnectionDelegate {
public:
    RedirectDelegate(std::shared_ptr<RedirectLookup> lookup, std::function<void(const std::string&)> publish)
        : lookup_(std::move(lookup)), publish_(std::move(publish))
    {
    }

    std::optional<fw::URLRequest> willSendRequest(fw::URLConnection&, const fw::URLRequest& request,
                                                  const std::shared_ptr<fw::HTTPURLResponse>& redirect) override
    {
        if (redirect) {
            return std::nullopt;
        }
        return request;
    }
    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        std::string target = response->valueForHTTPHeaderField("Location").value_or(response->url().absoluteString());
        fw::Condition::Guard guard(lookup_->condition);
        if (lookup_->finished) {
            return;
        }
        lookup_->finished = true;
        lookup_->answer = target;
        publish_(target);
        lookup_->condition.broadcast();
    }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr&) override { finish(); }
    void didFinishLoading(fw::URLConnection&) override { finish(); }

private:
    void finish()
    {
        fw::Condition::Guard guard(lookup_->condition);
        lookup_->finished = true;
        lookup_->condition.broadcast();
    }

    std::shared_ptr<RedirectLookup> lookup_;
    std::function<void(const std::string&)> publish_;
};

} // namespace

YUBCCDLHCommander::YUBCCDLHCommander(EngineManagerView& manager, std::string documentDirectory)
    : manager_(manager), documentDirectory_(std::move(documentDirectory)),
      httpHeaders_(std::make_shared<const Headers>())
{
}

YUBCCDLHCommander::~YUBCCDLHCommander() = default;

std::shared_ptr<const YUBCCDLHCommander::Endpoint> YUBCCDLHCommander::endpoint()
{
    std::shared_ptr<const Endpoint> stored = endpoint_.get();
    if (stored) {
        return stored;
    }
    const std::string folder = documentDirectory_ + "/cc/";
    std::optional<std::string> port = readOwnFile(folder + "iotp");
    std::optional<std::string> credential = readOwnFile(folder + "iotk");
    if (!port || !credential || !isValidPort(*port) || !isValidCredential(*credential)) {
        YUBLOG("local service port or credential missing or invalid");
        return nullptr;
    }
    stored = std::make_shared<const Endpoint>(Endpoint{std::move(*port), std::move(*credential)});
    endpoint_.set(stored);
    return stored;
}

std::optional<std::string> YUBCCDLHCommander::iotPort()
{
    std::shared_ptr<const Endpoint> current = endpoint();
    return current ? std::optional<std::string>(current->port) : std::nullopt;
}

std::optional<std::string> YUBCCDLHCommander::iotCredential()
{
    std::shared_ptr<const Endpoint> current = endpoint();
    return current ? std::optional<std::string>(current->credential) : std::nullopt;
}

void YUBCCDLHCommander::setIotPort(const std::optional<std::string>& port)
{
    if (!port) {
        endpoint_.set(nullptr);
        return;
    }
    std::shared_ptr<const Endpoint> current = endpoint();
    if (!isValidPort(*port) || !current) {
        endpoint_.set(nullptr);
        return;
    }
    endpoint_.set(std::make_shared<const Endpoint>(Endpoint{*port, current->credential}));
}

std::shared_ptr<const YUBCCDLHCommander::Headers> YUBCCDLHCommander::httpHeaders() const
{
    return httpHeaders_.get();
}

void YUBCCDLHCommander::setHttpHeaders(Headers headers)
{
    httpHeaders_.set(std::make_shared<const Headers>(std::move(headers)));
}

std::optional<fw::URLRequest> YUBCCDLHCommander::buildRequest(const std::string& path, const Headers* extraHeaders,
                                                              double timeout, const std::string& method,
                                                              const std::optional<std::string>& body)
{
    std::shared_ptr<const Endpoint> current = endpoint();
    if (!current || !path.starts_with("/")) {
        return std::nullopt;
    }
    std::optional<fw::URL> url = fw::URL::fromString("http://127.0.0.1:" + current->port + path);
    if (!url) {
        return std::nullopt;
    }
    fw::URLRequest request(*url, timeout);
    request.httpMethod = method;
    Headers fields = *httpHeaders_.get();
    if (extraHeaders != nullptr) {
        for (const auto& [name, value] : *extraHeaders) {
            fields[name] = value;
        }
    }
    fields[kLocalCredentialHeader] = current->credential;
    request.allHTTPHeaderFields = std::move(fields);
    if (body) {
        request.httpBody = fw::Data(*body);
    }
    // Method and URL only: bodies carry passwords, headers credentials.
    YUBLOG("%s %s", method.c_str(), url->absoluteString().c_str());
    return request;
}

bool YUBCCDLHCommander::sendHttpRequest(const std::string& path, const Headers* extraHeaders,
                                        const std::string& method, const std::optional<std::string>& body,
                                        std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    return sendHttpRequest(path, extraHeaders, kDefaultTimeout, method, body, result, error);
}

bool YUBCCDLHCommander::sendHttpRequest(const std::string& path, const Headers* extraHeaders, double timeout,
                                        const std::string& method, const std::optional<std::string>& body,
                                        std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    std::optional<fw::URLRequest> request = buildRequest(path, extraHeaders, timeout, method, body);
    if (!request) {
        fw::setError(error, notSentError());
        return false;
    }
    return VQUtility::sendURLRequest(*request, result, error);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::sendAsynchronousHttpRequest(
    const std::string& path, const Headers* extraHeaders, const std::string& method,
    const std::optional<std::string>& body, std::shared_ptr<fw::URLConnectionDelegate> delegate)
{
    return sendAsynchronousHttpRequest(path, extraHeaders, kDefaultTimeout, method, body, std::move(delegate));
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::sendAsynchronousHttpRequest(
    const std::string& path, const Headers* extraHeaders, double timeout, const std::string& method,
    const std::optional<std::string>& body, std::shared_ptr<fw::URLConnectionDelegate> delegate)
{
    std::optional<fw::URLRequest> request = buildRequest(path, extraHeaders, timeout, method, body);
    if (!request) {
        return nullptr;
    }
    return fw::URLConnection::connectionWithRequest(std::move(*request), std::move(delegate));
}

std::optional<std::string> YUBCCDLHCommander::getRedirectedUrl(const std::string& text)
{
    std::optional<fw::URL> url = fw::URL::fromString(text);
    if (!url) {
        return std::nullopt;
    }
    YUBLOG("GET %s", url->absoluteString().c_str());
    auto lookup = std::make_shared<RedirectLookup>();
    auto delegate = std::make_shared<RedirectDelegate>(
        lookup, [this](const std::string& answer) { redirectedURLString_.set(answer); });
    std::shared_ptr<fw::URLConnection> connection =
        fw::URLConnection::connectionWithRequest(fw::URLRequest(*url), delegate, false);
    fw::dispatch::async(fw::dispatch::globalQueue(), [connection] {
        std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
        connection->scheduleInRunLoop(loop);
        connection->start();
        loop->run();
    });
    const bool answered =
        lookup->condition.waitFor(kRedirectWait, [&lookup] { return lookup->finished; });
    std::optional<std::string> answer;
    {
        fw::Condition::Guard guard(lookup->condition);
        lookup->finished = true;
        answer = lookup->answer;
    }
    if (!answered || !answer) {
        connection->cancel();
        return std::nullopt;
    }
    connection->cancel();
    return answer;
}

fw::ErrorPtr YUBCCDLHCommander::errorUnless200(const fw::ErrorPtr& status)
{
    const int64_t code = statusCode(status);
    if (code == 200) {
        return nullptr;
    }
    return code == 0 ? makeHttpEngineUnreachableError() : status;
}

int32_t YUBCCDLHCommander::codeResult(const fw::ErrorPtr& status)
{
    const int64_t code = statusCode(status);
    if (code == 200) {
        return 0;
    }
    return code == 0 ? static_cast<int32_t>(kHttpEngineUnreachableCode) : static_cast<int32_t>(code);
}
