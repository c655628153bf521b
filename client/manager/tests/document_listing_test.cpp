// The documents of the old kind: the devices that hold them, their listings
// as records and the download and preview URLs.
#include "manager_test_support.h"

namespace document_listing_test {
namespace {

using manager_test::clientLogText;
using manager_test::datasetDetail;
using manager_test::device;

constexpr uint64_t kDocsDataset = 987654321;

class DocumentListingTest : public manager_test::ManagerFixture {
protected:
    using DeviceList = EngineManagerView::DeviceList;

    void SetUp() override
    {
        ManagerFixture::SetUp();
        manager()->setServiceType(0);
        ASSERT_EQ(manager()->startCCD(), 0);
        signIn(42);
        manager()->userAccount()->setUserName("ann@x");
        scriptDatasets({datasetDetail(kDocsDataset, "Doc Pondra")});
        manager()->updateDatasetsWithCache(true);
        ASSERT_EQ(manager()->docsDatasetId(), kDocsDataset);
        ops_->setInfraURL(fw::URL::fromString("https://ops.example.com"));
        ops_->setServiceTicket("T+1");
        ops_->setSessionHandle("H/2");
    }
    static std::vector<std::string> described(const std::shared_ptr<const DeviceList>& list)
    {
        std::vector<std::string> found;
        for (const auto& one : *list) {
            found.push_back(std::to_string(one->deviceId()) + " " + one->deviceName());
        }
        return found;
    }
};

TEST_F(DocumentListingTest, RootNamesTheDevicesAndKeepsThemOnEveryFailure)
{
    const auto desk = device(6699, "Desk");
    manager()->setDevices(std::make_shared<DeviceList>(DeviceList{device(5, "Phone"), desk}));
    const std::vector<std::string> before{"1 before"};
    struct Case {
        const char* what;
        std::string answer;
        int32_t code;
        std::vector<std::string> docsDevices;
    };
    const Case cases[] = {
        {"linked, unknown and nameless folders",
         R"({"directory":{"entryList":[{"entryName":"1A2B","entryType":"dir"},{"entryName":" 0xff"},)"
         R"({"entryName":"zz"}]}})",
         0,
         {"6699 Desk", "255 Removed Device"}},
        {"nothing to list", R"({"directory":null})", 0, before},
        {"query error", "Error:vssQueryError", -301, before},
        {"HTTP failure", "Error:Unknown error", -300, before},
        {"transport failure", "The Internet connection appears to be offline.", -300, before},
        {"JSON that is no object", "[1]", -300, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager()->setDocsDevices(std::make_shared<DeviceList>(DeviceList{device(1, "before")}));
        ops_->requestAnswer = c.answer;
        EXPECT_EQ(manager()->getRootDirForServiceType(0), c.code);
        EXPECT_EQ(described(manager()->docsDevices()), c.docsDevices);
    }
    // The linked device's own record stands in the list.
    ops_->requestAnswer = cases[0].answer;
    ASSERT_EQ(manager()->getRootDirForServiceType(0), 0);
    EXPECT_EQ(manager()->docsDevices()->at(0), desk);
    EXPECT_EQ(
        ops_->log.calls().back().arguments,
        (std::vector<std::string>{"/ops/json/readdirectory", "GET", "datasetId=987654321", "path=/", "userId=42"}));

    const size_t sent = ops_->log.count("request");
    EXPECT_EQ(manager()->getRootDirForServiceType(4), 0);
    EXPECT_EQ(ops_->log.count("request"), sent);
}

TEST_F(DocumentListingTest, ListingEntriesBecomeRecords)
{
    manager()->setDocsDevices(std::make_shared<DeviceList>(DeviceList{device(6699, "Desk")}));
    ops_->requestAnswer = R"({"directory":{"entryList":[
        {"entryName":"sub","entryType":"dir"},
        {"entryName":"a\\b\\C.PPTX","objectId":"forged","size":null,"createTime":"1700000000.5",
         "modifyTime":1700000100,"createDisplayTime":"yesterday","modifyDisplayTime":null,"datasetId":"d1",
         "mimeType":null},
        {"entryName":"notes.txt","entryType":"file","objectId":null,"fileName":null,"fileType":null}]}})";
    const auto documents = manager()->readDirectory();
    ASSERT_TRUE(documents);
    ASSERT_EQ(documents->size(), 2u);
    EXPECT_EQ(ops_->log.calls().back().arguments.at(3), "path=/1A2B/files");

    const VQDocument& pptx = *documents->at(0);
    EXPECT_EQ(pptx.deviceId(), 6699u);
    EXPECT_EQ(pptx.deviceName(), "Desk");
    EXPECT_EQ(pptx.entryType(), "");
    EXPECT_EQ(pptx.fileName(), "C.PPTX");
    EXPECT_EQ(pptx.fileType(), 2);
    EXPECT_EQ(pptx.objectId(), "6699/a\\b\\C.PPTX");
    EXPECT_EQ(pptx.size(), std::nullopt);
    EXPECT_EQ(pptx.createTime(), 1700000000);
    EXPECT_EQ(pptx.modifyTime(), 1700000100);
    EXPECT_EQ(pptx.deleteTime(), 0);
    EXPECT_EQ(pptx.createDisplayTime(), "yesterday");
    EXPECT_EQ(pptx.modifyDisplayTime(), "");
    EXPECT_EQ(pptx.datasetId(), "d1");
    EXPECT_FALSE(pptx.compId());
    EXPECT_FALSE(pptx.isConflict());

    const VQDocument& notes = *documents->at(1);
    EXPECT_EQ(notes.entryType(), "file");
    EXPECT_EQ(notes.objectId(), "");
    EXPECT_EQ(notes.fileName(), "");
    EXPECT_EQ(notes.fileType(), std::nullopt);
    EXPECT_EQ(notes.size(), 0);
    ASSERT_TRUE(notes.thumbRemoteUrl());
    EXPECT_NE(notes.thumbRemoteUrl()->absoluteString().find("path=%2F1A2B%2Fthumbs%2Fnotes.txt&"), std::string::npos);

    // A failed listing gives none; nothing is listed without devices.
    ops_->requestAnswer = "Error:Unknown error";
    EXPECT_FALSE(manager()->readDirectory());
    manager()->setDocsDevices(nullptr);
    const size_t sent = ops_->log.count("request");
    EXPECT_FALSE(manager()->readDirectory());
    EXPECT_EQ(ops_->log.count("request"), sent);
    EXPECT_FALSE(manager()->parseStringToDocuments(R"({"directory":null})", *device(1, "x")));
    EXPECT_TRUE(manager()->parseStringToDocuments("not JSON", *device(1, "x"))->empty());
}

TEST_F(DocumentListingTest, UrlsEncodeEachValueAndTheLogMasksTheSession)
{
    const auto download = manager()->buildDownloadUrlWithPath("/1A2B/files/", "Q&A doc.docx");
    const auto preview = manager()->buildThumbUrlWithPath("/1A2B/thumbs/", "Q&A doc.docx");
    ASSERT_TRUE(download && preview);
    EXPECT_EQ(download->absoluteString(),
              "https://ops.example.com/ops/json/download?serviceTicket=T%2B1&sessionHandle=H%2F2&userId=42"
              "&userName=ann%40x&path=%2F1A2B%2Ffiles%2FQ%26A%20doc.docx&datasetId=987654321");
    EXPECT_EQ(preview->absoluteString(),
              "https://ops.example.com/ops/json/getPreviewImage?serviceTicket=T%2B1&sessionHandle=H%2F2&userId=42"
              "&path=%2F1A2B%2Fthumbs%2FQ%26A%20doc.docx&datasetId=987654321");
    const std::string log = clientLogText();
    EXPECT_NE(log.find("serviceTicket=<masked>&sessionHandle=<masked>"), std::string::npos);
    EXPECT_EQ(log.find("T%2B1"), std::string::npos);
    EXPECT_EQ(log.find("H%2F2"), std::string::npos);
}

TEST_F(DocumentListingTest, ListDocsIsHandedToTheDocumentsClient)
{
    docs_->listAnswer = VQCCDManager::DocumentList{std::make_shared<VQDocument>()};
    fw::ErrorPtr error;
    const auto listed = manager()->ListDocs(&error);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
    EXPECT_EQ(docs_->log.count("ListDocs"), 1u);
}

} // namespace
} // namespace document_listing_test
