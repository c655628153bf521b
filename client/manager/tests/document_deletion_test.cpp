// Deleting documents of either kind: the first failure ends the deletion and
// is returned, and the command layer's file-deleting state lasts exactly as
// long as each call, also when calls overlap.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "manager_test_support.h"

namespace document_deletion_test {
namespace {

using manager_test::datasetDetail;

constexpr uint64_t kDocsDataset = 987654321;

// The operations service: one scripted answer per request, in order ("{}"
// once the script is used up).
class ScriptedOps final : public YUBOPSCommander {
public:
    std::string request(const std::string& path, const std::string& method, const Parameters& parameters) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string line = method + " " + path;
        for (const auto& [key, value] : parameters) {
            line += " " + key + "=" + value;
        }
        requests.push_back(line);
        return requests.size() <= answers.size() ? answers[requests.size() - 1] : "{}";
    }
    std::optional<std::string> requestVideoLink() override { return std::nullopt; }
    bool logUpload(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, bool, bool,
                   bool) override
    {
        return false;
    }

    std::mutex mutex_;
    std::vector<std::string> answers;
    std::vector<std::string> requests;
};

// The documents client: each document's delete answers the status scripted
// for its name (200 otherwise); a held name waits until released.
class ScriptedDocs final : public YUBDocsCommander {
public:
    std::optional<DocumentList> ListDocs(fw::ErrorPtr*) override { return std::nullopt; }
    std::optional<std::string> deleteFile(const VQDocument& document, fw::ErrorPtr* error) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        deleted.push_back(document.entryName() + (isDeleting && isDeleting() ? " (deleting)" : ""));
        changed_.notify_all();
        changed_.wait(lock, [&] { return held.count(document.entryName()) == 0; });
        const auto scripted = statuses.find(document.entryName());
        const int64_t status = scripted != statuses.end() ? scripted->second : 200;
        if (status != kNoError) {
            *error = fw::Error::make("NSURLErrorDomain", status, "status", std::nullopt, nullptr);
        }
        return std::nullopt;
    }
    int32_t deleteDocument(const VQDocument&) override { return 0; }
    int32_t moveDocument(const VQDocument&, const std::string&) override { return 0; }
    int32_t readConflictDocs(DocumentList&, const VQDocument&) override { return 0; }
    std::optional<DocumentList> getDataSetChangeList(const std::string& version,
                                                     std::optional<std::string>* currentVersion) override
    {
        *currentVersion = version + "+1";
        return DocumentList{document("changed")};
    }

    static std::shared_ptr<VQDocument> document(const std::string& name, uint64_t deviceId = 0x1A2B)
    {
        auto record = std::make_shared<VQDocument>();
        record->setEntryName(name);
        record->setDeviceId(deviceId);
        return record;
    }
    void hold(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held.insert(name);
    }
    void release(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held.erase(name);
        changed_.notify_all();
    }
    void waitUntilCalled(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::minutes(2), [&] { return deleted.size() >= count; }));
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return deleted;
    }

    // A status that leaves the error out.
    static constexpr int64_t kNoError = 0;
    std::function<bool()> isDeleting;
    std::map<std::string, int64_t> statuses;
    std::set<std::string> held;
    std::vector<std::string> deleted;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class DocumentDeletionTest : public manager_test::ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        VQCCDManager::resetForTesting({ccdi_, scriptedOps_, scriptedDocs_, vql_});
        manager()->setServiceType(0);
        ASSERT_EQ(manager()->startCCD(), 0);
        signIn(42);
        scriptDatasets({datasetDetail(kDocsDataset, "Doc Pondra")});
        manager()->updateDatasetsWithCache(true);
        ASSERT_EQ(manager()->docsDatasetId(), kDocsDataset);
        // The current kind unless a test says otherwise.
        manager()->setIsOldDocsApi(false);
        const auto commander = manager()->ccdiCommander();
        scriptedDocs_->isDeleting = [commander] { return commander->isFileDeleting(); };
    }
    bool isFileDeleting() { return manager()->ccdiCommander()->isFileDeleting(); }
    static VQCCDManager::DocumentList documents(std::initializer_list<const char*> names)
    {
        VQCCDManager::DocumentList list;
        for (const char* name : names) {
            list.push_back(ScriptedDocs::document(name));
        }
        return list;
    }

    std::shared_ptr<ScriptedOps> scriptedOps_ = std::make_shared<ScriptedOps>();
    std::shared_ptr<ScriptedDocs> scriptedDocs_ = std::make_shared<ScriptedDocs>();
};

TEST_F(DocumentDeletionTest, CurrentKindStopsAtTheFirstFailedDelete)
{
    struct Case {
        const char* what;
        int64_t secondStatus;
        int32_t result;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {"all deleted", 200, 0, {"a (deleting)", "b (deleting)", "c (deleting)"}},
        {"second refused", 404, 404, {"a (deleting)", "b (deleting)"}},
        {"second without answer", -1009, -1009, {"a (deleting)", "b (deleting)"}},
        {"second reports nothing", ScriptedDocs::kNoError, -1, {"a (deleting)", "b (deleting)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scriptedDocs_->deleted.clear();
        scriptedDocs_->statuses = {{"b", c.secondStatus}};
        EXPECT_EQ(manager()->deleteFiles(documents({"a", "b", "c"})), c.result);
        EXPECT_EQ(scriptedDocs_->calls(), c.deleted);
        EXPECT_FALSE(isFileDeleting());
    }
    EXPECT_TRUE(scriptedOps_->requests.empty());
}

TEST_F(DocumentDeletionTest, OldKindChecksEachAnswer)
{
    manager()->setIsOldDocsApi(true);
    const std::string params = " datasetId=987654321 path=/1A2B/files/";
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int32_t result;
        size_t requests;
    };
    const Case cases[] = {
        {"all deleted", {"{}", R"({"result":0})", "{}"}, 0, 3},
        {"second refused by the service", {"{}", "Error:Unknown error"}, -300, 2},
        {"second a query error", {"{}", "Error:vssQueryError"}, -301, 2},
        {"second not JSON (no connection)", {"{}", "The Internet connection appears to be offline."}, -300, 2},
        {"second a JSON array", {"{}", "[]"}, -300, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scriptedOps_->requests.clear();
        scriptedOps_->answers = c.answers;
        EXPECT_EQ(manager()->deleteFiles(documents({"a.doc", "b c&d.xls", "e"})), c.result);
        const std::vector<std::string> all{"GET /ops/json/delete" + params + "a.doc userId=42",
                                           "GET /ops/json/delete" + params + "b c&d.xls userId=42",
                                           "GET /ops/json/delete" + params + "e userId=42"};
        EXPECT_EQ(scriptedOps_->requests, std::vector<std::string>(all.begin(), all.begin() + c.requests));
        EXPECT_FALSE(isFileDeleting());
    }
    EXPECT_TRUE(scriptedDocs_->calls().empty());
}

TEST_F(DocumentDeletionTest, EmptyListSucceedsAndReleasesTheState)
{
    EXPECT_EQ(manager()->deleteFiles({}), 0);
    EXPECT_FALSE(isFileDeleting());
}

TEST_F(DocumentDeletionTest, OverlappingDeletionsKeepTheStateUntilBothEnd)
{
    scriptedDocs_->hold("first");
    scriptedDocs_->hold("second");
    const auto manager = this->manager();
    std::thread one([manager] { EXPECT_EQ(manager->deleteFiles(documents({"first"})), 0); });
    std::thread two([manager] { EXPECT_EQ(manager->deleteFiles(documents({"second"})), 0); });
    scriptedDocs_->waitUntilCalled(2);

    scriptedDocs_->release("second");
    two.join();
    EXPECT_TRUE(isFileDeleting());

    scriptedDocs_->release("first");
    one.join();
    EXPECT_FALSE(isFileDeleting());
}

TEST_F(DocumentDeletionTest, ChangeListIsTheDocumentsClients)
{
    std::optional<std::string> current;
    const auto changes = manager()->getDataSetChangeList("7", &current);
    ASSERT_TRUE(changes.has_value());
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ((*changes)[0]->entryName(), "changed");
    EXPECT_EQ(current, "7+1");
}

} // namespace
} // namespace document_deletion_test
