#include "family_services.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace familysvc {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Carries a scripted Content-Length from the handler to the post-routing
// step, which runs after the server has set the true length.
const char* const kDeclaredLengthMark = "X-Familysvc-Declared-Length";

// Takes the reply whole: a paced body is moved into its provider, not
// copied (large bodies).
void sendReply(Reply reply, httplib::Response& res)
{
    res.status = reply.status;
    for (const auto& h : reply.headers)
        res.set_header(h.first.c_str(), h.second.c_str());
    if (!reply.declaredLength.empty())
        res.set_header(kDeclaredLengthMark, reply.declaredLength);
    std::shared_ptr<const std::string> body = reply.sharedBody;
    bool paced = reply.pieceSize > 0 || reply.beforePiece || reply.cutAfter < reply.body.size() || reply.chunked;
    if (body == nullptr) {
        if (!paced || reply.body.empty()) {
            res.set_content(reply.body, reply.contentType);
            return;
        }
        body = std::make_shared<const std::string>(std::move(reply.body));
    }
    auto index = std::make_shared<size_t>(0);
    size_t piece = reply.pieceSize ? reply.pieceSize : body->size();
    size_t cut = reply.cutAfter;
    auto before = reply.beforePiece;
    auto provide = [body, index, piece, cut, before](size_t offset, httplib::DataSink& sink) {
        if (offset >= cut)
            return false; // closes the connection mid-body
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        if (before)
            before((*index)++);
        size_t n = std::min({piece, body->size() - offset, cut - offset});
        return sink.write(body->data() + offset, n);
    };
    if (reply.chunked) {
        res.set_chunked_content_provider(reply.contentType.c_str(), provide);
    } else {
        res.set_content_provider(
            body->size(), reply.contentType.c_str(),
            [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
}

// Closes the reading side of every connection this process accepted on the
// port: a worker waiting for a client's next request sees the end at once,
// while one still sending an answer finishes it.
void endKeptConnections(int port)
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        struct stat st;
        if (fstat((int)fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (getsockname((int)fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername((int)fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue; // not a connected socket: the listener, a datagram socket
        int localPort = -1;
        if (local.ss_family == AF_INET)
            localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        else if (local.ss_family == AF_INET6)
            localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        if (localPort == port)
            shutdown((int)fd, SHUT_RD);
    }
    closedir(dir);
}

} // namespace

std::string Request::header(const std::string& name) const
{
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

Gate::Gate() : state_(std::make_shared<State>()) {}

void Gate::open() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = true;
    state_->cond.notify_all();
}

Reply Redirect(int status, const std::string& location)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.headers.emplace_back("Location", location);
    return reply;
}

bool Gate::wait(int limitMs) const
{
    // The state is held for the whole wait, whoever else lets go of it.
    std::shared_ptr<State> state = state_;
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->cond.wait_for(lock, std::chrono::milliseconds(limitMs), [&state] { return state->open; });
}

struct FamilyServices::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::map<std::pair<std::string, std::string>, Handler> prefixRoutes;
    size_t loggedBodyLimit = SIZE_MAX;
    std::vector<Request> requests;
    bool running = false;

    void dispatch(const httplib::Request& req, httplib::Response& res)
    {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.params.insert(req.params.begin(), req.params.end());
        r.body = req.body;
        r.remotePort = req.remote_port;
        for (const auto& h : req.headers)
            r.headers.emplace(lower(h.first), h.second);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (r.body.size() > loggedBodyLimit) {
                std::string body;
                body.swap(r.body);
                requests.push_back(r);
                r.body.swap(body);
            } else {
                requests.push_back(r);
            }
            auto it = routes.find({r.method, r.path});
            if (it != routes.end()) {
                handler = it->second;
            } else {
                size_t best = 0;
                for (const auto& route : prefixRoutes) {
                    const std::string& prefix = route.first.second;
                    if (route.first.first == r.method && r.path.compare(0, prefix.size(), prefix) == 0 &&
                        prefix.size() >= best) {
                        best = prefix.size();
                        handler = route.second;
                    }
                }
            }
        }
        arrived.notify_all();
        if (!handler) {
            Reply notFound;
            notFound.status = 404;
            notFound.contentType = "text/plain";
            notFound.body = "no route for " + r.method + " " + r.path;
            sendReply(std::move(notFound), res);
            return;
        }
        sendReply(handler(r), res);
    }
};

FamilyServices::FamilyServices() : FamilyServices(Options()) {}

FamilyServices::FamilyServices(const Options& options)
{
    // The leaf also names the service hosts the engine builds under the
    // default test domain, so that a connect-to setting keeps the check on
    // the real names.
    CertificateOptions leaf;
    leaf.dnsNames.push_back(std::string("www.") + InfraServices::kDefaultDomain);
    leaf.dnsNames.push_back(std::string("*.") + InfraServices::kDefaultDomain);
    init(options, authority_.issue(leaf));
}

FamilyServices::FamilyServices(const Options& options, Certificate leaf)
{
    init(options, std::move(leaf));
}

void FamilyServices::init(const Options& options, Certificate leaf)
{
    options_ = options;
    leaf_ = std::move(leaf);
    impl_ = std::make_unique<Impl>();
    impl_->loggedBodyLimit = options.loggedBodyLimit;
    if (options_.tls) {
        impl_->server = std::make_unique<httplib::SSLServer>(leaf_.cert(), leaf_.key());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    // Headers and body leave in separate writes: no waiting on delayed ACKs.
    impl_->server->set_tcp_nodelay(true);
    // A stopping server waits for every kept-alive connection to fall idle
    // for this long (5 s by default), which made each test that stops one
    // last seconds longer; a client sends its next request well within it.
    impl_->server->set_keep_alive_timeout(1);
    impl_->server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header(kDeclaredLengthMark))
            return;
        std::string declared = res.get_header_value(kDeclaredLengthMark);
        res.headers.erase(kDeclaredLengthMark);
        res.headers.erase("Content-Length");
        res.set_header("Content-Length", declared);
    });
    Impl* impl = impl_.get();
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->dispatch(req, res); };
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    impl_->server->Put(".*", handler);
    impl_->server->Delete(".*", handler);
}

FamilyServices::~FamilyServices()
{
    Stop();
}

void FamilyServices::Handle(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(handler);
}

void FamilyServices::HandlePrefix(const std::string& method, const std::string& prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->prefixRoutes[{method, prefix}] = std::move(handler);
}

bool FamilyServices::Start()
{
    if (impl_->running)
        return true;
    if (!impl_->server->is_valid())
        return false;
    if (options_.port == 0) {
        port_ = impl_->server->bind_to_any_port(options_.host.c_str());
        if (port_ <= 0)
            return false;
    } else {
        if (!impl_->server->bind_to_port(options_.host.c_str(), options_.port))
            return false;
        port_ = options_.port;
    }
    impl_->running = true;
    httplib::Server* server = impl_->server.get();
    impl_->thread = std::thread([server] { server->listen_after_bind(); });
    // Stop() only reaches a server that is already listening; one that
    // failed to listen never runs.
    for (int waited = 0; !server->is_running(); waited++) {
        if (waited >= 10000) {
            server->stop();
            impl_->thread.join();
            impl_->running = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FamilyServices::Stop()
{
    if (!impl_ || !impl_->running)
        return;
    impl_->server->stop();
    endKeptConnections(port_);
    if (impl_->thread.joinable())
        impl_->thread.join();
    impl_->running = false;
}

std::string FamilyServices::baseUrl() const
{
    return std::string(options_.tls ? "https" : "http") + "://" + options_.host + ":" + std::to_string(port_);
}

std::vector<Request> FamilyServices::requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

size_t FamilyServices::requestCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests.size();
}

bool FamilyServices::waitForRequests(size_t n, int limitMs) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, std::chrono::milliseconds(limitMs),
                                   [this, n] { return impl_->requests.size() >= n; });
}

} // namespace familysvc
