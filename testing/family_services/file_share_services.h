// The family's file-share web service on the stand-in: files stored per id
// with their metadata, listed per partner and user, block uploads to an
// upload address on the server's own origin (".../upload?...&blockid=")
// committed in the listed order, and a download address per file. Every
// /api/storefile request must carry the three X-vql headers set here (else
// 401). Block PUTs answer 201 unless scripted otherwise.
#ifndef FAMILY_SERVICES_FILE_SHARE_SERVICES_H
#define FAMILY_SERVICES_FILE_SHARE_SERVICES_H

#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

class FileShareServices {
public:
    struct File {
        std::string fileId;
        std::string fileName;
        std::string partnerId;
        std::string userId;
        std::string content; // committed
        uint64_t size = 0;   // committed
        uint64_t digest = 0; // of the committed bytes, block by block in order
    };
    struct Block {
        std::string fileId;
        std::string blockId;
        size_t size = 0;
        bool credentialHeaders = false; // any X-vql header came with it
    };

    explicit FileShareServices(FamilyServices& server);

    // The headers every /api/storefile request must carry.
    void SetCredential(const std::string& credential, const std::string& protocolAndHost, const std::string& userId);
    // Replaces the answer of the next request to a path that begins with
    // "/api/storefile" (the request is still recorded).
    void ScriptNextApi(const Reply& reply);
    // Replaces the answer of the next block PUT (the block is not stored).
    void ScriptNextBlock(const Reply& reply);
    // The upload address handed out; empty: the server's own.
    void SetUploadAddress(const std::string& address);
    uint64_t AddFile(const std::string& fileId, const std::string& name, const std::string& content);
    // The download address of a file; `reply` scripts its answer.
    std::string DownloadUrl(const std::string& fileId) const;
    void ScriptDownload(const std::string& fileId, const Reply& reply);

    // False: blocks and committed files keep their sizes and a digest of
    // their bytes only (large transfers in benchmarks).
    void SetKeepContent(bool keep);
    // True (the default): every answer closes its connection, so a stopping
    // server waits for no idle client. False: connections stay open for the
    // next request, as a deployed service keeps them (benchmarks).
    void SetCloseConnections(bool close);
    // FNV-1a of bytes, continued from `seed`.
    static uint64_t Digest(const std::string& bytes, uint64_t seed = 14695981039346656037ull);

    std::map<std::string, File> files() const;
    std::vector<Block> blocks() const;
    // The block ids of each commit, in order.
    std::vector<std::vector<std::string>> commits() const;

private:
    Reply api(const Request& request);
    Reply block(const Request& request);
    Reply download(const Request& request);
    std::string json(const File& file) const;

    FamilyServices& server_;
    mutable std::mutex mutex_;
    std::string credential_, protocolAndHost_, userId_;
    std::deque<Reply> apiScript_, blockScript_;
    std::string uploadAddress_;
    std::map<std::string, File> files_;
    std::map<std::string, std::map<std::string, std::string>> staged_; // file id -> block id -> bytes
    std::map<std::string, Reply> downloads_;
    std::vector<Block> blocks_;
    std::vector<std::vector<std::string>> commits_;
    uint64_t next_ = 1;
    bool keepContent_ = true;
    bool closeConnections_ = true;
};

} // namespace familysvc

#endif
