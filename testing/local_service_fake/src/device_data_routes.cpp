// The data-access stores and peer messages of the local-service stand-in.
#include "local_service_fake.h"

namespace localsvc {

namespace {

constexpr const char* kStoresPrefix = "/das/cloud/v1/stores/";
constexpr const char* kMessagesPrefix = "/peer/v1/messages/";

familysvc::Reply reply(int status, std::string body)
{
    familysvc::Reply answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = "application/json";
    return answer;
}

} // namespace

// Runs with mutex_ already held by answer(), so it uses stores_ directly; locking again would
// deadlock. None means the path belongs to another route, while a 404 reply means it belongs here
// but names nothing.
std::optional<familysvc::Reply> LocalServiceFake::deviceDataAnswer(const familysvc::Request& request)
{
    const std::string& path = request.path;
    if (request.method == "POST" && path.starts_with(kMessagesPrefix)) {
        return reply(200, "");
    }
    if (!path.starts_with(kStoresPrefix)) {
        return std::nullopt;
    }
    // "<user id>/<store id>", the store id decoded.
    const std::string rest = path.substr(std::string(kStoresPrefix).size());
    // Splits at the first slash: "u1/a/b" gives the store id "a/b", while "u1" and "u1/" get 404.
    // The user id is dropped, so two users naming one store id share the store.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 == rest.size()) {
        return reply(404, "");
    }
    const std::string storeId = rest.substr(slash + 1);
    if (request.method == "PUT") {
        const std::string ttl = request.header("x-das-timetolivesec");
        // Replaces the whole store, so a PUT without the header also clears an earlier time to
        // live.
        stores_[storeId] = Store{request.body, ttl.empty() ? std::nullopt : std::optional<std::string>(ttl)};
        return reply(200, "");
    }
    const auto found = stores_.find(storeId);
    if (request.method == "GET" && found != stores_.end()) {
        return reply(200, found->second.body);
    }
    // Reached by a GET of an unknown store and by methods other than GET and PUT, even when the
    // store exists.
    return reply(404, "");
}

std::optional<std::string> LocalServiceFake::store(const std::string& storeId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = stores_.find(storeId);
    // The body is copied under the lock, so a later PUT cannot change what the caller holds.
    return found == stores_.end() ? std::nullopt : std::optional<std::string>(found->second.body);
}

std::optional<std::string> LocalServiceFake::storeTimeToLive(const std::string& storeId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = stores_.find(storeId);
    return found == stores_.end() ? std::nullopt : found->second.timeToLive;
}

void LocalServiceFake::PutStore(const std::string& storeId, std::string body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stores_[storeId] = Store{std::move(body), std::nullopt};
}

} // namespace localsvc
