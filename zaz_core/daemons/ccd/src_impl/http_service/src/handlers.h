// The handlers that only route a request elsewhere: cmd, rexe and mediafile
// through the tunnel to another device's engine, ds to the storage cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http_svc.h"

struct PinnedMediaItem;
struct VistrelItem;
class VPLHttp2;

namespace HttpSvc {
namespace Ccd {

class AsyncAgent;

class Handler_cmd : public Handler {
public:
    explicit Handler_cmd(HttpStream* hs);
    ~Handler_cmd() override;

protected:
    int _Run() override;
};

class Handler_ds : public Handler {
public:
    explicit Handler_ds(HttpStream* hs);
    ~Handler_ds() override;

protected:
    int _Run() override;
};

class Handler_rexe : public Handler {
public:
    explicit Handler_rexe(HttpStream* hs);
    ~Handler_rexe() override;

protected:
    int _Run() override;
};

// Media files of another device of the user, through the tunnel to its
// engine.
class Handler_mediafile : public Handler {
public:
    explicit Handler_mediafile(HttpStream* hs);
    ~Handler_mediafile() override;

protected:
    int _Run() override;
};

// Content and thumbnails of the media catalogue of the user's PC: from the
// thumbnail cache, a pinned local file, the cloud storage (a thumbnail of a
// PC out of reach) or the PC itself through the tunnel.
class Handler_mm : public Handler {
public:
    explicit Handler_mm(HttpStream* hs);
    ~Handler_mm() override;

protected:
    int _Run() override;

private:
    bool isLocalReservedContent(const std::string& uri);
    // 0 with the pin of the URI's object; its URL extension is kept.
    int findPin(const std::string& uri, PinnedMediaItem& item);
    int tryToSendLocalReservedContent(HttpStream* hs, bool& answered);
    bool cloudPcIsAccessible(uint64_t userId, uint64_t deviceId);
    // 0 when ready to forward; otherwise answered (400).
    int prepareRequest(HttpStream* hs);
    // True when answered from the cache; result then ends the connection
    // when it is not 0 (the reply broke off).
    bool trySatisfyFromCache(HttpStream* hs, int& result);
    // The thumbnail from the cloud storage through a file of this request.
    int sendThumbnailFromVcs();
    // A thumbnail the engine serves itself is only read: other methods are
    // answered 405 here.
    bool thumbnailMethodOk(HttpStream* hs);
    int getFromVcsServer(HttpStream* hs, const std::string& dir, std::string& fileName, uint64_t& compId,
                         uint64_t& revision);
    int forwardDownloadedVcsFile(HttpStream* hs, const std::string& path, const std::string& dir);

    std::string pinExtension;
};

// Shared photos (81 shared by me, 82 shared with me): the thumbnail from its
// local copy, the photo streamed from the cloud storage.
class Handler_share : public Handler {
public:
    explicit Handler_share(HttpStream* hs);
    ~Handler_share() override;

protected:
    int _Run() override;

private:
    struct Transfer;
    int get_share_file();
    int get_share_file_handleThumbnailRes(uint64_t compId, uint64_t feature);
    int get_share_file_handleSharedRes(uint64_t compId, uint64_t feature);
    // size: in, the known size (0 unknown); out, the size learnt.
    int streamFromVcsServer(uint64_t compId, uint64_t revision, uint64_t& size, uint64_t datasetId,
                            const std::string& name, const std::string& contentType, const std::string& category);
    static int sharedFileGet_VPLHttp2_RecvCb(VPLHttp2* request, void* ctx, const char* buf, uint32_t count);
};

// Remote files ("rf" and "media_rf"): the user's datasets and linked
// devices, and the operations on a dataset, wherever it lives.
class Handler_rf : public Handler {
public:
    explicit Handler_rf(HttpStream* hs);
    ~Handler_rf() override;

protected:
    int _Run() override;

private:
    using Operation = int (Handler_rf::*)();
    enum class Kind { Dir, File, FileMetadata, Other };
    static const std::map<std::string, Operation>& ResourceTable();

    int process_async();
    int process_async_get();
    int process_async_post();
    int process_async_delete();
    // The id of /rf/async/<id>; false after answering a malformed URI.
    bool asyncRequestId(uint64_t& id);
    void answerAsyncError(int rv);
    int process_dataset();
    int process_device();
    int process_dir() { return processDatasetOperation(4, Kind::Dir); }
    int process_file() { return processDatasetOperation(4, Kind::File); }
    int process_filemetadata() { return processDatasetOperation(4, Kind::FileMetadata); }
    int process_dirmetadata() { return processDatasetOperation(4, Kind::Other); }
    int process_search() { return processDatasetOperation(3, Kind::Other); }
    int process_whitelist() { return processDatasetOperation(3, Kind::Other); }
    // The frame every dataset operation shares: segment count, dataset
    // lookup, then the tunnel or the cloud-storage translator.
    int processDatasetOperation(size_t minSegments, Kind kind);
    // The device hosting the dataset (its cluster id, which a dataset in the
    // cloud storage may have as 0) and the way there; 0 when found, a
    // negative code after answering an error.
    int findDeviceHostingDataset(uint64_t datasetId, int& protocol, uint64_t& clusterId);

    std::vector<std::string> segments;
    // Held for the life of the handler once an async request looked it up.
    std::shared_ptr<AsyncAgent> asyncAgent;
};

// The backup-stream photos of the user's "Vistrel" dataset: album lists,
// one photo's file, deletion by comp id.
class Handler_vistrel : public Handler {
public:
    explicit Handler_vistrel(HttpStream* hs);
    ~Handler_vistrel() override;

protected:
    int _Run() override;

private:
    using Operation = int (Handler_vistrel::*)();
    static const std::map<std::string, Operation>& ResourceTable();
    static const std::map<std::string, Operation>& FileMethodTable();

    int run_file();
    int run_fileinfo();
    int run_file_get();
    int run_file_delete();
    int checkQueryPresent(const std::string& name);
    // The query parameter's value; false after answering 400.
    bool readQuery(const char* name, const char* what, std::string& value);
    // The decoded last path segment; empty when absent or not decodable.
    std::string itemTitle();
    // The item title of a file request; false after answering 400.
    bool fileTitle(std::string& title);
    // Items matching every part (each "column = 'literal'"); answers 500
    // itself on failure.
    int queryItems(const std::vector<std::string>& parts, std::vector<VistrelItem>& items);
    int getDatasetId(uint64_t& datasetId);
    int getServer(std::string& server);
    // -1 when the file cannot be opened (nothing sent); otherwise 0 with
    // the reply's result in rv.
    int sendLocalFile(const std::string& path, bool clientPath, int& rv);
    // The rewritten request as a DELETE to the storage: 0 when an answer
    // arrived (or a refused URI was answered 400), else the client's error.
    int useHttpAgent(std::string& body, int& status, int& storageStatus);

    std::vector<std::string> uri_tokens;
};

// The user's cloud documents in the "Cloud Doc" dataset: forwarded to the
// cloud storage, and the document request queue (async).
class Handler_clouddoc : public Handler {
public:
    explicit Handler_clouddoc(HttpStream* hs);
    ~Handler_clouddoc() override;

protected:
    int _Run() override;

private:
    using Operation = int (Handler_clouddoc::*)();
    static const std::map<std::string, Operation>& ObjectTable();
    static const std::map<std::string, Operation>& FileMethodTable();
    static const std::map<std::string, Operation>& AsyncMethodTable();

    int run_async();
    int run_async_post();
    int run_async_get();
    int run_async_delete();
    int run_dir();
    int run_file();
    int run_filemetadata();
    int run_preview();
    int run_conflict();
    int run_copyback();
    int run_file_delete();
    int run_file_get();
    int run_file_post();
    int getDatasetId(uint64_t& datasetId);
    int getServer(std::string& server);
    int checkQueryPresent(const std::string& name);
    // False after answering 405 for another method.
    bool checkMethod(const char* expected);
    // The document name of a "file" request; empty after answering 400.
    std::string documentName();
    // Sets the storage URL and relays the request through the forwarder.
    int forward(const std::string& url);
    // The id of /clouddoc/async/<id>; false after answering 400.
    bool asyncRequestId(uint64_t& id);

    std::vector<std::string> uri_tokens;
};

// Runs the cloud-storage translator on a remote-file request of a dataset
// kept in the cloud storage (datasetIdText: the URI's dataset segment).
int Handler_rf_Translate(HttpStream* hs, const std::string& datasetIdText);

} // namespace Ccd
} // namespace HttpSvc
