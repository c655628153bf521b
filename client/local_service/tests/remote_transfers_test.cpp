#include "fw_ui_application.h"
#include "remote_files_test_support.h"
#include "vq_utility.h"

namespace remote_transfers_test {
namespace {

using remote_files_test_support::json;
using remote_files_test_support::kDataset;
using remote_files_test_support::kDatasetText;

class TransfersTest : public remote_files_test_support::RemoteTest {
protected:
    fw::Dictionary bodyOf(const familysvc::Request& request)
    {
        std::optional<fw::Value> body = fw::JSON::parse(request.body);
        EXPECT_TRUE(body && body->asDictionary()) << request.body;
        return body && body->asDictionary() ? *body->asDictionary() : fw::Dictionary{};
    }
};

TEST_F(TransfersTest, StartBodies)
{
    YUBCCDLHCommander& c = *commander_;
    struct Case {
        std::function<int32_t(int64_t*, fw::ErrorPtr*)> call;
        const char* op;
        const char* path;
        const char* filepath;
    };
    const Case cases[] = {
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.uploadRemoteFile("/var/m/IMG_1.JPG", std::nullopt, id, pc_.get(), "/", e); },
         "upload", "/IMG_1.JPG", "/var/m/IMG_1.JPG"},
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.uploadRemoteFile("/var/m/IMG_1.JPG", std::nullopt, id, pc_.get(), "Photos", e); },
         "upload", "Photos/IMG_1.JPG", "/var/m/IMG_1.JPG"},
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.uploadRemoteFile("/var/m/x.bin", std::string("b.png"), id, pc_.get(), "P", e); },
         "upload", "P/b.png", "/var/m/x.bin"},
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.downloadRemoteFileToLocalFolder("/", std::nullopt, id, pc_.get(), "Docs/a.txt", e); },
         "download", "Docs/a.txt", "//a.txt"},
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.transferRemoteFileFromDevice(pc_.get(), "download", id, "/l/d", "pc/s", e); },
         "download", "pc/s", "/l/d"},
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.transferRemoteFileFromDevice(pc_.get(), "upload", id, "pc/d", "/l/s", e); },
         "upload", "pc/d", "/l/s"},
        {[&](int64_t* id, fw::ErrorPtr* e) { return c.uploadRemoteFile("/l/a\"b\\c", std::nullopt, id, pc_.get(), "C:\\\"q\"", e); },
         "upload", "C:\\\"q\"/a\"b\\c", "/l/a\"b\\c"},
    };
    for (const Case& k : cases) {
        int64_t id = -1;
        fw::ErrorPtr error;
        const auto sent = sentBy([&] { EXPECT_EQ(k.call(&id, &error), 0) << k.path; });
        ASSERT_EQ(sent.size(), 1u) << k.path;
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, "/rf/async");
        EXPECT_GT(id, 0) << k.path;
        const fw::Dictionary body = bodyOf(sent[0]);
        EXPECT_EQ(body.size(), 4u);
        EXPECT_EQ(body.at("datasetId").unsignedLongLongValue(), kDataset);
        EXPECT_EQ(body.at("op").stringValue(), k.op);
        EXPECT_EQ(body.at("path").stringValue(), k.path);
        EXPECT_EQ(body.at("filepath").stringValue(), k.filepath);
    }
}

// A download's local name is one component of the caller's folder: a name
// that would leave it, or that is no plain name, sends nothing.
TEST_F(TransfersTest, DownloadNameStaysOneComponentOfTheFolder)
{
    YUBCCDLHCommander& c = *commander_;
    const struct {
        std::optional<std::string> fileName;
        const char* path;
    } cases[] = {
        {std::string(".."), "Docs/a.txt"},  {std::string("."), "Docs/a.txt"},    {std::string("../x"), "Docs/a.txt"},
        {std::string("a/b"), "Docs/a.txt"}, {std::string(""), "Docs/a.txt"},     {std::string("a\\b"), "Docs/a.txt"},
        {std::string("a\nb"), "Docs/a.txt"}, {std::nullopt, "Docs/.."},          {std::nullopt, "Docs/"},
    };
    for (const auto& k : cases) {
        const std::string name = k.fileName.value_or(std::string("(from ") + k.path + ")");
        int64_t id = -1;
        fw::ErrorPtr error;
        const auto sent = sentBy([&] {
            EXPECT_NE(c.downloadRemoteFileToLocalFolder("/l", k.fileName, &id, pc_.get(), k.path, &error), 0) << name;
        });
        EXPECT_TRUE(sent.empty()) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->domain(), kVQParameterErrorDomain) << name;
    }
}

TEST_F(TransfersTest, StartCancelAndProgressAnswers)
{
    YUBCCDLHCommander& c = *commander_;
    fw::ErrorPtr error;
    const std::pair<familysvc::Reply, int32_t> starts[] = {
        {json(200, " 42"), 0}, {json(200, ""), 0}, {json(500, "7"), 500}, {json(201, "7"), 201}};
    for (const auto& [reply, result] : starts) {
        service_.Script("POST", "/rf/async", reply);
        int64_t id = -1;
        EXPECT_EQ(c.uploadRemoteFile("/a", std::nullopt, &id, pc_.get(), "/", &error), result) << reply.body;
        EXPECT_EQ(id, result != 0 ? -1 : fw::leadingInteger(reply.body)) << reply.body;
    }
    service_.Script("DELETE", "/rf/async/", json(404, "3"));
    EXPECT_EQ(c.cancelAsyncUpload(3, &error), 404);
    service_.Script("DELETE", "/rf/async/", json(200, "5"));
    EXPECT_EQ(c.cancelAsyncUpload(3, nullptr), 5);
    EXPECT_EQ(service_.requests().back().target, "/rf/async/3");

    fw::Dictionary progress{{"uploadStatus", "old"}, {"mine", 1}};
    service_.Script("GET", "/rf/async/", json(200, R"({"status":"active","totalSize":100,"xferedSize":40,"id":7})"));
    EXPECT_EQ(c.getAsyncUploadProgress(&progress, 9, &error), 0);
    EXPECT_EQ(service_.requests().back().target, "/rf/async/9");
    EXPECT_EQ(progress, (fw::Dictionary{{"uploadStatus", "active"}, {"totalSize", 100}, {"uploadSize", 40}, {"mine", 1}}));
    for (const auto& [reply, result] : {std::pair(json(200, "nope"), 3840), std::pair(json(404, ""), 404)}) {
        service_.Script("GET", "/rf/async/", reply);
        fw::Dictionary kept{{"k", 1}};
        EXPECT_EQ(c.getAsyncUploadProgress(&kept, 9, &error), result);
        EXPECT_EQ(kept, (fw::Dictionary{{"k", 1}}));
    }

    fw::Array requests{fw::Value("kept")};
    const std::pair<familysvc::Reply, int32_t> lists[] = {
        {json(200, ""), 403}, {json(200, R"({"requestList":null})"), 0}, {json(200, "x"), 3840}};
    for (const auto& [reply, result] : lists) {
        service_.Script("GET", "/rf/async/", reply);
        EXPECT_EQ(c.listRemoteFileTransferRequest(&requests, &error), result) << reply.body;
        EXPECT_EQ(requests.size(), 1u);
    }
    service_.Script("GET", "/rf/async/", json(200, R"({"requestList":[{"id":1},{"id":2}]})"));
    EXPECT_EQ(c.listRemoteFileTransferRequest(&requests, &error), 0);
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(service_.requests().back().target, "/rf/async/");
}

TEST_F(TransfersTest, StandInTransfersRunThroughTheirStates)
{
    YUBCCDLHCommander& c = *commander_;
    fw::ErrorPtr error;
    int64_t id = 0;
    ASSERT_EQ(c.uploadRemoteFile("/a", std::nullopt, &id, pc_.get(), "/", &error), 0);
    std::vector<std::string> states;
    for (int poll = 0; poll < 3; ++poll) {
        fw::Dictionary progress;
        ASSERT_EQ(c.getAsyncUploadProgress(&progress, id, &error), 0);
        states.push_back(progress["uploadStatus"].stringValue());
    }
    EXPECT_EQ(states, (std::vector<std::string>{"wait", "active", "done"}));
    EXPECT_EQ(c.cancelAsyncUpload(id, &error), 0);
    EXPECT_EQ(c.cancelAsyncUpload(id, &error), 404);
}

TEST_F(TransfersTest, Search)
{
    YUBCCDLHCommander& c = *commander_;
    const std::string search = std::string("/rf/search/") + kDatasetText;
    fw::ErrorPtr error;
    std::optional<fw::Value> queue;
    // Required arguments: nothing sent.
    EXPECT_TRUE(sentBy([&] {
                    EXPECT_EQ(c.startSearchString(std::string("x"), &queue, pc_.get(), std::nullopt, false, false, &error),
                              -14001);
                }).empty());
    EXPECT_EQ(error->domain(), "VQ_ERROR_PARAMETER");
    EXPECT_EQ(c.cancelSearchForSearchQueueId(fw::Value(7), pc_.get(), nullptr), -14001);

    const auto begin = sentBy([&] {
        EXPECT_EQ(c.startSearchString(std::string("say \"hi\" \\"), &queue, pc_.get(), std::string("C:\\"), true,
                                      false, &error),
                  0);
    });
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].method, "POST");
    EXPECT_EQ(begin[0].target, search + "/begin");
    EXPECT_EQ(bodyOf(begin[0]), (fw::Dictionary{{"path", "C:\\"}, {"searchString", "say \"hi\" \\"},
                                                 {"disableIndex", true}, {"recursive", false}}));
    ASSERT_TRUE(queue && queue->isInteger());

    bool ongoing = true;
    std::vector<VQFile> files;
    ASSERT_EQ(c.getSearchResult(&files, queue, &ongoing, pc_.get(), 0, 50, &error), 0);
    EXPECT_EQ(service_.requests().back().target,
              search + "/get?datasetid=" + kDatasetText + "&searchQueueId=" + queue->stringValue() +
                  "&startIndex=0&maxPageSize=50");
    EXPECT_FALSE(ongoing);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].entryName, "C:\\Users\\Public\\report.pdf");

    struct Case {
        familysvc::Reply reply;
        int32_t result;
        size_t entries;
        bool ongoing;
        int64_t number;
    };
    const Case cases[] = {
        {json(200, R"({"searchResults":[{"a":1},{"b":2}],"searchInProgress":true,"numberReturned":2})"), 0, 3, true, 2},
        {json(200, R"({"searchResults":null,"searchInProgress":true,"numberReturned":2})"), 0, 1, false, -1},
        {json(404, ""), 404, 1, false, -1},
        {json(200, ""), 403, 1, false, -1},
        {json(200, "{"), 3840, 1, false, -1},
    };
    for (const Case& k : cases) {
        service_.Script("POST", "/rf/search/", k.reply);
        fw::Array raw{fw::Value("kept")};
        int64_t number = -1;
        ongoing = false;
        EXPECT_EQ(c.getSearchResultFullAttributes(&raw, fw::Value(7), &number, &ongoing, pc_.get(), 3, 2, &error),
                  k.result)
            << k.reply.body;
        EXPECT_EQ(raw.size(), k.entries) << k.reply.body;
        EXPECT_EQ(ongoing, k.ongoing) << k.reply.body;
        EXPECT_EQ(number, k.number) << k.reply.body;
    }
    service_.Script("POST", "/rf/search/", json(200, "0"));
    const auto end = sentBy([&] { EXPECT_EQ(c.cancelSearchForSearchQueueId(fw::Value(7), pc_.get(), &error), 0); });
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].target, search + "/end?searchQueueId=7");
    EXPECT_EQ(end[0].body, "");
}

TEST_F(TransfersTest, LostAnswersNeverReadAsSuccess)
{
    YUBCCDLHCommander& c = *commander_;
    loseAnswers();
    fw::ErrorPtr error;
    std::vector<VQFile> list(1);
    EXPECT_EQ(c.readRemoteFiles(list, std::string("p"), pc_.get(), &error), -9601);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(list.size(), 1u);
    std::optional<VQFile> file;
    EXPECT_EQ(c.getRemoteFile(&file, std::string("a"), pc_.get(), &error), -9601);
    EXPECT_EQ(c.getMediaFile(&file, std::string("a"), pc_.get(), &error), -9601);
    EXPECT_FALSE(file);
    EXPECT_EQ(c.createRemoteDirectory("d", pc_.get(), &error), -9601);
    fw::Dictionary progress{{"k", 1}};
    EXPECT_EQ(c.getAsyncUploadProgress(&progress, 1, &error), -9601);
    EXPECT_EQ(progress.size(), 1u);
    int64_t id = -1;
    EXPECT_EQ(c.uploadRemoteFile("/a", std::nullopt, &id, pc_.get(), "/", &error), -9601);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(c.cancelAsyncUpload(1, &error), -9601);
    EXPECT_EQ(c.cancelSearchForSearchQueueId(fw::Value(1), pc_.get(), &error), -9601);
    for (const fw::ErrorPtr& lost : {c.uploadPhoto("/a.jpg", std::nullopt, "A", &id), c.cancelMediaAsyncUpload(1),
                                     c.getMediaAsyncUploadProgress(&progress, 1)}) {
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->code(), -9601);
    }
    EXPECT_EQ(id, -1);
    EXPECT_EQ(progress.size(), 1u);
}

TEST_F(TransfersTest, PhotoUploadMakesEachFolderThenPosts)
{
    YUBCCDLHCommander& c = *commander_;
    view_.setLocalDevice(device(77, std::nullopt));
    const std::string levels[] = {"", "/pelna", "/pelna/upload", "/pelna/upload/42", "/pelna/upload/42/77",
                                  "/pelna/upload/42/77/Photo", "/pelna/upload/42/77/Photo/none",
                                  "/pelna/upload/42/77/Photo/none/A"};
    std::vector<std::string> expected;
    for (const std::string& level : levels) {
        if (level.empty()) {
            continue;
        }
        const std::string enc = VQUtility::urlEncodedString("[LOCALAPPDATA]" + level);
        expected.push_back("GET /media_rf/filemetadata/5/" + enc);
        expected.push_back("PUT /media_rf/dir/5/" + enc);
    }
    expected.push_back("POST /media_rf/async");
    int64_t id = 0;
    std::vector<familysvc::Request> sent = sentBy([&] { EXPECT_EQ(c.uploadPhoto("/var/IMG_1.JPG", std::nullopt, "A", &id), nullptr); });
    std::vector<std::string> got;
    for (const familysvc::Request& r : sent) {
        got.push_back(r.method + " " + r.target);
    }
    EXPECT_EQ(got, expected);
    EXPECT_GT(id, 0);
    EXPECT_EQ(bodyOf(sent.back()), (fw::Dictionary{{"datasetId", 5},
                                                   {"op", "upload"},
                                                   {"path", "[LOCALAPPDATA]/pelna/upload/42/77/Photo/none/A/IMG_1.JPG"},
                                                   {"filepath", "/var/IMG_1.JPG"}}));
    // Now every folder exists: only the checks and the post.
    sent = sentBy([&] { EXPECT_EQ(c.uploadPhoto("/var/IMG_2.JPG", std::nullopt, "A", &id), nullptr); });
    EXPECT_EQ(sent.size(), 8u);

    // A folder that appeared meanwhile (409) goes on; 500 stops before the post.
    service_.Script("GET", "/media_rf/filemetadata/", json(404, ""));
    service_.Script("PUT", "/media_rf/dir/", json(409, ""));
    service_.Script("POST", "/media_rf/async", json(200, "42"));
    EXPECT_EQ(c.uploadPhoto("/x.jpg", std::string("c1"), "B", &id), nullptr);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(bodyOf(service_.requests().back()).at("path").stringValue(),
              "[LOCALAPPDATA]/pelna/upload/42/77/Photo/c1/B/x.jpg");
    service_.Script("PUT", "/media_rf/dir/", json(500, ""));
    sent = sentBy([&] {
        const fw::ErrorPtr failed = c.uploadPhoto("/x.jpg", std::nullopt, "B", &id);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->code(), 500);
    });
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(id, 42);
}

TEST_F(TransfersTest, UnsafeAlbumNamesAndMissingDevicesSendNothing)
{
    YUBCCDLHCommander& c = *commander_;
    const std::pair<std::optional<std::string>, std::string> names[] = {
        {std::nullopt, ".."}, {std::nullopt, "a/../b"}, {std::nullopt, "a\\b"}, {std::nullopt, std::string("x\x01")},
        {std::nullopt, std::string("x\0y", 3)}, {std::nullopt, ""}, {std::nullopt, "a//b"}, {std::string(".."), "A"},
        {std::string("c/."), "A"}};
    for (const auto& name : names) {
        // Named references: not every compiler lets a lambda capture structured bindings.
        const std::optional<std::string>& collection = name.first;
        const std::string& album = name.second;
        int64_t id = -1;
        fw::ErrorPtr refused;
        EXPECT_TRUE(sentBy([&] { refused = c.uploadPhoto("/a.jpg", collection, album, &id); }).empty()) << album;
        ASSERT_TRUE(refused) << album;
        EXPECT_EQ(refused->code(), -14001);
        EXPECT_EQ(id, -1);
    }
    view_.setMediaServer(device(31, std::nullopt));
    int64_t id = -1;
    EXPECT_TRUE(sentBy([&] { EXPECT_EQ(c.uploadMusic("/m.mp3", &id)->code(), -14001); }).empty());
    EXPECT_TRUE(sentBy([&] { EXPECT_EQ(c.getMediaFile(nullptr, std::string("a"), nullptr, nullptr), -14001); }).empty());
}

TEST_F(TransfersTest, MusicUploadAndMediaFiles)
{
    YUBCCDLHCommander& c = *commander_;
    const std::optional<std::string> vendor = fw::ui::Device::currentDevice().identifierForVendor();
    ASSERT_TRUE(vendor);
    service_.Script("GET", "/media_rf/filemetadata/", json(200, R"({"name":"x","type":"dir"})"));
    int64_t id = 0;
    const auto sent = sentBy([&] { EXPECT_EQ(c.uploadMusic("/m/song.mp3", &id), nullptr); });
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[7].target, "/media_rf/filemetadata/5/" + VQUtility::urlEncodedString("[LOCALAPPDATA]/pelna/Upload/42/" +
                                                                                        *vendor + "/Music/0/iDevice/music"));
    EXPECT_EQ(bodyOf(sent[8]).at("path").stringValue(),
              "[LOCALAPPDATA]/pelna/Upload/42/" + *vendor + "/Music/0/iDevice/music/song.mp3");

    const auto server = device(31, 5);
    std::optional<VQFile> file;
    file.emplace().entryName = "before";
    service_.Script("GET", "/media_rf/filemetadata/", json(200, R"({"name":"h","isHidden":true})"));
    EXPECT_EQ(c.getMediaFile(&file, std::string("p"), server.get(), nullptr), -108);
    EXPECT_EQ(file->entryName, "before");
    service_.Script("GET", "/media_rf/filemetadata/", json(200, R"({"name":"a","lastChanged":1700000000000})"));
    EXPECT_EQ(c.getMediaFile(&file, std::string("d/a"), server.get(), nullptr), 0);
    EXPECT_EQ(file->path, "d/a");
    EXPECT_EQ(file->objectId, "31/1700000000/d/a");

    fw::Dictionary progress;
    service_.Script("GET", "/media_rf/async/", json(200, R"({"status":"done","totalSize":9,"xferedSize":9,"x":1})"));
    EXPECT_EQ(c.getMediaAsyncUploadProgress(&progress, 4), nullptr);
    EXPECT_EQ(service_.requests().back().target, "/media_rf/async/4");
    EXPECT_EQ(progress, (fw::Dictionary{{"uploadStatus", "done"}, {"totalSize", 9}, {"uploadSize", 9}}));
    service_.Script("DELETE", "/media_rf/async/", json(404, ""));
    EXPECT_EQ(c.cancelMediaAsyncUpload(4)->code(), 404);
}

} // namespace
} // namespace remote_transfers_test
