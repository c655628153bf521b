#include <gtest/gtest.h>

#include "fake_engine_manager_view.h"
#include "fw_json.h"
#include "vq_media_records.h"
#include "yub_ccdlh_commander.h"

namespace remote_json_test {
namespace {

using Repair = YUBCCDLHCommander::AnswerRepair;

std::shared_ptr<VQDevice> pc(uint64_t id, uint64_t dataset)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(id);
    device->setRfDatasetId(dataset);
    return device;
}

fw::Value json(const std::string& text)
{
    std::optional<fw::Value> value = fw::JSON::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(fw::Value());
}

std::string nameRead(const std::string& answer, Repair repair, bool* repaired = nullptr)
{
    std::optional<fw::Value> value = YUBCCDLHCommander::readAnswer(answer, repair, repaired);
    if (!value) {
        return "<none>";
    }
    const fw::Value* name = value->find("name");
    return name != nullptr ? name->stringValue() : "<missing>";
}

TEST(RemoteJson, AnswersParseAsReceivedAndAreRepairedOnlyWhenThatFails)
{
    struct Case {
        const char* answer;
        Repair repair;
        const char* name;
        bool repaired;
    };
    const Case cases[] = {
        {R"({"name":"caf\u00e9"})", Repair::fixEscapes, "caf\xc3\xa9", false},
        {R"({"name":"D:\\"})", Repair::fixEscapes, "D:\\", false},
        {R"({"name":"say \"hi\""})", Repair::fixEscapes, "say \"hi\"", false},
        {R"({"name":"line\nnext"})", Repair::fixEscapes, "line\nnext", false},
        // A raw Windows path is no JSON; the repair reads it.
        {R"({"name":"C:\Users"})", Repair::fixEscapes, "C:\\Users", true},
        {R"({"name":"C:\Users"})", Repair::doubleBackslashes, "C:\\Users", true},
        {R"({"name":"C:\Users"})", Repair::doubleBackslashesTwice, "C:\\\\Users", true},
        {R"({"name":"C:\Users"})", Repair::none, "<none>", false},
        {"not json", Repair::fixEscapes, "<none>", false},
    };
    for (const Case& c : cases) {
        bool repaired = !c.repaired;
        EXPECT_EQ(nameRead(c.answer, c.repair, &repaired), c.name) << c.answer;
        if (std::string(c.name) != "<none>") {
            EXPECT_EQ(repaired, c.repaired) << c.answer;
        }
    }
}

TEST(RemoteJson, RepairOfEscapes)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"(a\b)", R"(a\\b)"},
        {R"(a\\b)", R"(a\\b)"},
        {R"(a\\\b)", R"(a\\\\b)"},
        {R"(\")", R"(\")"},
        {R"(\\")", R"(\")"},
        {R"(\\\")", R"(\\\")"},
        {R"(\u00e9)", R"(\\u00e9)"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        YUBCCDLHCommander::fixIncorrectJSONString(text);
        EXPECT_EQ(text, out) << in;
    }
}

TEST(RemoteJson, BodyBuilderWritesCheckedValuesAndEscapedKeys)
{
    EXPECT_EQ(YUBCCDLHCommander::createJSONString({}), "{}");
    const std::optional<std::string> body =
        YUBCCDLHCommander::createJSONString({{"a\"b", "\"x\\\\y\""}, {"n", "18446744073709551615"}, {"t", "true"}});
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, R"({"a\"b":"x\\y","n":18446744073709551615,"t":true})");
    const fw::Value parsed = json(*body);
    EXPECT_EQ(parsed.find("a\"b")->stringValue(), "x\\y");
    EXPECT_EQ(parsed.find("n")->unsignedLongLongValue(), UINT64_MAX);
    // Pasted text that is not one JSON value would change the object.
    for (const char* bad : {"", "x", "\"open", "1,\"z\":2", "{\"a\":1", "true false"}) {
        EXPECT_FALSE(YUBCCDLHCommander::createJSONString({{"k", bad}})) << bad;
    }
    EXPECT_FALSE(YUBCCDLHCommander::createJSONString({{"bad\xff", "1"}}));
}

class EntryTest : public ::testing::Test {
protected:
    FakeEngineManagerView view_;
    YUBCCDLHCommander commander_{view_, "/nonexistent"};
    std::shared_ptr<VQDevice> device_ = pc(12, 18446744073709551610ull);
};

TEST_F(EntryTest, ReadsEveryMemberOfAnEntry)
{
    struct Case {
        const char* entry;
        std::optional<std::string> parent;
        const char* entryName;
        const char* fileName;
        int32_t type;
        std::optional<std::string> target;
        int64_t time;
        uint64_t size;
        const char* path;
    };
    const Case cases[] = {
        {R"({"name":"a.txt","displayName":"A","type":"file","lastChanged":1700000000123,"size":5368709120})",
         std::string("Docs"), "a.txt", "A", 0, std::nullopt, 1700000000, 5368709120ull, "Docs/a.txt"},
        {R"({"name":"a.txt","lastChanged":1700000000})", std::string(""), "a.txt", "a.txt", 0, std::nullopt,
         1700000000, 0, "/a.txt"},
        {R"({"name":"Docs","type":"dir","lastChanged":-5000})", std::string(""), "Docs", "Docs", 1, std::nullopt, -5,
         0, "Docs/"},
        {R"({"name":"l","type":"shortcut","target_path":"C:\\x","target_type":"file"})", std::string("P"), "l", "l",
         2, std::string("C:\\x"), 0, 0, "P/l"},
        {R"({"name":"l","type":"shortcut","target_path":"C:\\x","target_type":"dir"})", std::string("P"), "l", "l",
         3, std::string("C:\\x"), 0, 0, "P/l"},
        {R"({"name":"l","type":"shortcut","target_path":"C:\\x","target_type":"drive"})", std::string("P"), "l", "l",
         2, std::nullopt, 0, 0, "P/l"},
        // Search results carry their whole path and no parent.
        {R"({"name":"ignored","path":"C:/Users/r.txt","size":18446744073709551615})", std::nullopt, "r.txt", "r.txt",
         0, std::nullopt, 0, UINT64_MAX, "C:/Users/r.txt"},
    };
    for (const Case& c : cases) {
        const VQFile file = commander_.parseRemoteFilefromJson(json(c.entry), c.parent, *device_);
        EXPECT_EQ(file.entryName, c.entryName) << c.entry;
        EXPECT_EQ(file.fileName, c.fileName) << c.entry;
        EXPECT_EQ(file.fileType, c.type) << c.entry;
        EXPECT_EQ(file.shortcutTargetPath, c.target) << c.entry;
        EXPECT_EQ(file.updatedTime, c.time) << c.entry;
        EXPECT_EQ(file.size, c.size) << c.entry;
        EXPECT_EQ(file.path, c.path) << c.entry;
        EXPECT_EQ(file.objectId, "12/" + std::to_string(c.time) + "/" + c.path) << c.entry;
        EXPECT_EQ(view_.remoteURLCalls().back(), std::make_pair(std::string(c.path), uint64_t(18446744073709551610ull)));
        ASSERT_TRUE(file.remoteUrl);
        EXPECT_EQ(file.remoteUrl->absoluteString(),
                  "http://remote.test/18446744073709551610/" + fw::percentEncode(c.path, fw::CharacterSet::urlPathSegment()));
    }
}

TEST_F(EntryTest, WrongTypesAndMissingMembersNeverFail)
{
    for (const char* entry : {"{}", "[]", R"({"name":5,"type":["dir"],"size":"12","lastChanged":null})"}) {
        const VQFile file = commander_.parseRemoteFilefromJson(json(entry), std::string("P"), *device_);
        EXPECT_EQ(file.fileType, VQFile::kFile) << entry;
        EXPECT_EQ(file.updatedTime, 0) << entry;
    }
}

} // namespace
} // namespace remote_json_test
