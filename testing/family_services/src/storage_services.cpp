/*
 * Serves a storage REST interface from memory: datasets of folders and files, with file content
 * kept apart as numbered objects. rest() parses and checks a request, which may meet a scripted
 * reply or an armed fault and is otherwise answered by restAnswer(). To upload, a client reserves
 * an object through accessinfo, fills it with a PUT that data() handles, then posts filemetadata
 * to tie it to a path. The public methods work on the same state directly and do not call the
 * content observer. One non-recursive mutex guards that state and is released before waits,
 * session checks and observer calls.
 */
#include "storage_services.h"

#include "storage_replies.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

using namespace storage_replies;

// These codes travel through errcode(), so the client sees status 200 with a body such as
// ERRCODE(5352) and has to read the body to notice the failure.
const int kErrNoSuchPath = 5352;
const int kErrNoSuchFile = 5350;
// Answers a listing whose path is a folder but whose compId is not that folder's, as happens when
// a folder was removed and made again under the same name.
const int kErrStaleFolder = 5324;
const int kErrRevisionGone = 5325;
const int kErrOtherComponent = 5316;
const int kErrNotEmpty = 5354;
const int kErrBadComponent = 5353;
const int kErrRevisionConflict = 5302;
const int kErrObsoleteRevision = 5367;

// "Photos/a b.jpg" gives "Photos" and "Photos" gives "", the root. The root gives "" again, so a
// loop that climbs has to stop at the empty path itself.
std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isTunnelUrl(const std::string& url)
{
    // rfind with position 0 can match only at the start, which makes this a prefix test that does
    // not search the rest of the URL.
    return url.rfind("orvo-ts://", 0) == 0;
}

std::string leafOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// All state behind the public class. Apart from shape(), which locks for itself, the methods here
// take no lock and count on the caller to hold the mutex.
struct StorageServices::Impl {
    struct Revision {
        uint64_t revision = 0;
        uint64_t size = 0;
        // Key into objects. Ids there start at 1, so 0 means that no content on this server
        // belongs to the revision.
        uint64_t object = 0;
        uint64_t updateDevice = 0;
        uint64_t lastChanged = 0; // seconds
        std::string accessUrl;    // posted for the revision, when any
        bool archived = false;    // marked as held on the archive storage
        bool noVQR = false;       // content not held on the cloud storage
    };
    struct Entry {
        bool dir = true;
        uint64_t compId = 0;
        // For a folder this also rises with each change recorded below it, which lets a client
        // that lists it in pages notice that it changed in between.
        uint64_t version = 1;
        uint64_t originDevice = 0;
        uint64_t lastChangedNanoSecs = 0;
        uint64_t createDateNanoSecs = 0;
        std::string clientGeneratedHash;
        // Oldest first; back() is taken as the latest throughout. putRevision() replaces the whole
        // list, so a newly stored file has one revision.
        std::vector<Revision> revisions;
    };
    // Every change raises the dataset's version and is kept for the change list.
    struct Change {
        uint64_t version = 0;
        std::string path;
        uint64_t compId = 0;
        bool dir = false;
        bool deleted = false;
    };
    struct Dataset {
        uint64_t version = 9007199254740993ULL;
        // The sorted order matters: a folder's descendants share the prefix "folder/" and so lie
        // next to each other, which the listing in restAnswer() relies on.
        std::map<std::string, Entry> entries; // by path without slashes at the ends; "" the root
        std::vector<Change> changes;          // in version order
    };
    struct Object {
        std::string token;
        // Null while an object is reserved for an upload that has not arrived. The string is const
        // and is replaced, never edited, so a reader holding the pointer keeps a consistent body.
        std::shared_ptr<const std::string> content;
    };

    // Mutable so that the const query methods can lock it too.
    mutable std::mutex mutex;
    std::map<uint64_t, Dataset> datasets;
    std::map<uint64_t, Object> objects;
    uint64_t nextCompId = 9007199254741001ULL;
    uint64_t nextRevision = 9007199254742001ULL;
    // Starts at 1 to keep 0 free as the mark for a revision without an object; URLs without an
    // object number also parse to 0 and so match nothing.
    uint64_t nextObject = 1;
    std::deque<Reply> scripted;
    // The next scripted answer, if any (caller holds the mutex).
    bool takeScripted(Reply& out)
    {
        if (scripted.empty())
            return false;
        out = scripted.front();
        scripted.pop_front();
        return true;
    }
    DataMode mode = DataMode::Normal;
    std::shared_ptr<Gate> gate;
    struct ArmedFault {
        StorageFault fault;
        // Counts the matching requests, the skipped ones included, so the number of times the
        // fault was handed out is seen minus skip.
        unsigned seen = 0;
    };
    std::vector<ArmedFault> faults;
    std::map<std::string, unsigned> requestCounts;
    std::map<size_t, unsigned> putCounts; // by the hash of the body
    // When on, a filemetadata post for an existing file must carry an uploadRevision above the
    // latest revision.
    bool revisionChecks = false;
    std::string tunnelPutPrefix; // PUT access info leads there when set
    uint64_t nextTunnelName = 1;
    bool v1RevisionSizes = true;
    std::vector<std::pair<size_t, size_t>> batchPosts; // files, folders
    // Replies held by a stall fault wait on a copy of this gate. ReleaseStalls() opens it and puts
    // a new one here.
    Gate stallGate;

    // A change raises the dataset's version and that of every folder above.
    static void changed(Dataset& ds, const std::string& path, const Entry& e, bool deleted = false)
    {
        // The version is raised before the change is recorded, so the newest change carries the
        // dataset's current version and a client asking for changes since that version gets none.
        ds.version++;
        ds.changes.push_back(Change{ds.version, path, e.compId, e.dir, deleted});
        std::string above = path;
        // For "a/b/c" this raises "a/b", "a" and then the root "", where it ends. The entry's own
        // version is not touched; callers that want it raised do so themselves.
        while (!above.empty()) {
            above = parentOf(above);
            auto it = ds.entries.find(above);
            if (it != ds.entries.end())
                it->second.version++;
        }
    }

    // Counts the request and hands back the fault it meets, if any.
    std::optional<StorageFault> takeFault(const std::string& route, const std::string& method, const std::string& path)
    {
        // Counted before the faults are looked at, so RequestCount() includes requests that a
        // fault goes on to refuse.
        requestCounts[route]++;
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            const StorageFault& f = it->fault;
            // An empty method or path in the fault matches every request on its route. Faults are
            // tried in the order they were added, and the first match decides.
            if (f.route != route || (!f.method.empty() && f.method != method) || (!f.path.empty() && f.path != path))
                continue;
            // With skip 1 and times 1, the first match raises seen to 1 and passes unharmed; the
            // second raises it to 2, is hit, and 2 - 1 >= 1 retires the fault. A skipped request
            // does not go on to later faults.
            if (it->seen++ < f.skip)
                return std::nullopt;
            // Copied before the erase, because f refers into the vector element that the erase
            // destroys.
            StorageFault taken = f;
            // A times of 0 keeps the fault armed until ClearFaults().
            if (f.times != 0 && it->seen - f.skip >= f.times)
                faults.erase(it);
            return taken;
        }
        return std::nullopt;
    }

    // The parts of a fault that shape an answer made normally (caller does
    // not hold the mutex: ReleaseStalls() swaps the stall gate under it).
    void shape(Reply& reply, const StorageFault& f) const
    {
        // Written whatever the fault holds, so it replaces a cutAfter that the caller had set
        // before.
        reply.cutAfter = f.cutAfter;
        if (f.stall) {
            // An 11 byte body goes out as pieces of 5, 5 and 1, and only the piece with index 1 is
            // held. The lower bound of 1 keeps a body of 0 or 1 bytes from giving a piece size of
            // 0.
            reply.pieceSize = std::max<size_t>(1, reply.body.size() / 2);
            Gate g;
            {
                std::lock_guard<std::mutex> lock(mutex);
                g = stallGate;
            }
            // Held once, before the second half, for longer than the
            // engine's idle limit of a minute: a hold of just the limit
            // races it (the rest arriving as the limit passes is no idle
            // transfer), and a body of odd length would be held again before
            // its last byte.
            reply.beforePiece = [g](size_t index) {
                if (index == 1)
                    g.wait(120000);
            };
        }
    }

    // The file at path (made when missing) gets a single new revision.
    struct NewRevision {
        uint64_t device = 0;
        uint64_t createDateNanoSecs = 0;
        uint64_t lastChangedNanoSecs = 0;
        uint64_t lastChanged = 0; // seconds
        uint64_t size = 0;
        uint64_t object = 0;
        std::string hash;
    };
    Entry& putRevision(Dataset& ds, const std::string& path, const NewRevision& n)
    {
        // Has to be read before the next line, since operator[] creates a missing entry and the
        // path would then look as if it had existed.
        bool exists = ds.entries.count(path) != 0;
        Entry& e = ds.entries[path];
        // Only a new file gets an id, an origin device and a creation date; a later upload keeps
        // them, whatever its own values say. dir must be cleared because an Entry starts out as a
        // folder.
        if (!exists) {
            e.dir = false;
            e.compId = nextCompId++;
            e.originDevice = n.device;
            e.createDateNanoSecs = n.createDateNanoSecs;
        }
        e.lastChangedNanoSecs = n.lastChangedNanoSecs;
        e.clientGeneratedHash = n.hash;
        e.version++;
        Revision rev;
        rev.revision = nextRevision++;
        rev.size = n.size;
        rev.object = n.object;
        rev.updateDevice = n.device;
        rev.lastChanged = n.lastChanged;
        // The previous revision is dropped, so asking for access to its number afterwards gives
        // kErrRevisionGone. Its object stays in objects and its URL still works.
        e.revisions.assign(1, rev);
        changed(ds, path, e);
        // The reference points into a std::map and stays valid while other entries are added,
        // until this entry is erased.
        return e;
    }
    // The same from a posted body (the hash under hashKey, when a string).
    Entry& putPostedRevision(Dataset& ds, const std::string& path, const Json& body, const char* hashKey,
                             uint64_t object)
    {
        NewRevision n;
        // The caller must have checked that these fields are present and unsigned: operator[] on a
        // const Json needs the key to exist, and get() would throw on another type.
        n.device = body["updateDevice"].get<uint64_t>();
        n.createDateNanoSecs = body["createDateNanoSecs"].get<uint64_t>();
        n.lastChangedNanoSecs = body["lastChangedNanoSecs"].get<uint64_t>();
        n.lastChanged = body["lastChanged"].get<uint64_t>();
        n.size = body["size"].get<uint64_t>();
        n.object = object;
        // The hash is the one optional field here, hence the contains() test before the lookup; a
        // missing or non-string hash is stored empty.
        n.hash = body.contains(hashKey) && body[hashKey].is_string() ? body[hashKey].get<std::string>() : "";
        return putRevision(ds, path, n);
    }

    // Throws std::out_of_range for an unknown id. Plain operator[] would instead quietly add a
    // dataset that has no root folder.
    Dataset& dataset(uint64_t id) { return datasets.at(id); }
    // Removes an entry with everything below it, each a change.
    static void removeSubtree(Dataset& ds, const std::string& path)
    {
        // The slash keeps siblings apart: removing "Photos" takes "Photos/x" along but leaves
        // "Photos2" alone.
        std::string below = path + "/";
        for (auto it = ds.entries.begin(); it != ds.entries.end();) {
            if (it->first == path || it->first.compare(0, below.size(), below) == 0) {
                // Recorded before the erase, as the change copies the path and compId out of the
                // entry that is about to go.
                changed(ds, it->first, it->second, true);
                it = ds.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Makes the folders above path that are missing.
    void makeParents(Dataset& ds, const std::string& path)
    {
        std::string parent = parentOf(path);
        // The root counts as present, so the recursion ends there or at the first folder that
        // exists.
        if (parent.empty() || ds.entries.count(parent))
            return;
        // The outer folder is made first: for "a/b/c" that is "a", then "a/b". Each change can
        // then raise the version of the folders above it.
        makeParents(ds, parent);
        changed(ds, parent, makeDir(ds, parent, 99));
    }

    Reply batchFileMetadata(Dataset& ds, const Request& r);
    Reply revisionUrl(Dataset& ds, const std::string& path, const Request& r);
    Reply datasetChanges(const Dataset& ds, const Request& r) const;

    // Always assigns a new compId, even to a path that is already there, so callers check for an
    // existing folder first. No change is recorded here; that is left to the caller too.
    Entry& makeDir(Dataset& ds, const std::string& path, uint64_t device)
    {
        Entry& e = ds.entries[path];
        e.dir = true;
        e.compId = nextCompId++;
        e.originDevice = device;
        return e;
    }

    // Null content reserves an object for a later PUT. The token made here is what data() demands
    // for each transfer of the object, and accessInfo() hands it out.
    uint64_t newObject(std::shared_ptr<const std::string> content)
    {
        uint64_t id = nextObject++;
        Object& o = objects[id];
        o.token = "vqr-" + std::to_string(id) + "-" + std::to_string(nextCompId * 31 + id);
        o.content = std::move(content);
        return id;
    }

    // Leaves out archived and accessUrl, which tests read through ArchivedOf() and AccessUrlOf()
    // instead.
    Json revisionJson(const Revision& r) const
    {
        Json j;
        j["revision"] = r.revision;
        j["size"] = r.size;
        j["previewUri"] = "";
        j["downloadUrl"] = "";
        j["lastChanged"] = r.lastChanged;
        j["updateDevice"] = r.updateDevice;
        j["noVQR"] = r.noVQR;
        return j;
    }

    Json metadataJson(const std::string& path, const Entry& e) const
    {
        Json j;
        j["name"] = leafOf(path);
        j["compId"] = e.compId;
        j["numOfRevisions"] = (uint64_t)e.revisions.size();
        j["originDevice"] = e.originDevice;
        // The two NanoSecs times go out as decimal strings, although a post has to bring them as
        // unsigned numbers; lastChanged within a revision stays a number.
        j["lastChangedNanoSecs"] = std::to_string(e.lastChangedNanoSecs);
        j["createDateNanoSecs"] = std::to_string(e.createDateNanoSecs);
        Json list = Json::array();
        for (const Revision& r : e.revisions)
            list.push_back(revisionJson(r));
        j["revisionList"] = list;
        return j;
    }

    Json listingElement(const std::string& path, const Entry& e) const
    {
        Json j;
        j["name"] = leafOf(path);
        j["type"] = e.dir ? "dir" : "file";
        j["compId"] = e.compId;
        j["version"] = e.version;
        // A folder's element ends with its version. A file adds its details and only the newest
        // revision, while metadataJson() gives the whole list.
        if (!e.dir) {
            j["originDevice"] = e.originDevice;
            j["numOfRevisions"] = (uint64_t)e.revisions.size();
            j["lastChangedNanoSecs"] = std::to_string(e.lastChangedNanoSecs);
            j["createDateNanoSecs"] = std::to_string(e.createDateNanoSecs);
            j["clientGeneratedHash"] = e.clientGeneratedHash;
            if (!e.revisions.empty())
                j["latestRevision"] = revisionJson(e.revisions.back());
        }
        return j;
    }

    // Access info for a URL that leads through the tunnel: no headers.
    static Json tunnelAccessInfo(const std::string& url)
    {
        return Json{{"accessUrl", url}, {"header", Json::object()}, {"locationName", "archive"}};
    }
    // Access info for one object: its URL on this server and its token.
    Json accessInfo(const std::string& base, uint64_t object) const
    {
        Json j;
        j["accessUrl"] = base + "/vqr/obj/" + std::to_string(object);
        Json header;
        // The object must exist, because at() throws for an unknown id. These two headers are the
        // ones data() compares before it serves the URL.
        header["x-vqr-token"] = objects.at(object).token;
        header["x-vqr-location"] = "loopback";
        j["header"] = header;
        j["locationName"] = "loopback";
        return j;
    }
};

StorageServices::StorageServices(FamilyServices& server, const StorageSession& session)
    : server_(server), session_(session), impl_(std::make_unique<Impl>())
{
    // compIds are dealt out in call order: the empty dataset's root gets 9007199254741001, this
    // dataset's root ...002, "Photos" ...003 and the file ...004. Moving or adding a call here
    // shifts the ids that follow.
    impl_->makeDir(impl_->datasets[kEmptyDatasetId], "", 0);
    Impl::Dataset& ds = impl_->datasets[kDatasetId];
    impl_->makeDir(ds, "", 0);
    impl_->makeDir(ds, "Photos", 0);
    // The seed entries are written without changed(), so both datasets begin at their initial
    // version with an empty change list.
    Impl::Entry& file = ds.entries["Photos/a b.jpg"];
    file.dir = false;
    file.compId = impl_->nextCompId++;
    file.originDevice = 77;
    file.lastChangedNanoSecs = 1700000000123456ULL;
    file.createDateNanoSecs = 1690000000000000ULL;
    Impl::Revision rev;
    rev.revision = impl_->nextRevision++;
    rev.size = strlen(kSeedContent);
    rev.object = impl_->newObject(std::make_shared<const std::string>(kSeedContent));
    rev.updateDevice = 77;
    rev.lastChanged = 1700000000;
    file.revisions.push_back(rev);

    // The handlers capture this, so the object has to outlive every request the server passes to
    // them.
    for (const char* method : {"GET", "POST", "DELETE"})
        server_.HandlePrefix(method, "/vcs/", [this](const Request& r) { return rest(r); });
    server_.HandlePrefix("GET", "/vcs/datasetchanges/", [this](const Request& r) { return uncategorisedChanges(r); });
    for (const char* method : {"GET", "PUT"})
        server_.HandlePrefix(method, "/vqr/obj/", [this](const Request& r) { return data(r); });
}

// Frees replies still held by a stall fault, so they need not sit out the full hold.
StorageServices::~StorageServices() { ReleaseStalls(); }

void StorageServices::AddFault(const StorageFault& fault)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.push_back(Impl::ArmedFault{fault, 0});
}

void StorageServices::ClearFaults()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

void StorageServices::ReleaseStalls()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Opening the old gate lets go the replies that already wait on it; the new, closed one makes
    // stall faults met later hold again.
    impl_->stallGate.open();
    impl_->stallGate = Gate();
}

// Routes are the URL's word, such as "dir", and also "data", "batchentry" (one per file in a
// batch) and "v1 filemetadata". Requests refused by the checks in rest(), or answered by a script,
// are not counted.
unsigned StorageServices::RequestCount(const std::string& route) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->requestCounts.find(route);
    return it == impl_->requestCounts.end() ? 0 : it->second;
}

// Edits the hash in place: no version rises and no change is recorded, so a client that follows
// the change list does not learn of it. An unknown path is ignored.
void StorageServices::SetHash(const std::string& path, const std::string& hash, uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->dataset(dataset);
    auto it = ds.entries.find(path);
    if (it != ds.entries.end())
        it->second.clientGeneratedHash = hash;
}

void StorageServices::SetV1RevisionSizes(bool on)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->v1RevisionSizes = on;
}

void StorageServices::SetRevisionChecks(bool on)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->revisionChecks = on;
}

// Creates the file, with any folders missing above it, or gives an existing one a new revision
// under its old compId. Returns that compId.
uint64_t StorageServices::PutFile(const std::string& path, const std::string& content, uint64_t mtime,
                                  uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->dataset(dataset);
    impl_->makeParents(ds, path);
    Impl::NewRevision n;
    n.device = 99;
    n.createDateNanoSecs = n.lastChangedNanoSecs = mtime;
    // mtime goes into both NanoSecs fields as it is and is divided for the seconds field:
    // 1700000000123456 gives 1700000000.
    n.lastChanged = mtime / 1000000;
    n.size = content.size();
    n.object = impl_->newObject(std::make_shared<const std::string>(content));
    return impl_->putRevision(ds, path, n).compId;
}

void StorageServices::AddDataset(uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A dataset that already exists keeps its entries; making the root again would give it a new
    // compId and break the ids clients hold.
    if (impl_->datasets.count(dataset) == 0)
        impl_->makeDir(impl_->datasets[dataset], "", 0);
}

uint64_t StorageServices::MakeFolder(const std::string& path, uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->dataset(dataset);
    auto it = ds.entries.find(path);
    // Asking twice is harmless: the second call returns the existing id and records no change.
    if (it != ds.entries.end())
        return it->second.compId;
    impl_->makeParents(ds, path);
    Impl::Entry& e = impl_->makeDir(ds, path, 99);
    Impl::changed(ds, path, e);
    return e.compId;
}

bool StorageServices::Remove(const std::string& path, uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->dataset(dataset);
    // The root cannot be removed, since every listing and parent lookup in the dataset ends at it.
    if (path.empty() || !ds.entries.count(path))
        return false;
    impl_->removeSubtree(ds, path);
    return true;
}

bool StorageServices::Rename(const std::string& from, const std::string& to, uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->dataset(dataset);
    // An existing target is never overwritten, and the root can be neither source nor target.
    if (from.empty() || to.empty() || !ds.entries.count(from) || ds.entries.count(to))
        return false;
    impl_->makeParents(ds, to);
    std::string below = from + "/";
    // The entries are taken out completely before they are put back, so the walk over the map does
    // not meet the names it is adding.
    std::vector<std::pair<std::string, Impl::Entry>> moved;
    for (auto it = ds.entries.begin(); it != ds.entries.end();) {
        if (it->first == from || it->first.compare(0, below.size(), below) == 0) {
            Impl::changed(ds, it->first, it->second, true);
            // Only the leading part changes: moving "a" to "b" turns "a/x" into "b" + "/x". The
            // entry is copied whole, so compIds and revisions survive the move.
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
            it = ds.entries.erase(it);
        } else {
            ++it;
        }
    }
    // Map order put the folder ahead of its contents, so it is back in place before its children's
    // changes raise its version. Clients see a deletion of the old path and a change at the new
    // one.
    for (auto& m : moved) {
        m.second.version++;
        ds.entries[m.first] = m.second;
        Impl::changed(ds, m.first, m.second);
    }
    return true;
}

void StorageServices::SetOnCloud(const std::string& path, bool onCloud, uint64_t dataset)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Dataset& ds = impl_->dataset(dataset);
    // The path must exist; at() throws otherwise.
    Impl::Entry& e = ds.entries.at(path);
    if (!e.revisions.empty())
        e.revisions.back().noVQR = !onCloud;
    // The version and the change list move even when the entry has no revision to mark.
    e.version++;
    Impl::changed(ds, path, e);
}

std::map<std::string, std::string> StorageServices::Files(uint64_t dataset) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::map<std::string, std::string> files;
    for (const auto& e : impl_->datasets.at(dataset).entries) {
        if (e.second.dir || e.second.revisions.empty())
            continue;
        // A revision posted without its content (a virtual upload) reads empty.
        auto object = impl_->objects.find(e.second.revisions.back().object);
        files[e.first] = object != impl_->objects.end() && object->second.content ? *object->second.content
                                                                                  : std::string();
    }
    return files;
}

uint64_t StorageServices::DatasetVersion(uint64_t dataset) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->datasets.at(dataset).version;
}

// Returns 0 when the path is unknown or has no revision, as a folder has none.
uint64_t StorageServices::RevisionOf(const std::string& path, uint64_t dataset) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto& entries = impl_->datasets.at(dataset).entries;
    auto it = entries.find(path);
    return it == entries.end() || it->second.revisions.empty() ? 0 : it->second.revisions.back().revision;
}

// Replies queue up and are used once each, in order, by REST requests that passed the header and
// session checks. Version 1 metadata and object transfers do not take from this queue.
void StorageServices::ScriptNext(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scripted.push_back(reply);
}

void StorageServices::SetTunnelPuts(const std::string& urlPrefix)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->tunnelPutPrefix = urlPrefix;
}

// data() copies the mode and gate when a request comes in, so a change applies to later requests
// and not to one already waiting. The gate matters to HeldPut and SlowBody only.
void StorageServices::SetDataMode(DataMode mode, std::shared_ptr<Gate> gate)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->mode = mode;
    impl_->gate = std::move(gate);
}

uint64_t StorageServices::CompIdOf(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto& entries = impl_->datasets.at(kDatasetId).entries;
    auto it = entries.find(path);
    return it == entries.end() ? 0 : it->second.compId;
}

// Gives an empty string alike for a missing file, a file without revisions and an object never
// filled, so it cannot tell these apart.
std::string StorageServices::ContentOf(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto& entries = impl_->datasets.at(kDatasetId).entries;
    auto it = entries.find(path);
    if (it == entries.end() || it->second.revisions.empty())
        return std::string();
    auto object = impl_->objects.find(it->second.revisions.back().object);
    return object != impl_->objects.end() && object->second.content ? *object->second.content : std::string();
}

// Filled by a url post or by a metadata post with a tunnel URL; a metadata post that names an
// object on this server leaves it empty.
std::string StorageServices::AccessUrlOf(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto& entries = impl_->datasets.at(kDatasetId).entries;
    auto it = entries.find(path);
    return it == entries.end() || it->second.revisions.empty() ? std::string() : it->second.revisions.back().accessUrl;
}

bool StorageServices::ArchivedOf(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto& entries = impl_->datasets.at(kDatasetId).entries;
    auto it = entries.find(path);
    return it != entries.end() && !it->second.revisions.empty() && it->second.revisions.back().archived;
}

// Body: {"folders":[{"folderCompId","folderPath","files":[{...}]}]}. Each file
// is recorded as a new single revision like a metadata post, or refused in
// its own result; the answer mirrors the folders and files in order.
Reply StorageServices::Impl::batchFileMetadata(Dataset& ds, const Request& r)
{
    // With exceptions off, text that is not JSON gives a discarded value, which fails is_object()
    // and leads to the 400.
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body["folders"].is_array())
        return text(400, "bad body");
    uint64_t received = 0, failed = 0;
    Json folders = Json::array();
    size_t sent = 0;
    for (const Json& folder : body["folders"])
        sent += folder.is_object() && folder["files"].is_array() ? folder["files"].size() : 0;
    // Recorded before the folders are examined, so a batch that is then refused with a 400 shows
    // up in BatchPosts() as well.
    batchPosts.emplace_back(sent, body["folders"].size());
    for (const Json& folder : body["folders"]) {
        if (!folder.is_object() || !folder["folderCompId"].is_number_unsigned() || !folder["folderPath"].is_string() ||
            !folder["files"].is_array())
            return text(400, "bad folder");
        const std::string folderPath = folder["folderPath"].get<std::string>();
        auto parent = ds.entries.find(folderPath);
        // Path and compId must name the same folder. A mismatch does not end the batch: each file
        // of that folder is refused on its own below.
        bool folderOk = parent != ds.entries.end() && parent->second.dir &&
                        parent->second.compId == folder["folderCompId"].get<uint64_t>();
        Json files = Json::array();
        for (const Json& f : folder["files"]) {
            received++;
            if (!f.is_object() || !f["name"].is_string() || !f["size"].is_number_unsigned() ||
                !f["updateDevice"].is_number_unsigned() || !f["lastChanged"].is_number_unsigned() ||
                !f["lastChangedNanoSecs"].is_number_unsigned() || !f["createDateNanoSecs"].is_number_unsigned() ||
                !f["uploadRevision"].is_number_unsigned())
                return text(400, "bad file");
            const std::string name = f["name"].get<std::string>();
            // Stored paths have no leading slash, so a file "x" in the root is "x" and not "/x".
            const std::string path = folderPath.empty() ? name : folderPath + "/" + name;
            // Marks one file as failed, with a text such as "ERRCODE(5352): no such folder", and
            // lets the batch go on.
            auto refuse = [&](int code, const char* why) {
                failed++;
                char msg[80];
                snprintf(msg, sizeof(msg), "ERRCODE(%04d): %s", code, why);
                files.push_back(Json{{"name", name}, {"success", false}, {"errorMsg", msg}});
            };
            auto existing = ds.entries.find(path);
            bool exists = existing != ds.entries.end();
            // Each file can meet a fault of its own under the route "batchentry", apart from the
            // fault for the whole request that rest() has already taken.
            if (std::optional<StorageFault> entryFault = takeFault("batchentry", r.method, path)) {
                // A fault without a code leaves the file out of the answer: it is counted as
                // received but neither stored nor counted as failed.
                if (entryFault->errcode == 0)
                    continue;
                refuse(entryFault->errcode, "injected");
                continue;
            }
            if (!folderOk) {
                refuse(kErrNoSuchPath, "no such folder");
                continue;
            }
            // A new name needs no compId, while replacing a file takes its exact one. Comparing as
            // Json makes a compId of another type unequal instead of throwing.
            if (exists &&
                (existing->second.dir || !f.contains("compId") || f["compId"] != Json(existing->second.compId))) {
                refuse(kErrRevisionConflict, "upload revision conflict");
                continue;
            }
            uint64_t object = 0;
            if (f.contains("accessUrl")) {
                std::string url = f["accessUrl"].is_string() ? f["accessUrl"].get<std::string>() : "";
                size_t at = url.rfind("/vqr/obj/");
                // 9 is the length of "/vqr/obj/", so a URL ending in /vqr/obj/12 gives 12. A URL
                // without that part gives 0, which is no object's id and is refused next.
                object = at == std::string::npos ? 0 : strtoull(url.c_str() + at + 9, nullptr, 10);
                if (!objects.count(object)) {
                    refuse(kErrBadComponent, "unknown accessUrl");
                    continue;
                }
            }
            Entry& e = putPostedRevision(ds, path, f, "contentHash", object);
            Json answer = metadataJson(path, e);
            // A batch result differs from a plain metadata answer: it has no originDevice and no
            // downloadUrl, and gains "success".
            answer.erase("originDevice");
            answer["success"] = true;
            for (Json& v : answer["revisionList"])
                v.erase("downloadUrl");
            files.push_back(answer);
        }
        folders.push_back(Json{{"folderCompId", folder["folderCompId"]}, {"files", files}});
    }
    return json(Json{{"entriesReceived", received}, {"entriesFailed", failed}, {"folders", folders}});
}

// "?compId=&revision=" names the revision; the body {} marks it archived,
// {"accessUrl": url} records where its content was put. A revision that is
// no longer the file's is obsolete (5367).
Reply StorageServices::Impl::revisionUrl(Dataset& ds, const std::string& path, const Request& r)
{
    auto entry = ds.entries.find(path);
    if (entry == ds.entries.end() || entry->second.dir || u64Param(r, "compId") != entry->second.compId)
        return errcode(kErrNoSuchPath);
    Json body = Json::parse(r.body, nullptr, false);
    // The body is either {} or exactly one string accessUrl; a different single key fails the
    // string test, and two or more keys fail the size test.
    if (!body.is_object() || (body.size() == 1 && !body["accessUrl"].is_string()) || body.size() > 1)
        return text(400, "bad body");
    for (Revision& rev : entry->second.revisions) {
        if (rev.revision != u64Param(r, "revision"))
            continue;
        if (body.empty()) {
            // Neither this nor recording a URL raises a version or adds a change, so the content
            // observer is not called for it.
            rev.archived = true;
        } else {
            // The content put at that URL becomes the revision's.
            rev.accessUrl = body["accessUrl"].get<std::string>();
            size_t at = rev.accessUrl.rfind("/vqr/obj/");
            uint64_t object = at == std::string::npos ? 0 : strtoull(rev.accessUrl.c_str() + at + 9, nullptr, 10);
            // Only a revision that has no content yet takes over the object; one that has content
            // keeps it and just records the URL.
            if (rev.object == 0 && objects.count(object))
                rev.object = object;
        }
        return json(Json::object());
    }
    return errcode(kErrObsoleteRevision);
}

// The changes after "changeSince", at most "max" of them; deleted
// components only with "includeDeleted=true". "nextVersion" is there only
// when more changes follow, and asking from it gives the next page.
Reply StorageServices::Impl::datasetChanges(const Dataset& ds, const Request& r) const
{
    uint64_t since = u64Param(r, "changeSince");
    uint64_t max = u64Param(r, "max");
    bool withDeleted = param(r, "includeDeleted") == "true";
    Json list = Json::array();
    Json answer{{"currentVersion", ds.version}};
    for (const Change& c : ds.changes) {
        // Skipped deletions do not count towards max and do not by themselves cause a nextVersion.
        if (c.version <= since || (c.deleted && !withDeleted))
            continue;
        if (list.size() == max) {
            // since is by now the version of the last change listed. With changes 5, 6 and 7,
            // changeSince 4 and max 2, the page holds 5 and 6 and nextVersion is 6; asking from 6
            // gives 7.
            answer["nextVersion"] = since;
            break;
        }
        list.push_back(
            Json{{"name", c.path}, {"compId", c.compId}, {"type", c.dir ? "dir" : "file"}, {"isDeleted", c.deleted}});
        since = c.version;
    }
    answer["changeList"] = list;
    return json(answer);
}

unsigned StorageServices::PutCount(const std::string& content) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Looks up by the same std::hash of the body that data() counts under, so the content given
    // must equal the uploaded body byte for byte.
    auto it = impl_->putCounts.find(std::hash<std::string>{}(content));
    return it == impl_->putCounts.end() ? 0 : it->second;
}

std::vector<std::pair<size_t, size_t>> StorageServices::BatchPosts() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->batchPosts;
}

StorageSession StorageServices::session() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return session_;
}

void StorageServices::SetSession(const StorageSession& session)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    session_ = session;
}

void StorageServices::OnContentChanged(std::function<void(uint64_t)> observer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    contentChanged_ = std::move(observer);
}

void StorageServices::SetSessionCheck(SessionCheck check)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    check_ = std::move(check);
}

bool StorageServices::sessionAccepted(const Request& r) const
{
    // The check asks the identity directory, which calls in here under its
    // own lock (a dataset it adds): it runs outside this lock.
    SessionCheck check;
    // Both are copied under the lock, so SetSession() or SetSessionCheck() may run meanwhile
    // without disturbing this request.
    StorageSession session;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        check = check_;
        session = session_;
    }
    // An installed check decides alone, and the stored session is then not consulted.
    if (check) {
        return check(r.header("X-vq-userId"), r.header("X-vq-sessionHandle"), r.header("X-vq-serviceTicket"));
    }
    // The ids are compared as decimal text and the ticket in base64, so a header with leading
    // zeros or spaces does not match.
    return r.header("X-vq-userId") == std::to_string(session.userId) &&
           r.header("X-vq-sessionHandle") == std::to_string(session.sessionHandle) &&
           r.header("X-vq-serviceTicket") == base64(session.serviceTicket);
}

Reply StorageServices::uncategorisedChanges(const Request& r)
{
    // "/vcs/datasetchanges/{datasetId}": the session is checked as for the
    // REST interface, the form headers are not (the engine relays a client's
    // request as it came).
    if (!sessionAccepted(r))
        return text(401, "session not accepted");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Reply scripted;
    // Taken after the session check, so a refused request does not use up a scripted reply. Armed
    // faults and request counts do not apply on this path.
    if (impl_->takeScripted(scripted))
        return scripted;
    uint64_t datasetId = strtoull(r.path.c_str() + strlen("/vcs/datasetchanges/"), nullptr, 10);
    auto dsIt = impl_->datasets.find(datasetId);
    if (dsIt == impl_->datasets.end())
        return text(404, "no such dataset");
    return impl_->datasetChanges(dsIt->second, r);
}

namespace {

// Names are text to the storage: one that is not UTF-8 could never be listed
// back (a change list naming it would not be JSON), so it is refused.
bool IsUtf8Name(const std::string& name)
{
    // dump() throws on a string that is not valid UTF-8, so serialising the name is the test and
    // its output is thrown away.
    try {
        (void)nlohmann::json(name).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace

Reply StorageServices::rest(const Request& r)
{
    // "/vcs/{category}/{word}/{datasetId}[/{path}]"
    std::vector<std::string> parts;
    // 5 skips "/vcs/". "/vcs/dd/filemetadata/7/Photos/a" splits into "dd", "filemetadata" and "7",
    // with "Photos/a" left as the path. Parts missing from a short URL become empty strings, so
    // parts has three elements in every case.
    size_t start = 5;
    for (int i = 0; i < 3; i++) {
        size_t slash = r.path.find('/', start);
        parts.push_back(r.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        start = slash == std::string::npos ? r.path.size() : slash + 1;
    }
    const std::string& word = parts[1];
    uint64_t datasetId = strtoull(parts[2].c_str(), nullptr, 10);
    // Whatever follows the dataset id, slashes included. Without anything there the path is "",
    // the root folder.
    std::string path = r.path.substr(std::min(start, r.path.size()));

    // Has to come before the version check, as this form is recognised by the missing header. Its
    // URL has no category, which is why the word stands in parts[0].
    if (r.method == "GET" && parts[0] == "filemetadata" && r.header("X-vq-version").empty())
        return v1Metadata(r);
    if (r.header("X-vq-version") != "3")
        return text(400, "X-vq-version 3 required");
    if (parts[0] != "notes" && r.header("Content-Type") != "application/json")
        return text(400, "Content-Type application/json required");
    if (!sessionAccepted(r))
        return text(401, "session not accepted");
    if (!IsUtf8Name(path))
        return text(400, "name is not UTF-8");

    std::optional<StorageFault> fault;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        Reply scripted;
        // A scripted reply comes first and leaves faults and request counts as they were.
        if (impl_->takeScripted(scripted))
            return scripted;
        fault = impl_->takeFault(word, r.method, path);
    }
    // A status, a code or a whole reply answers instead of the request, which then changes
    // nothing. A fault with none of these lets the request run and shapes its answer further down.
    if (fault && fault->status != 0)
        return text(fault->status, "<Error>InjectedFault</Error>");
    if (fault && fault->errcode != 0)
        return errcode(fault->errcode);
    if (fault && fault->reply)
        return *fault->reply;
    // Takes the mutex itself, so it must not be called while this thread holds it.
    auto version = [&]() -> std::optional<uint64_t> {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto ds = impl_->datasets.find(datasetId);
        return ds == impl_->datasets.end() ? std::nullopt : std::optional<uint64_t>(ds->second.version);
    };
    const std::optional<uint64_t> before = version();
    Reply reply = restAnswer(r, parts[0], word, datasetId, path);
    std::function<void(uint64_t)> observer;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        observer = contentChanged_;
    }
    // Comparing the version before and after catches a change by whichever operation ran. For an
    // unknown dataset before is empty and nobody is told.
    if (observer && before && version() != before) {
        // Called with the mutex free, so the observer can use this object's public methods without
        // a deadlock.
        observer(datasetId);
    }
    if (fault) {
        impl_->shape(reply, *fault);
        // The page is already built with the old folder version; raising it only now makes the
        // next page show a different one, as if the folder had changed between the two.
        if (fault->bumpVersion && word == "dir" && r.method == "GET") {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            auto ds = impl_->datasets.find(datasetId);
            if (ds != impl_->datasets.end() && ds->second.entries.count(path)) {
                Impl::Entry& folder = ds->second.entries[path];
                folder.version++;
                Impl::changed(ds->second, path, folder);
            }
        }
    }
    return reply;
}

Reply StorageServices::v1Metadata(const Request& r)
{
    // "/vcs/filemetadata/{datasetId}/{path}?compId="
    const std::string prefix = "/vcs/filemetadata/";
    // The first slash after the dataset id; later ones belong to the path.
    const size_t slash = r.path.find('/', prefix.size());
    if (slash == std::string::npos)
        return text(400, "path?");
    const uint64_t datasetId = strtoull(r.path.substr(prefix.size(), slash - prefix.size()).c_str(), nullptr, 10);
    const std::string path = r.path.substr(slash + 1);
    if (!sessionAccepted(r))
        return text(401, "session not accepted");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requestCounts["v1 filemetadata"]++;
    auto ds = impl_->datasets.find(datasetId);
    if (ds == impl_->datasets.end())
        return text(404, "no such dataset");
    auto entry = ds->second.entries.find(path);
    if (entry == ds->second.entries.end() || entry->second.dir || u64Param(r, "compId") != entry->second.compId)
        return errcode(kErrNoSuchPath);
    Json answer = impl_->metadataJson(path, entry->second);
    // With the sizes switched off the key is missing altogether, rather than present as 0.
    if (!impl_->v1RevisionSizes) {
        for (Json& revision : answer["revisionList"])
            revision.erase("size");
    }
    return json(answer);
}

Reply StorageServices::restAnswer(const Request& r, const std::string& category, const std::string& word,
                                  uint64_t datasetId, const std::string& path)
{
    // Held for the whole answer, since the iterators into entries and the Impl helpers below
    // depend on it.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto dsIt = impl_->datasets.find(datasetId);
    if (dsIt == impl_->datasets.end())
        return text(404, "no such dataset");
    Impl::Dataset& ds = dsIt->second;
    auto entry = ds.entries.find(path);
    bool exists = entry != ds.entries.end();

    if (word == "getdatasetinfo" && r.method == "POST")
        return json(Json{{"currentVersion", ds.version}});
    if (word == "getcompid" && r.method == "POST")
        return exists ? json(Json{{"compId", entry->second.compId}}) : errcode(kErrNoSuchPath);

    if (word == "dir" && r.method == "GET") {
        if (!exists || !entry->second.dir)
            return errcode(kErrNoSuchPath);
        if (u64Param(r, "compId") != entry->second.compId)
            return errcode(kErrStaleFolder);
        // The entries below the folder lie together in path order: read
        // only those, not the whole dataset, for each page.
        const std::string prefix = path.empty() ? std::string() : path + "/";
        std::vector<Json> all;
        // For "Photos" the walk starts at "Photos/" and stops at the first path without that
        // prefix. "Photos/2020/x" is passed over, as its parent is "Photos/2020". The root needs
        // the empty() test, or it would list itself, being its own parent.
        for (auto e = ds.entries.lower_bound(prefix);
             e != ds.entries.end() && e->first.compare(0, prefix.size(), prefix) == 0; ++e)
            if (!e->first.empty() && parentOf(e->first) == path)
                all.push_back(impl_->listingElement(e->first, e->second));
        // The index counts from 1, and a missing or 0 index is taken as 1. With 5 entries, index 3
        // and max 2 the loop runs over i = 2 and 3, the third and fourth. Without max the list is
        // empty.
        uint64_t index = std::max<uint64_t>(u64Param(r, "index"), 1);
        uint64_t max = u64Param(r, "max");
        Json list = Json::array();
        for (uint64_t i = index - 1; i < all.size() && i < index - 1 + max; i++)
            list.push_back(all[i]);
        // numOfFiles is the count of all direct children, not of this page, so a client can tell
        // when it has them all.
        return json(Json{
            {"numOfFiles", (uint64_t)all.size()}, {"currentDirVersion", entry->second.version}, {"fileList", list}});
    }
    if (word == "dir" && r.method == "POST") {
        auto parent = ds.entries.find(parentOf(path));
        if (parent == ds.entries.end() || u64Param(r, "parentCompId") != parent->second.compId)
            return errcode(kErrNoSuchPath);
        Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body["lastChanged"].is_number_unsigned() ||
            !body["createDate"].is_number_unsigned() || !body["updateDevice"].is_number_unsigned())
            return text(400, "bad body");
        // Posting a folder that is already there returns its existing compId instead of failing,
        // though the post is still recorded as a change.
        Impl::Entry& e = exists ? entry->second : impl_->makeDir(ds, path, body["updateDevice"].get<uint64_t>());
        Impl::changed(ds, path, e);
        return json(Json{{"compId", e.compId},
                         {"name", leafOf(path)},
                         {"originDevice", e.originDevice},
                         {"lastChanged", body["lastChanged"].get<uint64_t>()}});
    }
    if ((word == "dir" || word == "file") && r.method == "DELETE") {
        // The word has to match the entry's kind, so a folder cannot be deleted as a file or the
        // other way round, and the root not at all.
        if (!exists || entry->second.dir != (word == "dir") || path.empty())
            return errcode(kErrNoSuchPath);
        if (u64Param(r, "compId") != entry->second.compId)
            return errcode(kErrBadComponent);
        if (word == "file" && r.params.count("revision")) {
            auto& revs = entry->second.revisions;
            uint64_t wanted = u64Param(r, "revision");
            auto it = std::find_if(revs.begin(), revs.end(), [&](const auto& v) { return v.revision == wanted; });
            if (it == revs.end())
                return errcode(kErrNoSuchPath);
            revs.erase(it);
            // While other revisions remain the file stays. Deleting the last one falls through to
            // the code below, which removes the entry itself.
            if (!revs.empty()) {
                Impl::changed(ds, path, entry->second);
                return json(Json::object());
            }
        }
        std::string below = path + "/";
        bool hasChildren = false;
        for (const auto& e : ds.entries)
            hasChildren |= e.first.compare(0, below.size(), below) == 0;
        // Only the exact text "true" allows a folder with contents to go.
        if (hasChildren && param(r, "isRecursive") != "true")
            return errcode(kErrNotEmpty);
        impl_->removeSubtree(ds, path);
        return json(Json::object());
    }
    if (word == "accessinfo" && r.method == "GET") {
        // Each request gets a URL of its own: the prefix followed by up1, up2 and so on. No object
        // is reserved, since the content will not come to this server.
        if (param(r, "method") == "PUT" && !impl_->tunnelPutPrefix.empty())
            return json(Impl::tunnelAccessInfo(impl_->tunnelPutPrefix + "up" + std::to_string(impl_->nextTunnelName++)));
        // Works for a path that does not exist yet, because the upload comes before the metadata
        // post. The reserved object has no content until the PUT, and GETs of it answer 404 until
        // then.
        if (param(r, "method") == "PUT")
            return json(impl_->accessInfo(server_.baseUrl(), impl_->newObject(nullptr)));
        if (param(r, "method") != "GET")
            return text(400, "method?");
        if (!exists || entry->second.dir)
            return errcode(kErrNoSuchFile);
        if (u64Param(r, "compId") != entry->second.compId)
            return errcode(kErrOtherComponent);
        // A revision whose content sits behind the tunnel has no object here, so its recorded URL
        // is given back as posted.
        for (const auto& rev : entry->second.revisions)
            if (rev.revision == u64Param(r, "revision"))
                return json(rev.object == 0 && isTunnelUrl(rev.accessUrl)
                                ? Impl::tunnelAccessInfo(rev.accessUrl)
                                : impl_->accessInfo(server_.baseUrl(), rev.object));
        return errcode(kErrRevisionGone);
    }
    if (word == "filemetadata" && r.method == "GET") {
        if (!exists || entry->second.dir || u64Param(r, "compId") != entry->second.compId)
            return errcode(kErrNoSuchPath);
        return json(impl_->metadataJson(path, entry->second));
    }
    if (word == "filemetadata" && r.method == "POST") {
        auto parent = ds.entries.find(parentOf(path));
        // The client names the folder by id as well, which catches a folder that was replaced
        // under the same path.
        if (parent == ds.entries.end() || u64Param(r, "folderCompId") != parent->second.compId)
            return errcode(kErrNoSuchPath);
        // Overwriting needs the file's compId; a post without one is accepted only for a new name.
        if (exists && (entry->second.dir || !r.params.count("compId") || u64Param(r, "compId") != entry->second.compId))
            return errcode(kErrBadComponent);
        Json body = Json::parse(r.body, nullptr, false);
        if (param(r, "uploadRevision") == "1" && body.is_object() && !body.contains("lastChangedNanoSecs")) {
            // The remote-file form: times in seconds only, the content at accessUrl.
            if (!body["lastChanged"].is_number_unsigned() || !body["createDate"].is_number_unsigned() ||
                !body["accessUrl"].is_string())
                return text(400, "bad body");
            // Filling in these fields lets the remote-file form pass through the same checks and
            // the same storing code as the ordinary one; size and updateDevice still have to be in
            // the body.
            body["lastChangedNanoSecs"] = body["lastChanged"].get<uint64_t>() * 1000000000ULL;
            body["createDateNanoSecs"] = body["createDate"].get<uint64_t>() * 1000000000ULL;
            body["clientGeneratedHash"] = "";
        }
        // body is not const, so operator[] adds a null for a missing key and the type test fails
        // instead of throwing. is_object() must come first, as a discarded value has no
        // operator[].
        if (!body.is_object() || !body["lastChangedNanoSecs"].is_number_unsigned() ||
            !body["createDateNanoSecs"].is_number_unsigned() || !body["size"].is_number_unsigned() ||
            !body["updateDevice"].is_number_unsigned() || !body["lastChanged"].is_number_unsigned() ||
            !body["clientGeneratedHash"].is_string())
            return text(400, "bad body");
        uint64_t object = 0;
        std::string tunnelUrl; // content put on a device through the tunnel
        if (body.contains("accessUrl")) {
            std::string url = body["accessUrl"].is_string() ? body["accessUrl"].get<std::string>() : "";
            size_t at = url.rfind("/vqr/obj/");
            object = at == std::string::npos ? 0 : strtoull(url.c_str() + at + 9, nullptr, 10);
            // A tunnel URL is accepted as it is, since its content lies elsewhere; other URLs have
            // to name an object that exists here.
            if (isTunnelUrl(url))
                tunnelUrl = url;
            else if (!impl_->objects.count(object))
                return text(400, "unknown accessUrl");
        }
        const bool numbered = category == "dd";
        const uint64_t uploadRevision = u64Param(r, "uploadRevision");
        // With a latest revision of 6, an uploadRevision of 6 is refused and 7 passes. This comes
        // before the numbered test, so with the checks on a stale number gets the code and not the
        // 409.
        if (impl_->revisionChecks && exists && !entry->second.revisions.empty() &&
            uploadRevision <= entry->second.revisions.back().revision)
            return errcode(kErrRevisionConflict);
        // The "dd" category demands the exact next number: 7 after 6, or 1 for a file that is new
        // or has no revision.
        if (numbered && uploadRevision != (exists && !entry->second.revisions.empty() ? entry->second.revisions.back().revision + 1 : 1))
            return text(409, "stale upload revision");
        Impl::Entry& e = impl_->putPostedRevision(ds, path, body, "clientGeneratedHash", object);
        if (!tunnelUrl.empty()) {
            // Done after storing, because putRevision() builds a fresh Revision that knows nothing
            // of the tunnel.
            e.revisions.back().accessUrl = tunnelUrl;
            e.revisions.back().noVQR = true;
        }
        // Storing took a number from nextRevision; an existing file gets the posted number
        // instead, so the next upload is again expected at one more. A new file keeps the number
        // it was given.
        if (numbered && exists)
            e.revisions.back().revision = uploadRevision;
        Json answer = impl_->metadataJson(path, e);
        return json(answer);
    }
    if (word == "batchfilemetadata" && r.method == "POST")
        return impl_->batchFileMetadata(ds, r);
    if (word == "url" && r.method == "POST")
        return impl_->revisionUrl(ds, path, r);
    if (word == "datasetchanges" && r.method == "GET")
        return impl_->datasetChanges(ds, r);
    return text(404, "no such storage operation");
}

Reply StorageServices::data(const Request& r)
{
    uint64_t id = strtoull(r.path.c_str() + strlen("/vqr/obj/"), nullptr, 10);
    std::shared_ptr<const std::string> content;
    DataMode mode;
    std::shared_ptr<Gate> gate;
    std::optional<StorageFault> fault;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The path passed is empty, so a fault that names a path does not match a transfer; only
        // route "data" and the method select here.
        fault = impl_->takeFault("data", r.method, std::string());
        if (fault && fault->status != 0)
            return text(fault->status, "<Error>InjectedFault</Error>");
        // A scripted answer stands in for the data path's too (an error page).
        if (fault && fault->reply)
            return *fault->reply;
        auto it = impl_->objects.find(id);
        if (it == impl_->objects.end())
            return text(404, "no such object");
        // The access info's headers are the transfer's only authority.
        if (r.header("x-vqr-token") != it->second.token || r.header("x-vqr-location") != "loopback")
            return text(403, "<Error>AccessDenied</Error>");
        mode = impl_->mode;
        gate = impl_->gate;
        if (mode == DataMode::Forbidden)
            return text(403, "<Error>AccessDenied</Error>");
        if (mode == DataMode::Unavailable)
            return text(503, "<Error>SlowDown</Error>");
        // Counted once the token and mode checks are passed, so refused uploads do not count,
        // while those cut off or held below do.
        if (r.method == "PUT")
            impl_->putCounts[std::hash<std::string>{}(r.body)]++;
        if (r.method == "PUT" && fault && fault->cutAfter != SIZE_MAX) {
            // Half a transfer: part of the content kept, the answer cut off.
            it->second.content =
                std::make_shared<const std::string>(r.body.substr(0, std::min(fault->cutAfter, r.body.size())));
            Reply cut = text(200, "stored");
            // The upload was partly stored, but the client gets none of the answer's body.
            cut.cutAfter = 0;
            return cut;
        }
        if (r.method == "PUT" && mode != DataMode::HeldPut) {
            it->second.content = std::make_shared<const std::string>(r.body);
            return text(200, "");
        }
        // Sharing the pointer keeps this body alive after the lock is gone, even if a PUT replaces
        // the object's content meanwhile.
        content = it->second.content;
    }
    if (r.method == "PUT") {
        // Only a HeldPut upload gets here. It waits without the mutex, or all other requests would
        // hang along with it; the content is stored after the wait, so until then readers see the
        // old one.
        if (gate)
            gate->wait();
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Looked up again, since the earlier iterator was obtained under a lock that has been
        // released in the meantime.
        auto it = impl_->objects.find(id);
        if (it == impl_->objects.end())
            return text(404, "no such object");
        it->second.content = std::make_shared<const std::string>(r.body);
        return text(200, "");
    }
    // The object was reserved by an accessinfo request, but its upload has not been stored.
    if (!content)
        return text(404, "<Error>NoSuchKey</Error>");

    Reply reply;
    reply.contentType = "application/octet-stream";
    // A Range header is served by the HTTP server library itself (the
    // requested slice of this body), under the status a range answer has.
    reply.body = *content;
    if (!r.header("Range").empty())
        reply.status = 206;
    // The content stays whole and only its sending stops early: an 11 byte body ends after 5.
    if (mode == DataMode::ShortBody)
        reply.cutAfter = reply.body.size() / 2;
    if (mode == DataMode::SlowBody) {
        reply.pieceSize = 1024;
        // The first piece goes at once, so the transfer is seen to have begun.
        reply.beforePiece = [gate](size_t index) {
            if (gate && index > 0)
                gate->wait();
        };
    }
    // Runs with the mutex free, as shape() locks it for a stall. Coming last, its cutAfter
    // replaces the one set for ShortBody.
    if (fault)
        impl_->shape(reply, *fault);
    return reply;
}

} // namespace familysvc
