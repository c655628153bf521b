// The help FAQ client against the stand-in service, and the offline pages of
// a small test bundle.
#include "fw_date.h"
#include "help_faq_services.h"
#include "manager_settings.h"
#include "manager_test_support.h"
#include "trusted_services.h"

namespace help_faq_test {
namespace {

using Records = VQCCDManager::HelpRecords;

class HelpFaqTest : public manager_test::ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        services_.start();
        ClientSettings::setForTesting(kHelpFaqBaseUrl.key,
                                      fw::Value(server_.baseUrl() + familysvc::HelpFaqServices::kBasePath));
        fw::Locale::setPreferredLanguagesForTesting({"en-US"});
    }
    void TearDown() override
    {
        server_.Stop();
        fw::Locale::setPreferredLanguagesForTesting({});
        ManagerFixture::TearDown();
    }
    static std::string text(const fw::Dictionary& record, const char* key)
    {
        const auto found = record.find(key);
        return found == record.end() ? "<absent>" : found->second.stringValue();
    }

    client_testing::TrustedServices services_;
    familysvc::FamilyServices& server_ = services_.server;
    familysvc::HelpFaqServices help_{server_};
};

TEST_F(HelpFaqTest, TheLanguageCodeGoesIntoTheQuery)
{
    const std::pair<const char*, const char*> locales[] = {{"en", "ENG"}, {"is", "ENG"}, {"zh-Hant-TW", "CHT"}};
    for (const auto& [locale, code] : locales) {
        fw::Locale::setPreferredLanguagesForTesting({locale});
        fw::ErrorPtr error;
        EXPECT_TRUE(manager()->getHelpRootCategoryFaq(7, &error));
        EXPECT_EQ(help_.targets().back(), std::string("/api/onlinefaq/deptfaq?langcode=") + code + "&os=ios&deptId=7");
    }
    manager()->getHelpFaq(7, 3);
    EXPECT_EQ(help_.targets().back(), "/api/onlinefaq/faq?langcode=CHT&os=ios&deptId=7&categoryid=3");
}

TEST_F(HelpFaqTest, DepartmentFaqReadsTheStatus)
{
    struct Case {
        const char* what;
        std::string answer;
        std::optional<size_t> entries;
        std::optional<int64_t> code; // none: error untouched
    };
    const Case cases[] = {
        {"status 5", R"({"intStatus":5,"Data":[{"Title":"x"}]})", std::nullopt, 5},
        {"empty list", R"({"intStatus":0,"Data":[]})", 0, 0},
        {"status as text", R"({"intStatus":"0 ok","Data":[{"Title":"x"}]})", 1, 0},
        {"no status", R"({"Data":[{"Title":"x"}]})", std::nullopt, -1},
        {"status not a number", R"({"intStatus":"ok","Data":[]})", std::nullopt, -1},
        {"no list", R"({"intStatus":0})", std::nullopt, 0},
        {"list null", R"({"intStatus":0,"Data":null})", 0, 0},
        {"not JSON", "<html>busy</html>", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        help_.ScriptReply("deptfaq", 200, c.answer);
        fw::ErrorPtr error = fw::Error::make("untouched", 99);
        const auto entries = manager()->getHelpRootCategoryFaq(1, &error);
        EXPECT_EQ(entries ? std::optional<size_t>(entries->size()) : std::nullopt, c.entries);
        if (c.code) {
            EXPECT_EQ(error->domain(), "Online FAQ");
            EXPECT_EQ(error->code(), *c.code);
        } else {
            EXPECT_EQ(error->domain(), "untouched");
        }
    }
}

TEST_F(HelpFaqTest, EntriesKeepTheirFieldsAndOnlyWebLinks)
{
    help_.ScriptReply("faq", 200, R"({"intStatus":0,"Data":[
        {"DeptID":"12abc","CategoryID":4,"FaqID":123,"Title":" \n Why?","content":"",
         "LinkURL":"https://help.example/a?b=1","DeptName":null,"categoryPic":"c.png"},
        {"DeptID":1,"Title":"No link","LinkURL":""},
        {"DeptID":1,"Title":"Script","LinkURL":"javascript:x"},
        {"DeptID":1,"Title":"File","LinkURL":"file:///etc/passwd"},
        "not an object",
        {"DeptID":1,"Title":"after the failure"}]})");
    const auto entries = manager()->getHelpFaq(12, 4);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 4u);
    const fw::Dictionary& first = (*entries)[0];
    EXPECT_EQ(first.at("DeptID"), fw::Value(12));
    EXPECT_EQ(first.at("CategoryID"), fw::Value(4));
    EXPECT_EQ(text(first, "faqID"), "123");
    EXPECT_EQ(text(first, "Title"), "Why?");
    EXPECT_EQ(text(first, "LinkURL"), "https://help.example/a?b=1");
    EXPECT_EQ(text(first, "categoryPic"), "c.png");
    EXPECT_EQ(text(first, "content"), "<absent>");
    EXPECT_EQ(text(first, "DeptName"), "<absent>");
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(text((*entries)[i], "LinkURL"), "<absent>") << i;
        EXPECT_NE(text((*entries)[i], "Title"), "<absent>") << i;
    }
}

TEST_F(HelpFaqTest, DepartmentsAndCategoriesFailWholeOnABadElement)
{
    help_.ScriptReply("dept", 200, R"({"intStatus":3,"Data":[{"DeptID":1,"DeptName":"A","DeptPic":"p"}]})");
    fw::ErrorPtr error;
    const auto departments = manager()->getHelpRootCategory(&error);
    ASSERT_TRUE(departments);
    ASSERT_EQ(departments->size(), 1u);
    EXPECT_EQ(text((*departments)[0], "DeptName"), "A");
    EXPECT_EQ(error->code(), 3);

    help_.ScriptReply("dept", 200, R"({"intStatus":0,"Data":[{"DeptID":1},7]})");
    error = nullptr;
    EXPECT_FALSE(manager()->getHelpRootCategory(&error));
    EXPECT_FALSE(error);

    help_.ScriptReply("category", 200, R"({"Data":{"DeptID":1}})");
    EXPECT_FALSE(manager()->getHelpChildCategory(1));
    help_.ScriptReply("category", 200, R"({"Data":[{"DeptID":2,"CategoryID":"5","CategoryName":"Sync"}]})");
    const auto categories = manager()->getHelpChildCategory(2);
    ASSERT_TRUE(categories);
    EXPECT_EQ((*categories)[0].at("CategoryID"), fw::Value(5));
    EXPECT_EQ(help_.targets().back(), "/api/onlinefaq/category?langcode=ENG&os=ios&deptId=2");
}

TEST_F(HelpFaqTest, AllFaqWalksEveryDepartmentAndReportsFailures)
{
    help_.ScriptReply("dept", 200, R"({"intStatus":0,"Data":[{"DeptID":1},{"DeptID":2},{"DeptID":3}]})");
    help_.ScriptReply("deptfaq", 200, R"({"intStatus":0,"Data":[{"Title":"a"},{"Title":"b"}]})");
    help_.ScriptReply("deptfaq", 200, R"({"intStatus":8})");
    help_.ScriptReply("deptfaq", 200, R"({"intStatus":0,"Data":[{"Title":"c"}]})");
    fw::ErrorPtr error;
    const auto all = manager()->getHelpAllFaq(&error);
    ASSERT_TRUE(all);
    std::vector<std::string> titles;
    for (const auto& entry : *all) {
        titles.push_back(text(entry, "Title"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(error->code(), 0);

    help_.ScriptReply("dept", 200, R"({"intStatus":3,"Data":[{"DeptID":1}]})");
    EXPECT_FALSE(manager()->getHelpAllFaq(&error));
    EXPECT_EQ(error->code(), 3);

    // No service: a failure with the transport's code, not an empty list.
    server_.Stop();
    EXPECT_FALSE(manager()->getHelpAllFaq(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "Online FAQ");
    EXPECT_LT(error->code(), 0);

    // Nor is a base address that is not https used.
    ClientSettings::setForTesting(kHelpFaqBaseUrl.key, fw::Value(std::string("http://127.0.0.1:1/api/onlinefaq")));
    EXPECT_FALSE(manager()->getHelpAllFaq(&error));
    EXPECT_EQ(error->code(), -14001);
}

TEST(HelpFaqTitle, MarkerTrimAndTheReferenceTable)
{
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {R"(<div class="maintitle2"> 
 Caf&#233; &quot;Q&quot; &amp; A&#39;s </div>)",
         "Caf\u00e9 \"Q\" &amp; A's"},
        {R"(<div class="maintitle2">one</div><div class="maintitle2">two</div>)", "one"},
        {R"(<div class="maintitle">none</div>)", std::nullopt},
        {R"(<div class="maintitle2">no end)", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [html, title] : cases) {
        EXPECT_EQ(VQCCDManager::getFAQTitle(html), title) << html.value_or("<none>");
    }
}

TEST_F(HelpFaqTest, OfflinePagesFollowTheServiceType)
{
    ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/9904001-iOS-ENG.html",
                                     R"(<div class="maintitle2">Photos on the PC</div>)"));
    ASSERT_TRUE(
        zaz::test::WriteFile(root_.bundlePath() + "/9908003-iOS-ENG.html", R"(<div class="maintitle2">Contact</div>)"));
    manager()->setServiceType(1);
    const Records pages = manager()->getOfflineCatagory();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(text(pages[0], "Title"), "Photos on the PC");
    EXPECT_EQ(text(pages[0], "LinkURL"), root_.bundlePath() + "/9904001-iOS-ENG.html");
    EXPECT_TRUE(pages[1].empty());
    EXPECT_EQ(text(pages[2], "Title"), "Contact");

    manager()->setServiceType(3);
    const Records one = manager()->getOfflineCatagory();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(text(one[0], "Title"), "Contact");
}

} // namespace
} // namespace help_faq_test
