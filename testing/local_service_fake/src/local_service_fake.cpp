/*
 * Answers HTTP requests from tables kept in memory. The handler set in start() first lets a
 * message stream wait, then calls answer(), which takes mutex_, checks the credential and tries
 * scripts, served files and built-in routes in that order. Remote-file paths go on to remoteAnswer
 * and its transfers to transferAnswer; both rely on the lock answer() holds and must not take it
 * again. Tests fill the same tables through public methods that lock for themselves. A restart
 * changes server and credential but keeps the tables.
 */
#include "local_service_fake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>

namespace localsvc {

namespace {

bool writePrivateFile(const std::string& path, const std::string& text)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symlink. The mode counts
    // only when the file is created; an existing one is emptied and keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, so a cut-off port or credential is not reported as written.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string freshCredential()
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    // 32 hex digits of 4 bits each, 128 bits in all.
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

// The text as the inside of a JSON string.
std::string jsonText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // A quote or backslash gets a backslash before it: a"b becomes a\"b, so the text cannot
        // end the JSON string early.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

} // namespace

LocalServiceFake::LocalServiceFake()
{
    ::chmod(documents_.path().c_str(), 0700);
    ::mkdir((documents_.path() + "/cc").c_str(), 0700);
    // Needs the "cc" folder made above, as both files are written into it.
    start();
}

LocalServiceFake::~LocalServiceFake()
{
    // Lets go of handlers waiting in enterMessageStream, which could not finish otherwise.
    HoldMessageStreams(false);
    // The handlers use this object, so the server stops while the members still live. streamHold_
    // is declared after server_ and would be destroyed before it.
    if (server_) {
        server_->Stop();
    }
}

bool LocalServiceFake::start()
{
    // Stops the old server without holding mutex_, because a request on its way into answer()
    // needs that lock to finish.
    if (server_) {
        server_->Stop();
    }
    familysvc::FamilyServices::Options options;
    options.tls = false;
    auto server = std::make_unique<familysvc::FamilyServices>(options);
    // The prefix "/" matches every path, so routing is left to answer().
    for (const char* method : {"GET", "PUT", "POST", "DELETE", "HEAD"}) {
        server->HandlePrefix(method, "/", [this](const familysvc::Request& request) {
            // Waits before answer() takes mutex_; a held stream therefore does not block other
            // requests.
            enterMessageStream(request);
            familysvc::Reply reply = answer(request);
            reply.headers.emplace_back("Connection", "close");
            return reply;
        });
    }
    // On failure the stopped old server and the old credential stay in place, and the files are
    // not touched.
    if (!server->Start()) {
        return false;
    }
    const std::string credential = freshCredential();
    {
        // Both change under one lock, so answer() sees the old pair or the new pair, never a mix.
        std::lock_guard<std::mutex> lock(mutex_);
        credential_ = credential;
        server_ = std::move(server);
    }
    const std::string folder = documents_.path() + "/cc/";
    // Written last, when the server already listens and knows the credential. If the port file
    // fails, the credential file is not written.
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
    // Scripts are only added, never replaced; answer() lets the later of two equal prefixes win.
    scripts_.push_back(Scripted{method, prefix, std::move(reply)});
}

void LocalServiceFake::ScriptMediaTransfer(long long requestId, std::vector<TransferStep> steps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty list must not be stored: transferAnswer takes the last index as size() - 1, which
    // would wrap around.
    if (steps.empty()) {
        mediaSteps_.erase(requestId);
    } else {
        mediaSteps_[requestId] = std::move(steps);
    }
}

std::vector<familysvc::Request> LocalServiceFake::requests() const
{
    return server_->requests();
}

bool LocalServiceFake::waitForRequests(size_t n, int limitMs) const
{
    return server_->waitForRequests(n, limitMs);
}

void LocalServiceFake::ServeFile(const std::string& path, std::string bytes, size_t pieceSize,
                                 std::function<void(size_t)> beforePiece)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are shared with each reply instead of copied, and a reply still being sent keeps
    // them alive when the path is served anew.
    servedFiles_[path] = Served{std::make_shared<const std::string>(std::move(bytes)), pieceSize,
                                std::move(beforePiece)};
}

void LocalServiceFake::PutCloudFile(const std::string& path, std::string content)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cloudFiles_[path] = std::move(content);
}

std::optional<std::string> LocalServiceFake::cloudFile(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto file = cloudFiles_.find(path);
    return file == cloudFiles_.end() ? std::nullopt : std::optional<std::string>(file->second);
}

familysvc::Reply LocalServiceFake::answer(const familysvc::Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Comes before the scripts, so a scripted route also needs the current credential.
    if (request.header("x-zaz-local") != credential_) {
        return plain(401, "");
    }
    const Scripted* best = nullptr;
    for (const Scripted& script : scripts_) {
        // The longest prefix wins in whatever order they were added: "/rf/dir" beats "/rf/". With
        // equal lengths >= picks the newer one, so a test can override an earlier script. The
        // target includes the query, unlike the path used for served files.
        if (script.method == request.method && request.target.starts_with(script.prefix) &&
            (best == nullptr || script.prefix.size() >= best->prefix.size())) {
            best = &script;
        }
    }
    if (best != nullptr) {
        return best->reply;
    }
    if (auto served = servedFiles_.find(request.path); request.method == "GET" && served != servedFiles_.end()) {
        // The HTTP server library cuts a range out of the whole body and
        // states it in Content-Range; the status is the range answer's.
        familysvc::Reply reply;
        reply.contentType = "application/octet-stream";
        reply.sharedBody = served->second.bytes;
        reply.pieceSize = served->second.pieceSize;
        reply.beforePiece = served->second.beforePiece;
        if (!request.header("range").empty()) {
            reply.status = 206;
        }
        return reply;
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
        // Built from the first 8 characters of the credential, so the value changes with a
        // restart. The field is read directly because credential() would lock mutex_ a second
        // time.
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
    if (path.starts_with("/rf/") || path.starts_with("/media_rf/") || path.starts_with("/cloud/v2/files/")) {
        return remoteAnswer(request);
    }
    // None means that the path is not one of those routes, and the request falls through to the
    // 404.
    if (std::optional<familysvc::Reply> reply = deviceDataAnswer(request)) {
        return *reply;
    }
    return plain(404, "");
}

namespace {

// "<dataset id>/<rest>" after the route's prefix: the rest, or none when no
// dataset id leads it.
std::optional<std::string> afterDataset(const std::string& path, const std::string& prefix)
{
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string tail = path.substr(prefix.size());
    size_t digits = 0;
    while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // With the prefix "/rf/dir/", the path "/rf/dir/12/a/b" gives "a/b" and "/rf/dir/12" gives an
    // empty rest, which still counts as a match. "/rf/dir/x" has no leading digits and gives none.
    return digits < tail.size() && tail[digits] == '/' ? tail.substr(digits + 1) : std::string();
}

std::string lastName(const std::string& path)
{
    // Both separators count, since remote paths may be Windows ones: "C:\Users\report.pdf" gives
    // "report.pdf". A path ending in a separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tree's entry object with this name, or "".
std::string treeEntry(const std::string& tree, const std::string& name)
{
    // The opening brace ties the match to an entry's first field, so a display name is not found
    // by mistake. The closing quote keeps "Desk" from matching "Desktop".
    const std::string key = "{\"name\":\"" + name + "\"";
    const size_t start = tree.find(key);
    if (start == std::string::npos || name.empty()) {
        return "";
    }
    // Cuts at the first closing brace, so the tree's entries must stay flat, with no nested object
    // and no brace in a value.
    return tree.substr(start, tree.find('}', start) - start + 1);
}

} // namespace

familysvc::Reply LocalServiceFake::remoteAnswer(const familysvc::Request& request)
{
    const std::string& path = request.path;
    const std::string& method = request.method;
    const std::string tree = kRemoteTree;
    if (std::optional<std::string> rest = afterDataset(path, "/cloud/v2/files/")) {
        if (method == "PUT") {
            cloudFiles_[*rest] = request.body;
            return plain(200, "");
        }
        const auto file = cloudFiles_.find(*rest);
        if (method == "GET" && file != cloudFiles_.end()) {
            return plain(200, file->second, "application/octet-stream");
        }
        return plain(404, "");
    }
    // Tests the bare path and the slash apart, so that a longer word beginning with "async" is not
    // taken for a transfer.
    if (path == "/rf/async" || path.starts_with("/rf/async/")) {
        return transferAnswer("rf", request);
    }
    if (path == "/media_rf/async" || path.starts_with("/media_rf/async/")) {
        return transferAnswer("media_rf", request);
    }
    if (std::optional<std::string> rest = afterDataset(path, "/rf/dir/")) {
        if (method == "GET") {
            if (*rest == "Libraries") {
                return plain(200, R"({"fileList":[{"name":"Documents","displayName":"My Documents","type":"dir",)"
                                  R"("lastChanged":1700000000,"size":0}]})", "application/json");
            }
            if (*rest == "Computer") {
                return plain(200, R"({"fileList":[{"name":"C:","driveType":"fixed"},)"
                                  R"({"name":"D:","driveType":"removable"}]})", "application/json");
            }
            return plain(200, tree, "application/json");
        }
        if (method == "PUT") {
            // Only the last name is compared with the tree, so "Desktop" under any parent exists
            // already. Otherwise insert() records the folder and tells whether it was new: the
            // first PUT of a path gets 200, the second 409.
            const bool exists = !treeEntry(tree, lastName(*rest)).empty() || !folders_.insert("rf:" + *rest).second;
            return plain(exists ? 409 : 200, "");
        }
        // Other methods succeed without changing folders_, so a folder deleted here still answers
        // 409 when created again.
        return plain(200, "");
    }
    if (afterDataset(path, "/rf/file/")) {
        return plain(method == "POST" || method == "DELETE" ? 200 : 404, "");
    }
    if (std::optional<std::string> rest = afterDataset(path, "/rf/filemetadata/")) {
        if (method == "PUT") {
            return plain(200, "");
        }
        const std::string entry = treeEntry(tree, lastName(*rest));
        return entry.empty() ? plain(404, "") : plain(200, entry, "application/json");
    }
    if (std::optional<std::string> rest = afterDataset(path, "/rf/dirmetadata/")) {
        return plain(200, R"({"name":")" + lastName(*rest) + R"(","type":"dir","absPath":"C:\\Users\\Public",)"
                          R"("lastChanged":1700000000,"revisionList":[]})", "application/json");
    }
    if (std::optional<std::string> rest = afterDataset(path, "/rf/search/")) {
        if (*rest == "begin") {
            // Searches and the transfers of both areas draw on one counter. After a search that
            // got 1, the next upload is 2, which matters when its steps are scripted by id.
            return plain(200, R"({"searchQueueId":)" + std::to_string(nextRequestId_++) + "}", "application/json");
        }
        if (*rest == "get") {
            // Both names must stay in kRemoteTree: a missing one would leave an empty place in the
            // array and make the JSON invalid. numberReturned has to match the two entries.
            return plain(200, R"({"searchResults":[)" + treeEntry(tree, "report.pdf") + "," +
                                  treeEntry(tree, "pagefile.sys") + R"(],"searchInProgress":false,"numberReturned":2})",
                         "application/json");
        }
        if (*rest == "end") {
            return plain(200, "0");
        }
    }
    if (std::optional<std::string> rest = afterDataset(path, "/media_rf/filemetadata/")) {
        // Knows only folders created by a PUT to the media route below. The area in the key keeps
        // them apart from equal paths under "/rf/dir/".
        if (folders_.count("media_rf:" + *rest) == 0) {
            return plain(404, "");
        }
        return plain(200, R"({"name":")" + lastName(*rest) + R"(","type":"dir","lastChanged":1700000000,"size":0})",
                     "application/json");
    }
    if (std::optional<std::string> rest = afterDataset(path, "/media_rf/dir/")) {
        if (method == "PUT") {
            return plain(folders_.insert("media_rf:" + *rest).second ? 200 : 409, "");
        }
    }
    return plain(404, "");
}

familysvc::Reply LocalServiceFake::transferAnswer(const std::string& area, const familysvc::Request& request)
{
    static constexpr const char* kStates[] = {"wait", "active", "done"};
    const std::string base = "/" + area + "/async";
    if (request.method == "POST" && request.path == base) {
        const std::string id = std::to_string(nextRequestId_++);
        // The lookup creates the transfer with no polls yet. A body holding "error" anywhere marks
        // it to fail at its last state.
        transfers_[area + ":" + id].fails = request.body.find("error") != std::string::npos;
        return plain(200, id);
    }
    // The path with a bare trailing slash asks for the list, so it is handled before the lookup,
    // where the empty id would give 404. Keys sort as text, so id 10 is listed before id 2.
    if (request.method == "GET" && request.path == base + "/") {
        std::string list;
        for (const auto& [key, transfer] : transfers_) {
            if (key.starts_with(area + ":")) {
                list += (list.empty() ? "" : ",") + std::string(R"({"id":)") + key.substr(area.size() + 1) + "}";
            }
        }
        return plain(200, R"({"requestList":[)" + list + "]}", "application/json");
    }
    // Skips the base and its slash to get the id. The bare "/rf/async" is 9 characters long and
    // the offset would be 10, where substr throws; the limit makes it 9 and the id empty, which
    // ends in 404.
    auto found = transfers_.find(area + ":" + request.path.substr(std::min(request.path.size(), base.size() + 1)));
    if (found == transfers_.end()) {
        return plain(404, "");
    }
    if (request.method == "DELETE") {
        transfers_.erase(found);
        return plain(200, "0");
    }
    Transfer& transfer = found->second;
    if (area == "media_rf") {
        // The id part of a key was made by std::to_string, so stoll can always read it.
        auto scripted = mediaSteps_.find(std::stoll(found->first.substr(area.size() + 1)));
        if (scripted != mediaSteps_.end()) {
            const std::vector<TransferStep>& steps = scripted->second;
            // With three steps the polls read indexes 0, 1, 2 and then 2 again for as long as they
            // go on.
            const TransferStep& step = steps[std::min<size_t>(transfer.polls++, steps.size() - 1)];
            return plain(200,
                         R"({"status":")" + jsonText(step.status) + R"(","totalSize":)" +
                             std::to_string(step.totalSize) + R"(,"xferedSize":)" + std::to_string(step.xferedSize) + "}",
                         "application/json");
        }
    }
    // Polls give step 0, 1, 2 and then stay at 2: "wait" with 0 bytes, "active" with 50, "done"
    // with 100. A failing transfer passes through the first two states as well and answers "error"
    // in place of "done".
    const int step = std::min(transfer.polls++, 2);
    const char* state = step == 2 && transfer.fails ? "error" : kStates[step];
    return plain(200, std::string(R"({"status":")") + state + R"(","totalSize":100,"xferedSize":)" +
                          std::to_string(step * 50) + "}",
                 "application/json");
}

} // namespace localsvc
