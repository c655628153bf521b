#include "shared_storage_services.h"

#include "storage_replies.h"
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

using namespace storage_replies;

const int kErrNoSuchPath = 5352;

// Splits off the first segment of text (up to "/"), leaving the rest.
std::string segment(std::string& text)
{
    size_t slash = text.find('/');
    std::string first = text.substr(0, slash);
    text = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    return first;
}

std::string leafOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool unsignedMember(const Json& body, const char* key)
{
    return body.contains(key) && body[key].is_number_unsigned();
}

} // namespace

SharedStorageServices::SessionCheck SharedStorageServices::Accept(const StorageSession& session)
{
    return [session](const std::string& userId, const std::string& handle, const std::string& ticket) {
        return userId == std::to_string(session.userId) && handle == std::to_string(session.sessionHandle) &&
               ticket == base64(session.serviceTicket);
    };
}

SharedStorageServices::SessionCheck SharedStorageServices::Accept(const IdentityDirectory& identity)
{
    const IdentityDirectory* id = &identity;
    return [id](const std::string& userId, const std::string& handle, const std::string& ticket) {
        return id->StorageSessionLive(userId, handle, ticket);
    };
}

SharedStorageServices::SharedStorageServices(FamilyServices& server, SessionCheck check)
    : server_(server), check_(std::move(check))
{
    server_.HandlePrefix("GET", "/vcs/accessinfo/", [this](const Request& r) { return answer(r); });
    server_.HandlePrefix("GET", "/vcs/filemetadata/", [this](const Request& r) { return answer(r); });
    server_.HandlePrefix("POST", "/vcs/filemetadata/", [this](const Request& r) { return answer(r); });
    server_.HandlePrefix("PUT", "/vcs/preview/", [this](const Request& r) { return answer(r); });
    server_.HandlePrefix("POST", "/vcs/sbm/", [this](const Request& r) { return answer(r); });
    server_.HandlePrefix("POST", "/vcs/swm/", [this](const Request& r) { return answer(r); });
    server_.HandlePrefix("PUT", "/vqr/shared/", [this](const Request& r) { return data(r); });
}

void SharedStorageServices::ScriptNext(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.push_back(reply);
}

uint64_t SharedStorageServices::AddFile(uint64_t datasetId, const std::string& path, const std::string& content)
{
    std::lock_guard<std::mutex> lock(mutex_);
    SharedFile& f = datasets_[datasetId][path];
    f.compId = nextCompId_++;
    f.revision = nextRevision_++;
    f.size = content.size();
    f.content = content;
    return f.compId;
}

std::map<std::string, SharedFile> SharedStorageServices::files(uint64_t datasetId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = datasets_.find(datasetId);
    return it == datasets_.end() ? std::map<std::string, SharedFile>() : it->second;
}

void SharedStorageServices::ForgetFiles(uint64_t datasetId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    datasets_.erase(datasetId);
}

void SharedStorageServices::KeepSharedFilesIn(StorageProxyServices* proxy)
{
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_ = proxy;
}

void SharedStorageServices::publish(uint64_t datasetId, const std::string& path, const SharedFile& f)
{
    StorageProxyServices::SharedRecord record;
    record.compId = f.compId;
    record.revision = f.revision;
    record.content = f.content;
    record.lastChanged = f.lastChanged;
    record.updateDevice = f.updateDevice;
    record.recipients = f.recipients;
    record.opaqueMetadata = f.opaqueMetadata;
    record.hasPreview = f.hasPreview;
    record.preview = f.preview;
    proxy_->PutShared(datasetId, path, record);
}

Reply SharedStorageServices::answer(const Request& r)
{
    // "/vcs/{word}/{datasetId}/..." or "/vcs/{sbm|swm}/{word}/{datasetId}/{path}"
    std::string rest = r.path.substr(5);
    std::string first = segment(rest);
    const bool isShare = first == "sbm" || first == "swm";
    std::string word = isShare ? segment(rest) : first;
    uint64_t datasetId = strtoull(segment(rest).c_str(), nullptr, 10);

    const std::string version = r.header("X-vq-version");
    if (isShare ? version != "3" : r.headers.count("x-vq-version") != 0)
        return text(400, isShare ? "X-vq-version 3 required" : "version 1 takes no X-vq-version");
    if (r.header("Content-Type") != "application/json")
        return text(400, "Content-Type application/json required");
    if (!check_(r.header("X-vq-userId"), r.header("X-vq-sessionHandle"), r.header("X-vq-serviceTicket")))
        return text(401, "session not accepted");

    std::lock_guard<std::mutex> lock(mutex_);
    if (!scripted_.empty()) {
        Reply reply = scripted_.front();
        scripted_.pop_front();
        return reply;
    }
    return isShare ? share(r, first, word, datasetId, rest) : v1(r, word, datasetId, rest);
}

Reply SharedStorageServices::v1(const Request& r, const std::string& word, uint64_t datasetId, const std::string& rest)
{
    auto& files = datasets_[datasetId];
    if (word == "accessinfo" && r.method == "GET") {
        if (param(r, "method") != "PUT" || !rest.empty())
            return text(400, "method=PUT only");
        uint64_t id = nextObject_++;
        std::string token = "shared-" + std::to_string(id) + "-" + std::to_string(nextCompId_ * 17 + id);
        objects_[id] = {token, std::string()};
        return json(Json{{"accessUrl", server_.baseUrl() + "/vqr/shared/" + std::to_string(id)},
                         {"header", Json{{"x-vqr-token", token}}},
                         {"locationName", "loopback"}});
    }
    if (word == "filemetadata" && r.method == "POST") {
        std::string path = rest;
        std::string device = segment(path);
        Json body = Json::parse(r.body, nullptr, false);
        if (path.empty() || !body.is_object() || !unsignedMember(body, "lastChanged") ||
            !unsignedMember(body, "createDate") || !unsignedMember(body, "size") ||
            !unsignedMember(body, "updateDevice") || !body.contains("accessUrl") || !body["accessUrl"].is_string() ||
            std::to_string(body["updateDevice"].get<uint64_t>()) != device)
            return text(400, "bad body");
        std::string url = body["accessUrl"].get<std::string>();
        size_t at = url.rfind("/vqr/shared/");
        uint64_t object = at == std::string::npos ? 0 : strtoull(url.c_str() + at + 12, nullptr, 10);
        if (!objects_.count(object))
            return text(400, "unknown accessUrl");
        bool exists = files.count(path) != 0;
        SharedFile& f = files[path];
        // A path the proxy already holds (a file shared before) gets a new
        // revision of that file, as one store would keep it.
        const uint64_t held = exists || proxy_ == nullptr ? 0 : proxy_->CompIdOf(datasetId, path);
        if (!exists)
            f.compId = held != 0 ? held : nextCompId_++;
        f.revision = nextRevision_++;
        f.lastChanged = body["lastChanged"].get<uint64_t>();
        f.createDate = body["createDate"].get<uint64_t>();
        f.size = body["size"].get<uint64_t>();
        f.updateDevice = body["updateDevice"].get<uint64_t>();
        f.hasOpaqueMetadata = body.contains("opaqueMetadata");
        f.opaqueMetadata = f.hasOpaqueMetadata ? body["opaqueMetadata"].get<std::string>() : std::string();
        f.hasContentHash = body.contains("contentHash");
        f.contentHash = f.hasContentHash ? body["contentHash"].get<std::string>() : std::string();
        f.accessUrl = url;
        f.content = objects_[object].second;
        f.hasPreview = false;
        f.preview.clear();
        if (proxy_ != nullptr && !f.recipients.empty())
            publish(datasetId, path, f);
        Json revision{{"revision", f.revision},
                      {"size", f.size},
                      {"lastChanged", f.lastChanged},
                      {"updateDevice", f.updateDevice},
                      {"previewUri", ""}};
        return json(Json{{"name", leafOf(path)},
                         {"compId", f.compId},
                         {"originDevice", f.updateDevice},
                         {"numOfRevisions", 1},
                         {"revisionList", Json::array({revision})}});
    }
    auto it = files.find(rest);
    if (it == files.end() || u64Param(r, "compId") != it->second.compId)
        return text(404, "no such file");
    SharedFile& f = it->second;
    if (word == "filemetadata" && r.method == "GET") {
        Json revision{{"revision", f.revision},
                      {"size", f.size},
                      {"lastChanged", f.lastChanged},
                      {"updateDevice", f.updateDevice},
                      {"previewUri", f.hasPreview ? "/preview" : ""},
                      {"noVQR", false},
                      {"downloadUrl", f.accessUrl}};
        return json(Json{{"name", leafOf(rest)},
                         {"compId", f.compId},
                         {"numOfRevisions", 1},
                         {"originDevice", f.updateDevice},
                         {"lastChangedNanoSecs", std::to_string(f.lastChanged * 1000000)},
                         {"createDateNanoSecs", std::to_string(f.createDate * 1000000)},
                         {"opaqueMetadata", f.opaqueMetadata},
                         {"recipientList", f.recipients},
                         {"revisionList", Json::array({revision})}});
    }
    if (word == "preview" && r.method == "PUT") {
        if (u64Param(r, "revision") != f.revision)
            return text(404, "no such revision");
        f.hasPreview = true;
        f.preview = r.body;
        if (proxy_ != nullptr && !f.recipients.empty())
            publish(datasetId, rest, f);
        return text(200, "");
    }
    return text(404, "no such storage operation");
}

Reply SharedStorageServices::share(const Request& r, const std::string& category, const std::string& word,
                                   uint64_t datasetId, const std::string& path)
{
    auto& files = datasets_[datasetId];
    if (word != "share" && word != "unshare")
        return text(404, "no such storage operation");
    if (category == "swm" && word != "unshare")
        return text(404, "no such storage operation");
    const uint64_t compId = u64Param(r, "compId");
    auto it = files.find(path);
    const bool own = it != files.end() && it->second.compId == compId;
    // A shared file only the proxy holds (another user's share, or one made
    // before this host knew it) is changed there.
    const bool held = !own && proxy_ != nullptr && compId != 0 && proxy_->CompIdOf(datasetId, path) == compId;
    if (!own && !held)
        return errcode(kErrNoSuchPath);
    const auto withdrawAll = [](std::vector<std::string>& list) { list.clear(); };
    if (category == "swm") {
        if (!r.body.empty())
            return text(400, "no body expected");
        if (own)
            files.erase(it);
        if (proxy_ != nullptr)
            proxy_->ChangeRecipients(datasetId, path, compId, withdrawAll);
        return json(Json::object());
    }
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.size() != 1 || !body.contains("recipients") || !body["recipients"].is_array())
        return text(400, "bad body");
    std::vector<std::string> recipients;
    for (const Json& e : body["recipients"]) {
        if (!e.is_string())
            return text(400, "bad recipient");
        recipients.push_back(e.get<std::string>());
    }
    const std::string mail = param(r, "isSendPhotoSharingMail");
    if (word == "share" && mail != "true" && mail != "false")
        return text(400, "isSendPhotoSharingMail?");
    const auto change = [&](std::vector<std::string>& list) {
        for (const std::string& who : recipients) {
            if (word == "unshare")
                list.erase(std::remove(list.begin(), list.end(), who), list.end());
            else if (std::find(list.begin(), list.end(), who) == list.end())
                list.push_back(who);
        }
    };
    if (!own) {
        if (!proxy_->ChangeRecipients(datasetId, path, compId, change))
            return errcode(kErrNoSuchPath);
        return json(Json::object());
    }
    SharedFile& f = it->second;
    if (word == "share")
        f.mailed = mail == "true";
    change(f.recipients);
    if (proxy_ != nullptr) {
        // Shared with nobody, the file leaves the dataset the share sync
        // reads; else it is there with whom it is shared.
        if (f.recipients.empty())
            proxy_->ChangeRecipients(datasetId, path, compId, withdrawAll);
        else
            publish(datasetId, path, f);
    }
    return json(Json::object());
}

Reply SharedStorageServices::data(const Request& r)
{
    uint64_t id = strtoull(r.path.c_str() + 12, nullptr, 10);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(id);
    if (it == objects_.end())
        return text(404, "no such object");
    if (r.header("x-vqr-token") != it->second.first)
        return text(403, "<Error>AccessDenied</Error>");
    it->second.second = r.body;
    return text(200, "");
}

} // namespace familysvc
