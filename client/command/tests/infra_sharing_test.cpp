// Waking a device, infrastructure requests and the photo share: what each
// sends, what comes back, and what is refused before the engine.
#include <string>
#include <vector>

#include "command_fixture.h"

namespace infra_sharing_test {
namespace {

using InfraSharingTest = command_test::CommandFixture;

TEST_F(InfraSharingTest, WakeUpIsForTheManagersAccount)
{
    // The signed-in user is 5 and the view's account is 42, so the user id found in the request
    // shows which of the two was taken.
    signIn(5);
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(42);
    view_.setUserAccount(account);
    // A scripted failure shows that the engine's code is handed back unchanged, while the request
    // is still recorded.
    ccdi_->script("CCDIRemoteWakeup", -14170);
    EXPECT_EQ(commander_->remoteWakeup(9), -14170);
    const auto sent = ccdi_->inputs<ccd::RemoteWakeupInput>("CCDIRemoteWakeup");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user_id(), 42u);
    EXPECT_EQ(sent[0].device_id(), 9u);
    EXPECT_TRUE(command_test::loggedLine("End remoteWakeup --- FAIL! Error Code: -14170"));
}

TEST_F(InfraSharingTest, OnlyPlainOperationPathsAndKnownMethodsReachTheEngine)
{
    struct Case {
        std::string path;
        int32_t method;
        bool sent;
    };
    // Refused are a leading slash, a ".." step, "?", "#", line breaks, a full URL, an empty path
    // and the methods 0 and 3. The last row shows that a colon within a path is accepted, so the
    // URL is not refused for any colon whatever its place.
    const Case cases[] = {
        {"json/x", 2, true},  {"/json", 2, false},  {"../x", 2, false},    {"json/../x", 1, false},   {"a?b", 2, false},
        {"a#b", 2, false},    {"a\nb", 2, false},   {"a\rb", 2, false},    {"https://h/x", 2, false}, {"", 2, false},
        {"json/x", 3, false}, {"json/x", 0, false}, {"json/a:b", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.method));
        // The recorder keeps the calls of all rows, so each row compares with the count before its
        // own call.
        const size_t before = ccdi_->count("CCDIInfraHttpRequest");
        int32_t status = -1;
        const int32_t code = commander_->sendInfraHttpRequest(c.path, c.method, "pw=SECRET", &status, nullptr, 42);
        EXPECT_EQ(code, c.sent ? 0 : -14101);
        EXPECT_EQ(ccdi_->count("CCDIInfraHttpRequest") - before, c.sent ? 1u : 0u);
    }
    // The first row is one that was sent, so the first recorded request belongs to it: path
    // "json/x" with method 2.
    const auto first = ccdi_->inputs<ccd::InfraHttpRequestInput>("CCDIInfraHttpRequest")[0];
    EXPECT_EQ(first.user_id(), 42u);
    EXPECT_EQ(first.service(), 1);
    EXPECT_TRUE(first.secure());
    // The flag has to be present and false, which is not the same as being left out of the
    // request.
    EXPECT_TRUE(first.has_privileged_operation() && !first.privileged_operation());
    EXPECT_EQ(first.method(), 2);
    EXPECT_EQ(first.post_data(), "pw=SECRET");
    const std::string log = command_test::clientLogText();
    // The body is logged as its size alone; "pw=SECRET" has nine characters, hence "9 bytes" in
    // the line expected below.
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    EXPECT_TRUE(command_test::loggedLine("sendInfraHttpRequest: json/x, 2, 9 bytes, 42"));
    EXPECT_TRUE(command_test::loggedLine("End sendInfraHttpRequest --- FAIL! Error Code: -14101"));
}

TEST_F(InfraSharingTest, RequestWithoutUserOrBodySendsNeither)
{
    ccd::InfraHttpRequestOutput answer;
    // This answer has a response code but no body, so the status is written while the response
    // text keeps what the caller put in.
    answer.set_response_code(404);
    ccdi_->script("CCDIInfraHttpRequest", 0, answer);
    int32_t status = 0;
    std::optional<std::string> response = "untouched";
    EXPECT_EQ(commander_->sendInfraHttpRequest("json/x", 1, std::nullopt, &status, &response, 0), 0);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(response, "untouched");
    const auto sent = ccdi_->inputs<ccd::InfraHttpRequestInput>("CCDIInfraHttpRequest")[0];
    // User id 0 and an absent body are left out of the request and not sent as 0 or as empty text.
    EXPECT_FALSE(sent.has_user_id());
    EXPECT_FALSE(sent.has_post_data());

    // Now the answer has a body but the call fails, so the body must not reach the caller.
    answer.set_response_data("{}");
    ccdi_->script("CCDIInfraHttpRequest", -14118, answer);
    EXPECT_EQ(commander_->sendInfraHttpRequest("json/x", 1, std::nullopt, &status, &response, 7), -14118);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(response, "untouched");
}

TEST_F(InfraSharingTest, StoreSendsOnlyWhatIsGivenAndWritesOutsOnlyOnSuccess)
{
    signIn(3);
    ccd::SharedFilesStoreFileOutput stored;
    // The same stored answer serves both calls in this test, so what differs between them is the
    // engine's code and the optional arguments.
    stored.set_comp_id(11);
    stored.set_name("n.jpg");
    ccdi_->script("CCDISharedFilesStoreFile", 0, stored);
    uint64_t compId = 0;
    std::optional<std::string> name;
    EXPECT_EQ(commander_->photoSharingStoreFile("/p/a.jpg", std::nullopt, std::nullopt, &compId, &name), 0);
    EXPECT_EQ(compId, 11u);
    EXPECT_EQ(name, "n.jpg");
    const auto sent = ccdi_->inputs<ccd::SharedFilesStoreFileInput>("CCDISharedFilesStoreFile")[0];
    EXPECT_EQ(sent.user_id(), 3u);
    EXPECT_EQ(sent.file_path(), "/p/a.jpg");
    // Metadata and preview path were not given, so neither field may be present, not even as empty
    // text.
    EXPECT_FALSE(sent.has_opaque_metadata() || sent.has_preview_path());

    ccdi_->script("CCDISharedFilesStoreFile", -14120, stored);
    // Both outputs get values that differ from the answer's 11 and "n.jpg", so a write on the
    // failing call would show.
    compId = 99;
    name = "kept";
    EXPECT_EQ(commander_->photoSharingStoreFile("/p/a.jpg", "m", "/p/prev.jpg", &compId, &name), -14120);
    EXPECT_EQ(compId, 99u);
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(command_test::loggedLine("End photoSharingStoreFile --- FAIL! Error Code: -14120"));
}

TEST_F(InfraSharingTest, QueryWritesItsResultOnlyForRecords)
{
    std::vector<std::shared_ptr<VQPhotoSharingObject>> result;
    auto* out = &result;
    // Nothing is scripted here, so the engine answers success without records and the list stays
    // empty.
    EXPECT_EQ(commander_->photoSharingQueryWithSyncFeature(81, std::nullopt, std::nullopt, out), 0);
    EXPECT_TRUE(result.empty());

    ccd::SharedFilesQueryOutput answer;
    // The first record lacks revision and metadata, the second lacks recipients. A missing
    // revision reads as 0, while missing metadata or recipients stay absent.
    ccd::SharedFilesQueryObject* first = answer.add_objects();
    first->set_comp_id(1);
    first->set_name("one");
    first->add_recipients("a@example.com");
    first->add_recipients("b@example.com");
    ccd::SharedFilesQueryObject* second = answer.add_objects();
    second->set_comp_id(2);
    second->set_revision(5);
    second->set_name("two");
    second->set_opaque_metadata("meta");
    ccdi_->script("CCDISharedFilesQuery", 0, answer);
    EXPECT_EQ(commander_->photoSharingQueryWithSyncFeature(82, "name = 'x'", "name ASC", out), 0);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]->compId, 1u);
    EXPECT_EQ(result[0]->revision, 0u);
    EXPECT_EQ(result[0]->recipients, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_FALSE(result[0]->metadata);
    EXPECT_EQ(result[1]->name, "two");
    EXPECT_EQ(result[1]->revision, 5u);
    EXPECT_EQ(result[1]->metadata, "meta");
    EXPECT_FALSE(result[1]->recipients);
    const auto sent = ccdi_->inputs<ccd::SharedFilesQueryInput>("CCDISharedFilesQuery");
    // The first query gave neither search nor sort, and both fields are left out of the request.
    EXPECT_FALSE(sent[0].has_search() || sent[0].has_sort());
    EXPECT_EQ(sent[1].sync_feature(), 82);
    EXPECT_EQ(sent[1].search(), "name = 'x'");
    EXPECT_EQ(sent[1].sort(), "name ASC");

    // Feature 8 is refused before the engine is reached: the count of queries stays at 2 and the
    // list keeps the two records of the query before.
    EXPECT_EQ(commander_->photoSharingQueryWithSyncFeature(8, std::nullopt, std::nullopt, out), -14101);
    EXPECT_EQ(ccdi_->count("CCDISharedFilesQuery"), 2u);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_TRUE(command_test::loggedLine("End photoSharingQueryWithSyncFeature --- FAIL! Error Code: -14101"));
}

TEST_F(InfraSharingTest, ShareUnshareAndDeleteSendOneRecipientAsGiven)
{
    signIn(3);
    // The recipient comes with a display name and has to arrive in that form, as a single entry
    // that is neither split nor reduced to the address.
    EXPECT_EQ(commander_->photoSharingShareFileByCompId(7, "n", "Bob <b@example.com>", true), 0);
    EXPECT_EQ(commander_->photoSharingShareFileByCompId(7, "n", "c@example.com", false), 0);
    // A failing unshare returns its code, and the delete that follows still goes through.
    ccdi_->script("CCDISharedFilesUnshareFile", -1);
    EXPECT_EQ(commander_->photoSharingUnshareFileByCompId(7, "n", "c@example.com"), -1);
    EXPECT_EQ(commander_->photoSharingDeleteFileByCompId(7, "n"), 0);

    const auto shared = ccdi_->inputs<ccd::SharedFilesShareFileInput>("CCDISharedFilesShareFile");
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].recipients_size(), 1);
    EXPECT_EQ(shared[0].recipients(0), "Bob <b@example.com>");
    EXPECT_TRUE(shared[0].send_mail());
    // A false mail flag is sent as false and not left out, so the engine does not have to fall
    // back on a default.
    EXPECT_TRUE(shared[1].has_send_mail() && !shared[1].send_mail());
    const auto unshared = ccdi_->inputs<ccd::SharedFilesUnshareFileInput>("CCDISharedFilesUnshareFile")[0];
    EXPECT_EQ(unshared.comp_id(), 7u);
    EXPECT_EQ(unshared.recipients_size(), 1);
    const auto deleted = ccdi_->inputs<ccd::SharedFilesDeleteSharedFileInput>("CCDISharedFilesDeleteSharedFile")[0];
    EXPECT_EQ(deleted.user_id(), 3u);
    EXPECT_EQ(deleted.name(), "n");
    EXPECT_TRUE(
        command_test::loggedLine("photoSharingShareFileByCompId:7, name:n, recipient:c@example.com isSendMail: 0"));
    EXPECT_TRUE(command_test::loggedLine("End photoSharingUnshareFileByCompId --- FAIL! Error Code: -1"));
    EXPECT_TRUE(command_test::loggedLine("End photoSharingDeleteFileByCompId --- PASS!"));
}

} // namespace
} // namespace infra_sharing_test
