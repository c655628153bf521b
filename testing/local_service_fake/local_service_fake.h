// A stand-in for the engine's local HTTP service. It listens on 127.0.0.1
// (plain HTTP) and writes its port to "<document directory>/cc/iotp" and a
// fresh credential to "cc/iotk" (files 0600 in 0700 folders). A request
// without the current credential in "X-zaz-local" gets 401 and nothing
// else. Every request is recorded (method, raw target, headers, body).
// Every answer closes its connection, so a stop never waits for an idle
// kept-alive one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "family_services.h"
#include "test_support.h"

namespace localsvc {

class LocalServiceFake {
public:
    LocalServiceFake();
    ~LocalServiceFake();
    LocalServiceFake(const LocalServiceFake&) = delete;
    LocalServiceFake& operator=(const LocalServiceFake&) = delete;

    const std::string& documentDirectory() const { return documents_.path(); }
    int port() const;
    std::string credential() const;
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // A new listening port and a new credential, both files written anew;
    // the old port stops listening. False when no port could be bound.
    bool restart();

    // The answer to requests of `method` whose raw target begins with
    // `prefix` (the longest such prefix wins over the default answers).
    void Script(const std::string& method, const std::string& prefix, familysvc::Reply reply);

    // Every request that reached the current port, in order.
    std::vector<familysvc::Request> requests() const;
    bool waitForRequests(size_t n, int limitMs = 10000) const;

    // Without a script: "/self/v1/userinfo" answers "vqlCredentialHeader"
    // and "clusterId", "/self/v1/apps" a "yubCredentialHeader",
    // "/self/v1/commands" a "commandId", "/minidms/deviceinfo/<id>" one
    // address and a port, "/minidms/pin/..." a "url", activation 200.
    // Remote files of any dataset id: every folder lists one small tree
    // (kRemoteTree), "Libraries" one library, "Computer" the drives C: and
    // D:; metadata of the tree's entries; creating a folder that exists
    // answers 409; copy, move, delete and attributes 200. Transfers
    // ("/rf/async", "/media_rf/async") answer request ids from 1; each poll
    // of one moves it from "wait" to "active" to "done" ("error" when its
    // start body held "error"). Search begins answer a queue id, pages the
    // tree's two files. The media area holds the folders created in it.
    // Cloud files ("/cloud/v2/files/<dataset id>/<path>"): PUT keeps the
    // body under the path, GET answers it (404 for a path never put).
    // Any other route 404.
    // Routes that always answer: "/redirect" answers 302 to "/target" of
    // this service, "/target" answers 200 "target".
    // The cloud files as PUT (paths decoded, without the dataset id).
    void PutCloudFile(const std::string& path, std::string content);
    std::optional<std::string> cloudFile(const std::string& path) const;

    // Data-access stores ("/das/cloud/v1/stores/<user id>/<store id>"): PUT
    // keeps the body exactly and the "x-das-timeToLiveSec" header (none
    // without one), GET answers the body, 404 for a store never written.
    // "POST /peer/v1/messages/<device id>" answers 200 (the request is
    // recorded as every other).
    std::optional<std::string> store(const std::string& storeId) const;
    std::optional<std::string> storeTimeToLive(const std::string& storeId) const;
    void PutStore(const std::string& storeId, std::string body);

    // A file GET answers at `path` (without the query): 200 with the whole
    // body, or for "Range: bytes=N-" 206 from byte N with its Content-Range.
    // A script for the path wins over it; a scripted body is cut to a range
    // too unless it is chunked (how a server that ignores ranges looks).
    // With `pieceSize`, the body goes out in pieces and `beforePiece` runs
    // before each (index from 0 for every answer), to hold or pace it.
    void ServeFile(const std::string& path, std::string bytes, size_t pieceSize = 0,
                   std::function<void(size_t index)> beforePiece = {});

    // The notification stream ("GET /peer/v1/messages", answered as scripted
    // or 404): while held, a stream request neither answers nor fails until
    // released (or the fake stops). Openings count as they arrive.
    void HoldMessageStreams(bool held);
    size_t messageStreamOpenings() const;

    // One answer to a poll of a media upload ("GET /media_rf/async/<id>").
    struct TransferStep {
        std::string status;
        uint64_t totalSize = 0;
        uint64_t xferedSize = 0;
    };
    // The polls of media upload `requestId` answer the steps in order, the
    // last one again for every later poll, in place of "wait", "active",
    // "done"; it may be scripted before the upload starts (ids count from
    // 1). An empty list answers the default steps again.
    void ScriptMediaTransfer(long long requestId, std::vector<TransferStep> steps);

    static constexpr const char* kRedirectPath = "/redirect";
    static constexpr const char* kTargetPath = "/target";

private:
    struct Scripted {
        std::string method;
        std::string prefix;
        familysvc::Reply reply;
    };
    static constexpr const char* kRemoteTree =
        R"({"fileList":[)"
        R"({"name":"Desktop","path":"C:\\Users\\Public\\Desktop","displayName":"Desktop","type":"dir",)"
        R"("lastChanged":1700000000,"size":0,"isReadOnly":false,"isHidden":false,"isSystem":false,"isArchive":false},)"
        R"({"name":"report.pdf","path":"C:\\Users\\Public\\report.pdf","displayName":"Report","type":"file",)"
        R"("lastChanged":1700000000123,"size":5368709120,"isReadOnly":true,"isHidden":false,"isSystem":false,)"
        R"("isArchive":true},)"
        R"({"name":"Music","path":"C:\\Users\\Public\\Music.lnk","type":"shortcut",)"
        R"("target_path":"C:\\Users\\Public\\Music","target_type":"dir","lastChanged":1600000000,"size":1024,)"
        R"("isReadOnly":false,"isHidden":false,"isSystem":false,"isArchive":false},)"
        R"({"name":"pagefile.sys","path":"C:\\pagefile.sys","type":"file","driveType":"fixed",)"
        R"("lastChanged":1600000000,"size":4096,"isReadOnly":false,"isHidden":true,"isSystem":true,"isArchive":false})"
        R"(]})";

    familysvc::Reply answer(const familysvc::Request& request);
    familysvc::Reply remoteAnswer(const familysvc::Request& request);
    familysvc::Reply transferAnswer(const std::string& area, const familysvc::Request& request);
    // The data-access and peer-message routes; none for another path.
    std::optional<familysvc::Reply> deviceDataAnswer(const familysvc::Request& request);
    bool start();
    // Counts a stream request and waits while streams are held.
    void enterMessageStream(const familysvc::Request& request);

    zaz::test::TempDir documents_;
    mutable std::mutex mutex_;
    std::string credential_;
    std::vector<Scripted> scripts_;
    // Remote-file state: created folders ("<area>:<path>") and transfers.
    std::set<std::string> folders_;
    struct Transfer {
        int polls = 0;
        bool fails = false;
    };
    std::map<std::string, Transfer> transfers_;
    std::map<long long, std::vector<TransferStep>> mediaSteps_;
    long long nextRequestId_ = 1;
    std::map<std::string, std::string> cloudFiles_;
    struct Store {
        std::string body;
        std::optional<std::string> timeToLive;
    };
    std::map<std::string, Store> stores_;
    struct Served {
        std::shared_ptr<const std::string> bytes;
        size_t pieceSize = 0;
        std::function<void(size_t)> beforePiece;
    };
    std::map<std::string, Served> servedFiles_;
    std::unique_ptr<familysvc::FamilyServices> server_;
    struct StreamHold;
    static std::shared_ptr<StreamHold> makeStreamHold();
    const std::shared_ptr<StreamHold> streamHold_ = makeStreamHold();
};

} // namespace localsvc
