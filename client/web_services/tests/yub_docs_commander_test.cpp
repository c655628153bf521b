#include "yub_docs_commander.h"

#include <gtest/gtest.h>

#include "client_log.h"
#include "client_views.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "fw_user_defaults.h"
#include "local_service_fake.h"
#include "vq_records.h"
#include "web_services_test_support.h"

namespace {

familysvc::Reply json(int status, std::string body)
{
    familysvc::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "application/json";
    return reply;
}

VQDocument record(const std::string& name, int64_t compId, int64_t revision)
{
    VQDocument document;
    document.setEntryName(name);
    document.setCompId(compId);
    document.setRevision(revision);
    return document;
}

class DocsCommanderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        view_->setLocalHostPort(std::to_string(service_.port()));
        view_->setLocalHttpHeaders({{"X-zaz-local", service_.credential()}, {"Accept", "application/json"}});
        auto phone = std::make_shared<VQDevice>();
        phone->setDeviceId(16);
        phone->setDeviceName("Phone");
        view_->setDevices({phone});
        view_->setDocsDatasetId(18446744073709551615ULL);
        ClientViews::installForTesting(view_, nullptr);
    }
    void TearDown() override { ClientViews::installForTesting(nullptr, nullptr); }

    std::string base() const { return service_.baseUrl(); }
    familysvc::Request last() const { return service_.requests().back(); }

    fw::testing::TempAppRoot root_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    localsvc::LocalServiceFake service_;
    YUBDocsCommander commander_;
};

TEST_F(DocsCommanderTest, AListingBuildsEachDocumentAndSendsOnlyTheLocalHeaders)
{
    service_.Script("GET", "/clouddoc/dir",
                    json(200, R"({"currentDirVersion":5,"fileList":[)"
                              R"({"name":"a.doc","compId":7,"numOfRevisions":2,"originDevice":"42","version":"4",)"
                              R"("latestRevision":{"revision":3,"size":"120","lastChanged":1700000000.5,)"
                              R"("updateDevice":16,"previewUri":"/clouddoc/preview/a"}},)"
                              R"({"name":"Work\\Plans\\q1.doc","compId":"8","numOfRevisions":1,"originDevice":"0x10"},)"
                              R"({"name":"c.doc","compId":9,"originDevice":"010","latestRevision":{"lastChanged":null}},)"
                              R"({"name":"d.doc","compId":10,"originDevice":""}]})"));
    fw::ErrorPtr error;
    const auto list = commander_.ListDocs(&error);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kDocsRequestErrorDomain);
    EXPECT_EQ(error->code(), 200);

    const VQDocument& a = *(*list)[0];
    EXPECT_EQ(a.objectId(), "R3_7_a.doc");
    EXPECT_EQ(a.fileRemoteUrl()->absoluteString(), base() + "/clouddoc/file/a.doc?compId=7&revision=3");
    EXPECT_EQ(a.thumbRemoteUrl()->absoluteString(), base() + "/clouddoc/preview/a");
    EXPECT_EQ(a.size(), 120);
    EXPECT_EQ(a.modifyTime(), 1700000000);
    EXPECT_EQ(a.updateDevice(), 16);
    EXPECT_EQ(a.version(), 4);
    EXPECT_EQ(a.isConflict(), 1);
    EXPECT_EQ(a.fileName(), "a.doc");

    // originDevice by its prefix's base, and the name of the linked device
    // it names.
    const struct {
        size_t index;
        uint64_t deviceId;
        const char* deviceName;
    } devices[] = {{0, 42, ""}, {1, 16, "Phone"}, {2, 8, ""}, {3, 0, ""}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.index);
        EXPECT_EQ((*list)[d.index]->deviceId(), d.deviceId);
        EXPECT_EQ((*list)[d.index]->deviceName(), d.deviceName);
    }
    const VQDocument& q1 = *(*list)[1];
    EXPECT_EQ(q1.fileName(), "q1.doc");
    EXPECT_EQ(q1.isConflict(), 0);
    EXPECT_EQ(q1.revision(), 0);
    EXPECT_FALSE(q1.thumbRemoteUrl());
    EXPECT_EQ((*list)[2]->modifyTime(), 0);

    const familysvc::Request sent = last();
    EXPECT_EQ(sent.target, "/clouddoc/dir");
    EXPECT_EQ(sent.header("x-zaz-local"), service_.credential());
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("cookie"), "");
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->integerForKey(kCurrentDirVersionKey), 5);
}

TEST_F(DocsCommanderTest, AListingKeepsTheReadableEntriesAndFailsOnlyForAnAnswerThatIsNoListing)
{
    service_.Script("GET", "/clouddoc/dir",
                    json(200, R"({"currentDirVersion":12,"fileList":[)"
                              R"({"name":"a.doc","compId":1,"latestRevision":{"revision":1,"size":5}},)"
                              R"({"name":"b.doc","compId":2,"latestRevision":{"revision":1,"size":null}},)"
                              R"({"name":"c.doc","compId":3,"latestRevision":{"revision":1,"size":7}}]})"));
    const auto list = commander_.ListDocs(nullptr);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->entryName(), "a.doc");
    EXPECT_EQ((*list)[1]->entryName(), "c.doc");
    EXPECT_NE(client_log::textForTesting().find("1 malformed documents left out, 2 read"), std::string::npos);
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->integerForKey(kCurrentDirVersionKey), 12);

    const struct {
        const char* name;
        familysvc::Reply reply;
        bool listed;
        int64_t code;
    } cases[] = {
        {"empty list", json(200, R"({"currentDirVersion":12,"fileList":[]})"), true, 200},
        {"not found", json(404, "no such dir"), false, 404},
        {"top level a list", json(200, R"([{"name":"a.doc"}])"), false, 200},
        {"fileList an object", json(200, R"({"fileList":{"name":"a.doc"}})"), false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.Script("GET", "/clouddoc/dir", c.reply);
        fw::ErrorPtr error;
        const auto answer = commander_.ListDocs(&error);
        EXPECT_EQ(answer.has_value(), c.listed);
        EXPECT_TRUE(!answer || answer->empty());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }
    fw::ErrorPtr error;
    service_.Script("GET", "/clouddoc/dir", json(404, "no such dir"));
    commander_.ListDocs(&error);
    EXPECT_EQ(error->localizedDescription(), "no such dir");
}

TEST_F(DocsCommanderTest, NamesTravelAsOnePathSegmentAndQueryValuesWhole)
{
    service_.Script("POST", "/clouddoc/file/", json(200, "0"));
    service_.Script("DELETE", "/clouddoc/file/", json(200, "0"));
    service_.Script("GET", "/ds/datasetchanges/", json(200, R"({"currentVersion":9,"changeList":[]})"));

    EXPECT_EQ(commander_.moveDocument(record("a&b?compId=9.doc", 7, 3), "c d.doc"), 0);
    familysvc::Request sent = last();
    EXPECT_EQ(sent.target, "/clouddoc/file/c%20d.doc?moveFrom=a%26b%3FcompId%3D9.doc&compId=7&revision=3");
    EXPECT_EQ(sent.params.find("moveFrom")->second, "a&b?compId=9.doc");
    EXPECT_EQ(sent.params.count("compId"), 1u);
    EXPECT_EQ(sent.body, "");

    EXPECT_EQ(commander_.deleteDocument(record("x?compId=9&revision=1 +", 7, 3)), 0);
    EXPECT_EQ(last().target, "/clouddoc/file/x%3FcompId%3D9&revision%3D1%20%2B?compId=7&revision=3");

    fw::ErrorPtr error;
    EXPECT_EQ(commander_.deleteFile(record("../dir.doc", 7, 3), &error), std::optional<std::string>("0"));
    EXPECT_EQ(last().target, "/clouddoc/file/..%2Fdir.doc?compId=7");
    EXPECT_EQ(last().body, "");
    VQDocument noComponent;
    noComponent.setEntryName("..");
    commander_.deleteFile(noComponent, &error);
    EXPECT_EQ(last().target, "/clouddoc/file/%2E%2E");

    std::optional<std::string> current;
    ASSERT_TRUE(commander_.getDataSetChangeList("3&x=1", &current));
    EXPECT_EQ(last().target, "/ds/datasetchanges/18446744073709551615?changeSince=3%26x%3D1");
    EXPECT_EQ(current, std::optional<std::string>("9"));
}

TEST_F(DocsCommanderTest, MoveAndDeleteAnswerTheStatusOrTheTransportCode)
{
    service_.Script("POST", "/clouddoc/file/", json(409, "conflict"));
    EXPECT_EQ(commander_.moveDocument(record("a.doc", 7, 3), "b.doc"), 409);
    service_.Script("DELETE", "/clouddoc/file/", json(200, "not a number"));
    EXPECT_EQ(commander_.deleteDocument(record("a.doc", 7, 3)), 0);

    view_->setLocalHostPort(std::to_string(web_services_test::freedPort()));
    EXPECT_LT(commander_.moveDocument(record("a.doc", 7, 3), "b.doc"), 0);
    view_->setLocalHostPort(std::nullopt);
    fw::ErrorPtr error;
    EXPECT_EQ(commander_.ListDocs(&error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_LT(error->code(), 0);
}

TEST_F(DocsCommanderTest, RevisionsAreAppendedUpToTheAnswersEndAndAMalformedOneIsLeftOut)
{
    service_.Script("GET", "/clouddoc/filemetadata/",
                    json(200, R"({"name":"a b.doc","numOfRevisions":3,"revisionList":[)"
                              R"({"revision":"2","size":10,"lastChanged":"1700000000","updateDevice":16},)"
                              R"({"revision":3,"size":null},)"
                              R"({"revision":4,"size":"12","previewUri":"/p/4"}]})"));
    YUBDocsCommander::DocumentList revisions;
    ASSERT_EQ(commander_.readConflictDocs(revisions, record("dir\\a b.doc", 7, 4)), 0);
    EXPECT_EQ(last().target, "/clouddoc/filemetadata/dir%5Ca%20b.doc?compId=7");
    ASSERT_EQ(revisions.size(), 2u);
    const VQDocument& second = *revisions[0];
    EXPECT_EQ(second.objectId(), "R2_a b.doc");
    EXPECT_EQ(second.fileRemoteUrl()->absoluteString(), base() + "/clouddoc/file/a%20b.doc?compId=7&revision=2");
    EXPECT_EQ(second.deviceId(), 16u);
    EXPECT_EQ(second.deviceName(), "Phone");
    EXPECT_EQ(second.modifyTime(), 1700000000);
    EXPECT_EQ(second.fileName(), "a b.doc");
    EXPECT_EQ(second.isConflict(), 1);
    EXPECT_EQ(revisions[1]->revision(), 4);
    EXPECT_EQ(revisions[1]->thumbRemoteUrl()->absoluteString(), base() + "/p/4");

    service_.Script("GET", "/clouddoc/filemetadata/", json(200, R"({"name":"a.doc","revisionList":null})"));
    EXPECT_EQ(commander_.readConflictDocs(revisions, record("a.doc", 7, 4)), -1);
    service_.Script("GET", "/clouddoc/filemetadata/", json(200, R"(["a.doc"])"));
    EXPECT_EQ(commander_.readConflictDocs(revisions, record("a.doc", 7, 4)), -1);
    EXPECT_EQ(revisions.size(), 2u);
}

TEST_F(DocsCommanderTest, AChangeListNamesEachChangeAndSkipsEntriesThatAreNoObjects)
{
    service_.Script("GET", "/ds/datasetchanges/",
                    json(200, R"({"currentVersion":"v9","changeList":[)"
                              R"({"name":"  \n a doc ","compId":"7","isDeleted":true},)"
                              R"("stray",{"name":"b.doc","compId":8,"isDeleted":false}]})"));
    std::optional<std::string> current = "before";
    const auto changes = commander_.getDataSetChangeList("4", &current);
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_EQ((*changes)[0]->entryName(), "a doc ");
    EXPECT_EQ((*changes)[0]->compId(), 7);
    EXPECT_EQ((*changes)[0]->deleteTime(), 1);
    EXPECT_EQ((*changes)[1]->deleteTime(), 0);
    EXPECT_EQ(current, std::optional<std::string>("v9"));

    current = "before";
    service_.Script("GET", "/ds/datasetchanges/", json(500, "down"));
    EXPECT_EQ(commander_.getDataSetChangeList("4", &current), std::nullopt);
    EXPECT_EQ(current, std::optional<std::string>("before"));
}

} // namespace
