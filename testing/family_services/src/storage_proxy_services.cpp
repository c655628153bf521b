#include "storage_proxy_services.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace familysvc {

namespace {

using Json = nlohmann::ordered_json;

Reply json(const Json& body, int status = 200)
{
    Reply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = body.dump();
    return r;
}

Reply text(int status, const std::string& body)
{
    Reply r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = body;
    return r;
}

std::string param(const Request& r, const char* name)
{
    auto it = r.params.find(name);
    return it == r.params.end() ? std::string() : it->second;
}

uint64_t u64(const std::string& text)
{
    return strtoull(text.c_str(), nullptr, 10);
}

} // namespace

struct StorageProxyServices::Impl {
    struct Revision {
        uint64_t revision = 0;
        uint64_t object = 0;
        uint64_t size = 0;
        uint64_t lastChanged = 0;
        uint64_t updateDevice = 0;
    };
    struct File {
        uint64_t compId = 0;
        std::vector<Revision> revisions;
        std::vector<std::string> recipients; // a shared file's
        std::string opaqueMetadata;
    };
    struct Change {
        uint64_t version = 0;
        std::string path;
        uint64_t compId = 0;
        bool deleted = false;
    };
    struct Object {
        std::string token;
        std::string content;
        int puts = 0;
    };
    struct Dataset {
        uint64_t version = 100;
        std::map<std::string, File> files;
        std::map<std::string, std::string> previews;
        std::vector<Change> changes;
    };

    mutable std::mutex mutex;
    std::map<uint64_t, Dataset> datasets;
    std::map<uint64_t, Object> objects;
    uint64_t nextCompId = 9007199254743001ULL;
    uint64_t nextRevision = 9007199254744001ULL;
    uint64_t nextObject = 1;
    std::deque<Reply> scripted;
    std::deque<Reply> scriptedData;
    bool unavailable = false;

    uint64_t newObject(const std::string& content)
    {
        uint64_t id = nextObject++;
        objects[id] = Object{"px-" + std::to_string(id * 7919 + 13), content};
        return id;
    }

    void changed(Dataset& ds, const std::string& path, bool deleted = false, uint64_t compId = 0)
    {
        ds.version++;
        auto f = ds.files.find(path);
        ds.changes.push_back(Change{ds.version, path, f == ds.files.end() ? compId : f->second.compId, deleted});
    }

    // The dataset's changes after since as a change list answers them: the
    // latest change of each path, in version order, at most max (0: all).
    Json changeList(const Dataset& ds, uint64_t since, uint64_t max) const
    {
        Json list = Json::array();
        uint64_t last = ds.version;
        for (size_t i = 0; i < ds.changes.size(); i++) {
            const Change& c = ds.changes[i];
            if (c.version <= since)
                continue;
            bool later = false;
            for (size_t j = i + 1; j < ds.changes.size() && !later; j++)
                later = ds.changes[j].path == c.path;
            if (later)
                continue;
            if (max != 0 && list.size() == max)
                break;
            list.push_back(Json{{"name", c.path},
                                {"type", "file"},
                                {"compId", c.compId},
                                {"isDeleted", c.deleted},
                                {"version", c.version}});
            last = c.version;
        }
        Json page{{"currentVersion", ds.version}};
        if (last < ds.version)
            page["nextVersion"] = last;
        page["changeList"] = list;
        return page;
    }

    // name: the last path component, or with fullName the whole path as an
    // upload's record answers it.
    // Each revision names where its bytes and its preview (when the file
    // has one) are read.
    Json metadata(const std::string& base, uint64_t datasetId, const Dataset& ds, const std::string& path,
                  const File& f, bool fullName = false) const
    {
        Json list = Json::array();
        for (const Revision& r : f.revisions) {
            Json entry{{"revision", r.revision},
                       {"size", r.size},
                       {"lastChanged", r.lastChanged},
                       {"updateDevice", r.updateDevice},
                       {"downloadUrl", base + "/vqr/px/" + std::to_string(r.object) + "?sig=px-secret"}};
            if (ds.previews.count(path))
                entry["previewUri"] = "/vcs/preview/" + std::to_string(datasetId) + "/" + path +
                                      "?compId=" + std::to_string(f.compId) +
                                      "&revision=" + std::to_string(r.revision);
            list.push_back(entry);
        }
        size_t slash = path.rfind('/');
        Json out{{"name", fullName || slash == std::string::npos ? path : path.substr(slash + 1)},
                 {"compId", f.compId},
                 {"numOfRevisions", (uint64_t)f.revisions.size()},
                 {"originDevice", f.revisions.empty() ? 0 : f.revisions.front().updateDevice},
                 {"revisionList", list}};
        if (!f.recipients.empty()) {
            out["recipientList"] = f.recipients;
            out["lastChangedNanoSecs"] = std::to_string(f.revisions.back().lastChanged * 1000000000ULL);
            out["createDateNanoSecs"] = std::to_string(f.revisions.front().lastChanged * 1000000000ULL);
            if (!f.opaqueMetadata.empty())
                out["opaqueMetadata"] = f.opaqueMetadata;
        }
        return out;
    }

    Json access(const std::string& base, uint64_t object) const
    {
        return Json{{"accessUrl", base + "/vqr/px/" + std::to_string(object)},
                    {"header", Json{{"x-px-token", objects.at(object).token}, {"x-px-location", "loopback"}}},
                    {"locationName", "loopback"}};
    }
};

StorageProxyServices::StorageProxyServices(FamilyServices& server, const ProxyCaller& caller)
    : server_(server), caller_(caller), impl_(std::make_unique<Impl>()), routeScripts_(newRouteScripts())
{
    for (const char* method : {"GET", "POST", "PUT", "DELETE"})
        server_.HandlePrefix(method, "/vcs/", [this](const Request& r) { return vcs(r); });
    for (const char* method : {"GET", "PUT"})
        server_.HandlePrefix(method, "/vqr/px/", [this](const Request& r) { return data(r); });
}

StorageProxyServices::~StorageProxyServices() = default;

void StorageProxyServices::AnswerSharedReadsOn(FamilyServices& userHost)
{
    for (const char* prefix : {"/vcs/sbm/", "/vcs/swm/"})
        userHost.HandlePrefix("GET", prefix, [this](const Request& r) { return vcs(r); });
}

uint64_t StorageProxyServices::AddFile(uint64_t datasetId, const std::string& path, const std::string& content,
                                      uint64_t lastChanged, uint64_t updateDevice)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->datasets[datasetId];
    Impl::File& f = ds.files[path];
    if (f.compId == 0)
        f.compId = impl_->nextCompId++;
    Impl::Revision rev;
    rev.revision = impl_->nextRevision++;
    rev.object = impl_->newObject(content);
    rev.size = content.size();
    rev.lastChanged = lastChanged;
    rev.updateDevice = updateDevice;
    f.revisions.push_back(rev);
    impl_->changed(ds, path);
    return f.compId;
}

uint64_t StorageProxyServices::PublishPhoto(uint64_t datasetId, const std::string& albumAndTitle,
                                           const std::string& content, const std::string& lowRes,
                                           const std::string& preview)
{
    uint64_t compId = AddFile(datasetId, "photos/" + albumAndTitle, content);
    SetPreview(datasetId, "photos/" + albumAndTitle, preview);
    AddFile(datasetId, "lowres/" + albumAndTitle, lowRes);
    return compId;
}

uint64_t StorageProxyServices::Share(uint64_t datasetId, const std::string& path, const std::string& content,
                                    const std::vector<std::string>& recipients, const std::string& opaqueMetadata,
                                    const std::string& preview)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        Impl::File& f = impl_->datasets[datasetId].files[path];
        f.recipients = recipients;
        f.opaqueMetadata = opaqueMetadata;
        impl_->datasets[datasetId].previews[path] = preview;
    }
    return AddFile(datasetId, path, content);
}

void StorageProxyServices::DeleteFile(uint64_t datasetId, const std::string& path)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->datasets[datasetId];
    auto f = ds.files.find(path);
    if (f == ds.files.end())
        return;
    const uint64_t compId = f->second.compId;
    ds.files.erase(f);
    ds.previews.erase(path);
    impl_->changed(ds, path, true, compId);
}

void StorageProxyServices::PutShared(uint64_t datasetId, const std::string& path, const SharedRecord& record)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->datasets[datasetId];
    Impl::File& f = ds.files[path];
    f.compId = record.compId;
    f.recipients = record.recipients;
    f.opaqueMetadata = record.opaqueMetadata;
    Impl::Revision rev;
    rev.revision = record.revision;
    rev.object = impl_->newObject(record.content);
    rev.size = record.content.size();
    rev.lastChanged = record.lastChanged;
    rev.updateDevice = record.updateDevice;
    f.revisions = {rev};
    if (record.hasPreview) {
        ds.previews[path] = record.preview;
    } else {
        ds.previews.erase(path);
    }
    impl_->changed(ds, path);
}

uint64_t StorageProxyServices::CompIdOf(uint64_t datasetId, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto ds = impl_->datasets.find(datasetId);
    if (ds == impl_->datasets.end() || !ds->second.files.count(path)) {
        return 0;
    }
    return ds->second.files.at(path).compId;
}

bool StorageProxyServices::ChangeRecipients(uint64_t datasetId, const std::string& path, uint64_t compId,
                                            const std::function<void(std::vector<std::string>&)>& change)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->datasets[datasetId];
    auto f = ds.files.find(path);
    if (f == ds.files.end() || f->second.compId != compId) {
        return false;
    }
    change(f->second.recipients);
    if (f->second.recipients.empty()) {
        ds.files.erase(f);
        ds.previews.erase(path);
        impl_->changed(ds, path, true, compId);
    } else {
        impl_->changed(ds, path);
    }
    return true;
}

void StorageProxyServices::DropStoredBytes()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& [id, object] : impl_->objects)
        std::string().swap(object.content);
}

std::string StorageProxyServices::ContentOf(uint64_t datasetId, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto ds = impl_->datasets.find(datasetId);
    if (ds == impl_->datasets.end() || !ds->second.files.count(path) || ds->second.files.at(path).revisions.empty())
        return std::string();
    return impl_->objects.at(ds->second.files.at(path).revisions.back().object).content;
}

int StorageProxyServices::PutsOf(uint64_t datasetId, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto ds = impl_->datasets.find(datasetId);
    if (ds == impl_->datasets.end() || !ds->second.files.count(path))
        return 0;
    int puts = 0;
    for (const Impl::Revision& r : ds->second.files.at(path).revisions)
        puts += impl_->objects.at(r.object).puts;
    return puts;
}

std::vector<std::string> StorageProxyServices::PathsOf(uint64_t datasetId) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::string> paths;
    auto ds = impl_->datasets.find(datasetId);
    if (ds != impl_->datasets.end())
        for (const auto& f : ds->second.files)
            paths.push_back(f.first);
    return paths;
}

void StorageProxyServices::SetUnavailable(bool unavailable)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->unavailable = unavailable;
}

uint64_t StorageProxyServices::RevisionOf(uint64_t datasetId, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto ds = impl_->datasets.find(datasetId);
    if (ds == impl_->datasets.end() || !ds->second.files.count(path) || ds->second.files.at(path).revisions.empty())
        return 0;
    return ds->second.files.at(path).revisions.back().revision;
}

bool StorageProxyServices::Exists(uint64_t datasetId, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto ds = impl_->datasets.find(datasetId);
    return ds != impl_->datasets.end() && ds->second.files.count(path) != 0;
}

std::string StorageProxyServices::PreviewOf(uint64_t datasetId, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto ds = impl_->datasets.find(datasetId);
    if (ds == impl_->datasets.end() || !ds->second.previews.count(path))
        return std::string();
    return ds->second.previews.at(path);
}

void StorageProxyServices::SetPreview(uint64_t datasetId, const std::string& path, const std::string& picture)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->datasets[datasetId].previews[path] = picture;
}

void StorageProxyServices::ScriptNext(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scripted.push_back(reply);
}

void StorageProxyServices::ScriptNextData(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scriptedData.push_back(reply);
}

void StorageProxyServices::SetCaller(const ProxyCaller& caller)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    caller_ = caller;
}

ProxyCaller StorageProxyServices::Caller() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return caller_;
}

void StorageProxyServices::SetCallerCheck(CallerCheck check)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    check_ = std::move(check);
}

Reply StorageProxyServices::vcs(const Request& r)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->unavailable)
            return text(503, "service unavailable");
    }
    ProxyCaller caller = Caller();
    CallerCheck check;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        check = check_;
    }
    if (check) {
        if (!check(r.header("X-vq-userId"), r.header("X-vq-sessionHandle"), r.header("X-vq-serviceTicket")))
            return text(401, "caller not accepted");
        caller.deviceId = r.header("X-vq-deviceId");
    } else if (r.header("X-vq-userId") != caller.userId || r.header("X-vq-sessionHandle") != caller.sessionHandle ||
               r.header("X-vq-serviceTicket") != caller.serviceTicket ||
               u64(r.header("X-vq-deviceId")) != u64(caller.deviceId)) { // signed or unsigned text
        return text(401, "caller not accepted");
    }

    // "/vcs/[{category}/]{word}/{datasetId}[/{path}]"
    std::vector<std::string> segments;
    size_t start = strlen("/vcs/");
    while (start <= r.path.size()) {
        size_t slash = r.path.find('/', start);
        segments.push_back(r.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    static const char* const kWords[] = {"accessinfo", "filemetadata", "file", "datasetchanges", "preview", "dir"};
    size_t word = 0;
    while (word < segments.size() &&
           std::find(std::begin(kWords), std::end(kWords), segments[word]) == std::end(kWords))
        word++;
    if (word > 1 || word + 1 >= segments.size())
        return text(404, "no such proxy operation");
    const std::string& op = segments[word];
    uint64_t datasetId = u64(segments[word + 1]);
    std::string path;
    for (size_t i = word + 2; i < segments.size(); i++)
        path += (path.empty() ? "" : "/") + segments[i];

    Reply routeReply;
    if (takeRouteScript(r.method, op, routeReply))
        return routeReply;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->scripted.empty()) {
        Reply reply = impl_->scripted.front();
        impl_->scripted.pop_front();
        return reply;
    }
    Impl::Dataset& ds = impl_->datasets[datasetId];
    auto file = ds.files.find(path);
    bool exists = file != ds.files.end();

    if (op == "dir" && r.method == "GET") {
        // The top folder of a cloud-document dataset: every file, by name.
        if (!path.empty() || param(r, "prefixServiceName") != "clouddoc")
            return text(400, "dir?");
        Json list = Json::array();
        for (const auto& [name, f] : ds.files)
            list.push_back({{"name", name}, {"compId", f.compId}});
        return json({{"numOfFiles", list.size()}, {"fileList", list}});
    }
    if (op == "accessinfo" && r.method == "GET") {
        if (param(r, "method") == "PUT")
            return json(impl_->access(server_.baseUrl(), impl_->newObject("")));
        if (param(r, "method") != "GET")
            return text(400, "method?");
        if (!exists || file->second.revisions.empty())
            return text(404, "no such file");
        return json(impl_->access(server_.baseUrl(), file->second.revisions.back().object));
    }
    if (op == "filemetadata" && r.method == "GET") {
        if (!exists)
            return text(404, "no such file");
        return json(impl_->metadata(server_.baseUrl(), datasetId, ds, path, file->second));
    }
    if (op == "filemetadata" && r.method == "POST" && r.params.count("moveFrom")) {
        Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || body.size() != 1 || body["updateDevice"] != Json(u64(caller.deviceId)))
            return text(400, "bad body");
        auto from = ds.files.find(param(r, "moveFrom"));
        if (from == ds.files.end() || exists)
            return text(404, "no such file");
        Impl::File moved = from->second;
        ds.files.erase(from);
        ds.files[path] = moved;
        impl_->changed(ds, path);
        return json(impl_->metadata(server_.baseUrl(), datasetId, ds, path, moved));
    }
    if (op == "filemetadata" && r.method == "POST") {
        Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body["size"].is_number_integer() || !body["updateDevice"].is_number_unsigned() ||
            !body["accessUrl"].is_string())
            return text(400, "bad body");
        std::string url = body["accessUrl"].get<std::string>();
        size_t at = url.rfind("/vqr/px/");
        uint64_t object = at == std::string::npos ? 0 : u64(url.substr(at + 8));
        if (!impl_->objects.count(object))
            return text(400, "unknown accessUrl");
        if (exists && u64(param(r, "compId")) != file->second.compId)
            return text(409, "compId does not match");
        Impl::File& f = ds.files[path];
        if (f.compId == 0)
            f.compId = impl_->nextCompId++;
        Impl::Revision rev;
        rev.revision = impl_->nextRevision++;
        rev.object = object;
        rev.size = body["size"].get<uint64_t>();
        rev.lastChanged = body.contains("lastChanged") ? body["lastChanged"].get<uint64_t>() : 0;
        rev.updateDevice = body["updateDevice"].get<uint64_t>();
        f.revisions.push_back(rev);
        impl_->changed(ds, path);
        return json(impl_->metadata(server_.baseUrl(), datasetId, ds, path, f, true));
    }
    if (op == "file" && r.method == "DELETE") {
        if (!exists)
            return text(404, "no such file");
        const uint64_t compId = file->second.compId;
        ds.files.erase(file);
        impl_->changed(ds, path, true, compId);
        return json(Json::object());
    }
    if (op == "datasetchanges" && r.method == "GET")
        return json(impl_->changeList(ds, u64(param(r, "changeSince")), u64(param(r, "max"))));
    if (op == "preview" && r.method == "GET") {
        auto it = ds.previews.find(path);
        if (it == ds.previews.end())
            return text(404, "no such preview");
        Reply reply;
        reply.contentType = "image/jpeg";
        reply.body = it->second;
        return reply;
    }
    if (op == "preview" && r.method == "PUT") {
        if (!exists || u64(param(r, "compId")) != file->second.compId ||
            u64(param(r, "revision")) != file->second.revisions.back().revision)
            return text(404, "no such revision");
        ds.previews[path] = r.body;
        return text(200, "");
    }
    return text(404, "no such proxy operation");
}

Reply StorageProxyServices::data(const Request& r)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->unavailable)
            return text(503, "service unavailable");
    }
    uint64_t id = u64(r.path.substr(strlen("/vqr/px/")));
    showWatchers(r.method, "data", r);
    Reply routeReply;
    if (takeRouteScript(r.method, "data", routeReply))
        return routeReply;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (r.method == "GET" && !impl_->scriptedData.empty()) {
        Reply reply = impl_->scriptedData.front();
        impl_->scriptedData.pop_front();
        return reply;
    }
    auto it = impl_->objects.find(id);
    if (it == impl_->objects.end())
        return text(404, "<Error>NoSuchKey</Error>");
    // The access info's headers are the transfer's only authority.
    if (r.header("x-px-token") != it->second.token || r.header("x-px-location") != "loopback")
        return text(403, "<Error>AccessDenied</Error>");
    if (r.method == "PUT") {
        it->second.puts++;
        it->second.content = r.body;
        return text(200, "");
    }
    Reply reply;
    reply.contentType = "application/octet-stream";
    // A Range header is served by the HTTP server library itself.
    reply.body = it->second.content;
    return reply;
}

} // namespace familysvc
