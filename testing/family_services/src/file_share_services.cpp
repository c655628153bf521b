#include "file_share_services.h"

#include <nlohmann/json.hpp>

namespace familysvc {

namespace {

Reply jsonReply(int status, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = "application/json";
    return reply;
}

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 1;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        parts.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) {
            break;
        }
        at = slash + 1;
    }
    return parts;
}

} // namespace

FileShareServices::FileShareServices(FamilyServices& server) : server_(server)
{
    const auto closing = [this](Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closeConnections_) {
            reply.headers.emplace_back("Connection", "close");
        }
        return reply;
    };
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        server_.HandlePrefix(method, "/api/storefile", [this, closing](const Request& r) { return closing(api(r)); });
    }
    server_.HandlePrefix("PUT", "/fileshare/upload", [this, closing](const Request& r) { return closing(block(r)); });
    server_.HandlePrefix("GET", "/fileshare/download/",
                         [this, closing](const Request& r) { return closing(download(r)); });
}

void FileShareServices::SetCredential(const std::string& credential, const std::string& protocolAndHost,
                                      const std::string& userId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    credential_ = credential;
    protocolAndHost_ = protocolAndHost;
    userId_ = userId;
}

void FileShareServices::ScriptNextApi(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    apiScript_.push_back(reply);
}

void FileShareServices::ScriptNextBlock(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    blockScript_.push_back(reply);
}

void FileShareServices::SetUploadAddress(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uploadAddress_ = address;
}

uint64_t FileShareServices::AddFile(const std::string& fileId, const std::string& name, const std::string& content)
{
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[fileId];
    file.fileId = fileId;
    file.fileName = name;
    file.content = content;
    return next_++;
}

std::string FileShareServices::DownloadUrl(const std::string& fileId) const
{
    return server_.baseUrl() + "/fileshare/download/" + fileId;
}

void FileShareServices::ScriptDownload(const std::string& fileId, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    downloads_[fileId] = reply;
}

void FileShareServices::SetCloseConnections(bool close)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeConnections_ = close;
}

void FileShareServices::SetKeepContent(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepContent_ = keep;
}

uint64_t FileShareServices::Digest(const std::string& bytes, uint64_t seed)
{
    uint64_t hash = seed;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::map<std::string, FileShareServices::File> FileShareServices::files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

std::vector<FileShareServices::Block> FileShareServices::blocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::vector<std::vector<std::string>> FileShareServices::commits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commits_;
}

std::string FileShareServices::json(const File& file) const
{
    nlohmann::json object = {{"fileid", file.fileId},
                             {"filename", file.fileName},
                             {"filesize", file.content.size()},
                             {"userid", file.userId},
                             {"partnerid", file.partnerId},
                             {"createtime_unix", 1797465600},
                             {"expirationtime_unix", "1797552000"},
                             {"url", DownloadUrl(file.fileId)}};
    return object.dump();
}

Reply FileShareServices::api(const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.header("x-vql-credential") != credential_ ||
        request.header("x-vql-protocolandhostname") != protocolAndHost_ || request.header("x-vql-userid") != userId_) {
        return jsonReply(401, "{}");
    }
    if (!apiScript_.empty()) {
        Reply reply = apiScript_.front();
        apiScript_.pop_front();
        return reply;
    }
    // The path is decoded: an id holding "/" or "?" came as one encoded
    // segment, so the raw target is split instead.
    const std::string raw = request.target.substr(0, request.target.find('?'));
    std::vector<std::string> parts = split(raw);
    for (std::string& part : parts) {
        std::string decoded;
        for (size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '%' && i + 2 < part.size()) {
                decoded += static_cast<char>(std::stoi(part.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += part[i];
            }
        }
        part = decoded;
    }
    // parts[0] == "api", parts[1] == "storefile"
    if (request.method == "GET" && parts.size() == 5 && parts[2] == "user") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, file] : files_) {
            list.push_back(nlohmann::json::parse(json(file)));
        }
        return jsonReply(200, list.dump());
    }
    if (request.method == "POST" && parts.size() == 2) {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            return jsonReply(400, "{}");
        }
        File file;
        file.fileId = "fs" + std::to_string(next_++);
        file.fileName = body.value("filename", "");
        file.partnerId = body.value("partnerid", "");
        file.userId = body.value("userid", "");
        files_[file.fileId] = file;
        return jsonReply(200, json(file));
    }
    if (parts.size() < 3) {
        return jsonReply(404, "{}");
    }
    const std::string& id = parts[2];
    const auto found = files_.find(id);
    if (found == files_.end()) {
        return jsonReply(404, "{}");
    }
    if (request.method == "DELETE" && parts.size() == 3) {
        files_.erase(found);
        return jsonReply(200, "");
    }
    const std::string word = parts.size() == 4 ? parts[3] : "";
    if (request.method == "GET" && word == "metadata") {
        return jsonReply(200, json(found->second));
    }
    if (request.method == "GET" && word == "upload_info") {
        const std::string address = uploadAddress_.empty()
                                        ? server_.baseUrl() + "/fileshare/upload?fileid=" + id + "&blockid="
                                        : uploadAddress_;
        return jsonReply(200, nlohmann::json({{"url", address}}).dump());
    }
    if (request.method == "PUT" && word == "commit") {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("blockidlist") || !body["blockidlist"].is_array()) {
            return jsonReply(400, "{}");
        }
        std::vector<std::string> ids;
        std::string content;
        uint64_t size = 0;
        uint64_t digest = 14695981039346656037ull;
        for (const auto& blockId : body["blockidlist"]) {
            const std::string text = blockId.is_string() ? blockId.get<std::string>() : "";
            const auto staged = staged_[id].find(text);
            if (staged == staged_[id].end()) {
                return jsonReply(400, "{}");
            }
            ids.push_back(text);
            if (keepContent_) {
                content += staged->second;
                size += staged->second.size();
                digest = Digest(staged->second, digest);
            } else {
                // "<size> <digest>" of the block
                const size_t space = staged->second.find(' ');
                size += std::stoull(staged->second.substr(0, space));
                digest = std::stoull(staged->second.substr(space + 1)) ^ (digest * 1099511628211ull);
            }
        }
        commits_.push_back(ids);
        found->second.content = std::move(content);
        found->second.size = size;
        found->second.digest = digest;
        staged_.erase(id);
        return jsonReply(200, "");
    }
    return jsonReply(404, "{}");
}

Reply FileShareServices::block(const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto fileId = request.params.find("fileid");
    const auto blockId = request.params.find("blockid");
    Block record;
    record.fileId = fileId != request.params.end() ? fileId->second : "";
    record.blockId = blockId != request.params.end() ? blockId->second : "";
    record.size = request.body.size();
    for (const auto& [name, value] : request.headers) {
        if (name.rfind("x-vql-", 0) == 0) {
            record.credentialHeaders = true;
        }
    }
    blocks_.push_back(record);
    if (!blockScript_.empty()) {
        Reply reply = blockScript_.front();
        blockScript_.pop_front();
        return reply;
    }
    staged_[record.fileId][record.blockId] =
        keepContent_ ? request.body : std::to_string(request.body.size()) + " " + std::to_string(Digest(request.body));
    return jsonReply(201, "");
}

Reply FileShareServices::download(const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = request.path.substr(std::string("/fileshare/download/").size());
    if (const auto scripted = downloads_.find(id); scripted != downloads_.end()) {
        return scripted->second;
    }
    const auto found = files_.find(id);
    if (found == files_.end()) {
        return jsonReply(404, "{}");
    }
    Reply reply;
    reply.body = found->second.content;
    reply.contentType = "application/octet-stream";
    return reply;
}

} // namespace familysvc
