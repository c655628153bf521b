#include "local_service_fake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace localsvc {

namespace {

bool writePrivateFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string freshCredential()
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += kHex[random() % 16];
    }
    return text;
}

familysvc::Reply plain(int status, std::string body, std::string type = "text/plain")
{
    familysvc::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(type);
    return reply;
}

} // namespace

LocalServiceFake::LocalServiceFake()
{
    ::chmod(documents_.path().c_str(), 0700);
    ::mkdir((documents_.path() + "/cc").c_str(), 0700);
    start();
}

LocalServiceFake::~LocalServiceFake()
{
    if (server_) {
        server_->Stop();
    }
}

bool LocalServiceFake::start()
{
    if (server_) {
        server_->Stop();
    }
    familysvc::FamilyServices::Options options;
    options.tls = false;
    auto server = std::make_unique<familysvc::FamilyServices>(options);
    for (const char* method : {"GET", "PUT", "POST", "DELETE", "HEAD"}) {
        server->HandlePrefix(method, "/", [this](const familysvc::Request& request) { return answer(request); });
    }
    if (!server->Start()) {
        return false;
    }
    const std::string credential = freshCredential();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        credential_ = credential;
        server_ = std::move(server);
    }
    const std::string folder = documents_.path() + "/cc/";
    return writePrivateFile(folder + "iotp", std::to_string(server_->port())) &&
           writePrivateFile(folder + "iotk", credential);
}

bool LocalServiceFake::restart()
{
    return start();
}

int LocalServiceFake::port() const
{
    return server_->port();
}

std::string LocalServiceFake::credential() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return credential_;
}

std::string LocalServiceFake::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

void LocalServiceFake::Script(const std::string& method, const std::string& prefix, familysvc::Reply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(Scripted{method, prefix, std::move(reply)});
}

std::vector<familysvc::Request> LocalServiceFake::requests() const
{
    return server_->requests();
}

bool LocalServiceFake::waitForRequests(size_t n, int limitMs) const
{
    return server_->waitForRequests(n, limitMs);
}

familysvc::Reply LocalServiceFake::answer(const familysvc::Request& request) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.header("x-zaz-local") != credential_) {
        return plain(401, "");
    }
    const Scripted* best = nullptr;
    for (const Scripted& script : scripts_) {
        if (script.method == request.method && request.target.starts_with(script.prefix) &&
            (best == nullptr || script.prefix.size() >= best->prefix.size())) {
            best = &script;
        }
    }
    if (best != nullptr) {
        return best->reply;
    }
    if (request.path == kRedirectPath) {
        return familysvc::Redirect(302, "http://127.0.0.1:" + std::to_string(server_->port()) + kTargetPath);
    }
    if (request.path == kTargetPath) {
        return plain(200, "target");
    }
    // Default answers of the routes whose answers callers read.
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (method == "GET" && path == "/self/v1/userinfo") {
        return plain(200, R"({"vqlCredentialHeader":"vql-)" + credential_.substr(0, 8) + R"(","clusterId":1})",
                     "application/json");
    }
    if (method == "POST" && path == "/self/v1/apps") {
        return plain(200, R"({"yubCredentialHeader":"yub-)" + credential_.substr(0, 8) + R"("})", "application/json");
    }
    if (method == "POST" && path == "/self/v1/commands") {
        return plain(200, R"({"commandId":"1"})", "application/json");
    }
    if (method == "GET" && path.starts_with("/minidms/deviceinfo/")) {
        return plain(200, R"({"network_info_list":[{"ip":"127.0.0.1"}],"port":)" + std::to_string(server_->port()) + "}",
                     "application/json");
    }
    if (method == "GET" && path.starts_with("/minidms/pin/")) {
        return plain(200, R"({"url":"http://127.0.0.1/pinned"})", "application/json");
    }
    if (method == "POST" && path == "/self/v1/activate") {
        return plain(200, "");
    }
    return plain(404, "");
}

} // namespace localsvc
