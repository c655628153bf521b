#include "remote_files_test_support.h"

namespace remote_files_test {
namespace {

using remote_files_test_support::json;
using remote_files_test_support::kDatasetText;

class RemoteFilesTest : public remote_files_test_support::RemoteTest {};

TEST_F(RemoteFilesTest, ListingRequestPaths)
{
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> condition;
        std::optional<std::string> sort;
        std::string target;
    };
    const std::string dir = prefix("/rf/dir/");
    const Case cases[] = {
        {std::string("Users/Public"), std::string("index = '1' and max = '50'"), std::string("name"),
         dir + "/Users%2FPublic?index=1&max=50&sortBy=name"},
        {std::string("x"), std::string("INDEX = '0' AND MAX = '20'"), std::nullopt, dir + "/x?index=0&max=20"},
        {std::string("x"), std::string("max = '20'"), std::string("size"), dir + "/x?max=20&sortBy=size"},
        {std::string("x"), std::nullopt, std::string("size"), dir + "/x?sortBy=size"},
        {std::string("x"), std::string("index and max = 5"), std::nullopt, dir + "/x?max=5"},
        {std::string("x"), std::string("index = 'a&b c'"), std::string("n&m"), dir + "/x?index=a%26b%20c&sortBy=n%26m"},
        {std::nullopt, std::nullopt, std::nullopt, dir},
        {std::string(""), std::nullopt, std::nullopt, dir + "//"},
        {std::string("Music/"), std::nullopt, std::nullopt, dir + "/Music"},
        {std::string("Music//Rock/./"), std::nullopt, std::nullopt, dir + "/Music%2FRock"},
        {std::string(".."), std::nullopt, std::nullopt, dir + "/%2E%2E"},
    };
    for (const Case& c : cases) {
        std::vector<VQFile> list;
        fw::ErrorPtr error;
        const auto sent = sentBy([&] { EXPECT_EQ(commander_->readRemoteFiles(list, c.path, pc_.get(), c.condition, c.sort, &error), 0); });
        ASSERT_EQ(sent.size(), 1u) << c.target;
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(error->code(), 200);
        EXPECT_EQ(list.size(), 4u) << c.target;
    }
}

TEST_F(RemoteFilesTest, ListingNamesEntriesFromTheirFolder)
{
    std::vector<VQFile> list;
    ASSERT_EQ(commander_->readRemoteFiles(list, std::string("Music/Rock"), pc_.get(), nullptr), 0);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].path, "Music/Rock/Desktop");
    EXPECT_EQ(list[1].fileName, "Report");
    EXPECT_EQ(list[1].size, 5368709120ull);
    EXPECT_EQ(list[1].updatedTime, 1700000000);
    EXPECT_EQ(list[2].fileType, VQFile::kFolderShortcut);
    EXPECT_EQ(list[2].shortcutTargetPath, "C:\\Users\\Public\\Music");
    // No path: each entry is named from its own "path".
    list.clear();
    ASSERT_EQ(commander_->readRemoteFiles(list, std::nullopt, pc_.get(), nullptr), 0);
    EXPECT_EQ(list[0].entryName, "C:\\Users\\Public\\Desktop");
    EXPECT_EQ(list[0].path, "C:\\Users\\Public\\Desktop");
    fw::Array raw;
    ASSERT_EQ(commander_->readRemoteFilesFullAttributes(raw, std::string("x"), pc_.get(), std::nullopt, std::nullopt,
                                                        nullptr),
              0);
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[3].find("isSystem")->boolValue(), true);
}

TEST_F(RemoteFilesTest, ListingAnswers)
{
    struct Case {
        familysvc::Reply reply;
        int32_t result;
        size_t listed; // entries in the list after the call, one was there before
        size_t raw;    // the same for the full-attribute form
    };
    const Case cases[] = {
        {json(200, ""), 403, 1, 1},
        {json(200, "\xff\xfe"), 403, 1, 1},
        {json(404, "{}"), 404, 1, 1},
        {json(201, R"({"fileList":[{"name":"a"}]})"), 201, 1, 1},
        {json(200, "not json"), 3840, 1, 1},
        {json(200, R"({"fileList":null})"), 0, 1, 1},
        {json(200, "{}"), 0, 1, 1},
        {json(200, "[1]"), 0, 1, 1},
        {json(200, R"({"fileList":"a"})"), 0, 1, 1},
        {json(200, R"({"fileList":[{"name":"a"},{"name":"b"},5,{"name":"d"}]})"), 0, 3, 5},
        {json(200, R"({"fileList":[{"name":"caf\u00e9 \"q\" D:\\"}]})"), 0, 2, 2},
    };
    for (const Case& c : cases) {
        service_.Script("GET", "/rf/dir/", c.reply);
        std::vector<VQFile> list(1);
        list[0].entryName = "kept";
        EXPECT_EQ(commander_->readRemoteFiles(list, std::string("p"), pc_.get(), nullptr), c.result) << c.reply.body;
        EXPECT_EQ(list.size(), c.listed) << c.reply.body;
        EXPECT_EQ(list[0].entryName, "kept");
        fw::Array raw{fw::Value("kept")};
        EXPECT_EQ(commander_->readRemoteFilesFullAttributes(raw, std::string("p"), pc_.get(), std::nullopt,
                                                            std::nullopt, nullptr),
                  c.result);
        EXPECT_EQ(raw.size(), c.raw) << c.reply.body;
    }
    std::vector<VQFile> list;
    ASSERT_EQ(commander_->readRemoteFiles(list, std::string("p"), pc_.get(), nullptr), 0);
    EXPECT_EQ(list.at(0).entryName, "caf\xc3\xa9 \"q\" D:\\");
}

TEST_F(RemoteFilesTest, DrivesAndLibraries)
{
    std::vector<VQDrive> drives;
    ASSERT_EQ(commander_->readRemoteDrive(drives, pc_.get(), nullptr), 0);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[1].driveType, "removable");
    EXPECT_EQ(service_.requests().back().target, prefix("/rf/dir/") + "/Computer");

    service_.Script("GET", "/rf/dir/", json(200, R"({"fileList":[{"name":" D:","driveType":"fixed"},)"
                                                 R"({"name":"Filenames","driveType":"driveTypes"}]})"));
    drives.clear();
    ASSERT_EQ(commander_->readRemoteDrive(drives, pc_.get(), nullptr), 0);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].entryName, "D:");
    EXPECT_EQ(drives[0].path, "Computer/D:");
    EXPECT_EQ(drives[1].entryName, "Filenames");
    EXPECT_EQ(drives[1].driveType, "driveTypes");
    // An answer with raw backslashes is read by the repair, which cuts at the
    // member's name.
    service_.Script("GET", "/rf/dir/", json(200, R"({"fileList":[{"name":"C:\Filenames","driveType":"x"}]})"));
    drives.clear();
    ASSERT_EQ(commander_->readRemoteDrive(drives, pc_.get(), nullptr), 0);
    EXPECT_EQ(drives.at(0).entryName, "C:\\File");

    service_.Script("GET", "/rf/dir/", json(200, R"({"fileList":[{"name":"C:\Users"},{"name":"caf\u00e9"}]})"));
    std::vector<VQFile> libraries;
    ASSERT_EQ(commander_->readRemoteLibraries(libraries, pc_.get(), nullptr), 0);
    EXPECT_EQ(service_.requests().back().target, prefix("/rf/dir/") + "/Libraries");
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].entryName, "C:\\\\Users");
    EXPECT_EQ(libraries[0].path, "Libraries/C:\\\\Users");
    service_.Script("GET", "/rf/dir/", json(200, R"({"fileList":[{"name":"caf\u00e9"}]})"));
    libraries.clear();
    ASSERT_EQ(commander_->readRemoteLibraries(libraries, pc_.get(), nullptr), 0);
    EXPECT_EQ(libraries.at(0).entryName, "caf\xc3\xa9");
}

TEST_F(RemoteFilesTest, GetRemoteFile)
{
    // The given record carries a stale dataset; the listed device's is used.
    const auto given = device(12, 999);
    const std::string meta = prefix("/rf/filemetadata/");
    struct Case {
        const char* name;
        bool slot;
        std::shared_ptr<VQDevice> device;
        std::optional<familysvc::Reply> reply;
        int32_t result;
        size_t sent;
        bool recordSet;
    };
    const Case cases[] = {
        {"no slot", false, given, std::nullopt, -14001, 0, false},
        {"not listed", true, device(77, 5), std::nullopt, -14001, 0, false},
        {"no device", true, nullptr, std::nullopt, -14001, 0, false},
        {"hidden", true, given, json(200, R"({"name":"h","isHidden":true})"), -108, 1, false},
        {"no target", true, given, json(200, R"({"name":"l","type":"shortcut","target_type":"x"})"), -109, 1, true},
        {"not json", true, given, json(200, "oops"), 3840, 1, false},
        {"a list", true, given, json(200, "[]"), 3840, 1, false},
        {"empty", true, given, json(200, ""), -1, 1, false},
        {"refused", true, given, json(404, ""), 404, 1, false},
        {"found", true, given, json(200, R"({"name":"a.txt","type":"file","lastChanged":1700000000})"), 0, 1, true},
    };
    for (const Case& c : cases) {
        if (c.reply) {
            service_.Script("GET", "/rf/filemetadata/", *c.reply);
        }
        std::optional<VQFile> file;
        file.emplace().entryName = "before";
        fw::ErrorPtr error;
        const auto sent = sentBy([&] {
            EXPECT_EQ(commander_->getRemoteFile(c.slot ? &file : nullptr, std::string("Docs/a.txt"), c.device.get(),
                                                &error),
                      c.result)
                << c.name;
        });
        ASSERT_EQ(sent.size(), c.sent) << c.name;
        if (c.sent == 0) {
            EXPECT_EQ(error->domain(), "VQ_ERROR_PARAMETER") << c.name;
        } else {
            EXPECT_EQ(sent[0].target, meta + "/Docs%2Fa.txt") << c.name;
        }
        EXPECT_EQ(file->entryName != "before", c.recordSet) << c.name;
    }
    std::optional<VQFile> file;
    ASSERT_EQ(commander_->getRemoteFile(&file, std::string("Docs/a.txt"), given.get(), nullptr), 0);
    EXPECT_EQ(file->path, "Docs/a.txt");
    EXPECT_EQ(file->objectId, "12/1700000000/Docs/a.txt");
    EXPECT_EQ(view_.remoteURLCalls().back(), std::make_pair(std::string("Docs/a.txt"), remote_files_test_support::kDataset));
}

TEST_F(RemoteFilesTest, Desktop)
{
    VQFile file;
    fw::ErrorPtr error;
    ASSERT_EQ(commander_->getRemoteDesktop(&file, pc_.get(), &error), 0);
    EXPECT_EQ(service_.requests().back().target, prefix("/rf/dir/") + "/%2F");
    EXPECT_EQ(file.entryName, "Desktop");
    EXPECT_EQ(file.fileType, VQFile::kFolder);
    EXPECT_EQ(file.path, "Desktop");
    EXPECT_EQ(file.objectId, "12/0/Desktop");

    service_.Script("GET", "/rf/dir/", json(200, R"({"fileList":[{"name":"Public","displayName":"P"},)"
                                                 R"({"name":"Desktop","display_name":"Bureau"}]})"));
    VQFile fresh;
    fresh.updatedTime = 7;
    ASSERT_EQ(commander_->getRemoteDesktop(&fresh, pc_.get(), &error), 0);
    EXPECT_EQ(fresh.fileName, "Bureau");
    EXPECT_EQ(fresh.objectId, "12/7/Desktop");

    // None listed: -1 even for a record that already has a name.
    service_.Script("GET", "/rf/dir/", json(200, R"({"fileList":[{"name":"Public"}]})"));
    VQFile named;
    named.entryName = "Old";
    EXPECT_EQ(commander_->getRemoteDesktop(&named, pc_.get(), &error), -1);
    EXPECT_EQ(named.entryName, "Old");
    EXPECT_FALSE(named.path);
    EXPECT_EQ(commander_->getRemoteDesktop(&named, pc_.get(), nullptr), -14001);
}

TEST_F(RemoteFilesTest, MetadataAndOperations)
{
    YUBCCDLHCommander& c = *commander_;
    std::optional<fw::Dictionary> map;
    fw::ErrorPtr error;
    ASSERT_EQ(c.getRemoteDirectoryMetadata(&map, std::string("Users"), pc_.get(), &error), 0);
    EXPECT_EQ(map->at("absPath").stringValue(), "C:\\Users\\Public");
    EXPECT_EQ(service_.requests().back().target, prefix("/rf/dirmetadata/") + "/Users");
    const std::pair<familysvc::Reply, int32_t> answers[] = {
        {json(200, ""), -1}, {json(200, "<x/>"), 3840}, {json(404, ""), 404}, {json(200, R"({"k":1})"), 0}};
    for (const auto& [reply, result] : answers) {
        service_.Script("GET", "/rf/filemetadata/", reply);
        map.reset();
        EXPECT_EQ(c.getRemoteFileMetadata(&map, std::string("a"), pc_.get(), &error), result) << reply.body;
        EXPECT_EQ(map.has_value(), result == 0);
    }
    EXPECT_EQ(c.getRemoteFileMetadata(nullptr, std::string("a"), pc_.get(), &error), -14001);

    struct Call {
        std::function<int32_t()> call;
        const char* method;
        std::string target;
    };
    const auto noId = device(12, std::nullopt);
    const Call calls[] = {
        {[&] { return c.setRemoteFilePermissionInDevice(pc_.get(), "a b", true, false, false, false, &error); }, "PUT",
         prefix("/rf/filemetadata/") + "/a%20b"},
        {[&] { return c.createRemoteDirectory("New/..", pc_.get(), &error); }, "PUT", prefix("/rf/dir/") + "/New%2F.."},
        {[&] { return c.copyRemoteFile("B/x.txt", "A&B/x.txt", pc_.get(), &error); }, "POST",
         prefix("/rf/file/") + "/B%2Fx.txt?copyFrom=A%26B%2Fx.txt"},
        {[&] { return c.moveRemoteFile("B", "a=b?c", pc_.get(), &error); }, "POST",
         prefix("/rf/file/") + "/B?moveFrom=a%3Db%3Fc"},
        {[&] { return c.copyRemoteDirectory("B", "A", pc_.get(), &error); }, "POST", prefix("/rf/dir/") + "/B?copyFrom=A"},
        {[&] { return c.moveRemoteDirectory("B", "A", pc_.get(), &error); }, "POST", prefix("/rf/dir/") + "/B?moveFrom=A"},
        {[&] { return c.deleteRemoteDirectory("D", pc_.get(), &error); }, "DELETE", prefix("/rf/dir/") + "/D"},
        {[&] { return c.deleteRemoteFile("..", pc_.get(), &error); }, "DELETE", prefix("/rf/file/") + "/%2E%2E"},
        {[&] { return c.createMediaDirectory("[LOCALAPPDATA]/x", pc_.get(), &error); }, "PUT",
         prefix("/media_rf/dir/") + "/%5BLOCALAPPDATA%5D%2Fx"},
        {[&] { return c.createRemoteDirectory("x", noId.get(), &error); }, "", ""},
        {[&] { return c.deleteRemoteFile("x", nullptr, &error); }, "", ""},
    };
    std::string attributesBody;
    for (const Call& call : calls) {
        service_.Script(call.method, "/", json(409, ""));
        error.reset();
        const auto sent = sentBy([&] { EXPECT_EQ(call.call(), call.target.empty() ? -14001 : 409) << call.target; });
        if (call.target.empty()) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(error->code(), -14001);
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << call.target;
        EXPECT_EQ(sent[0].method, call.method);
        EXPECT_EQ(sent[0].target, call.target);
        EXPECT_EQ(error->code(), 409);
        if (&call == &calls[0]) {
            attributesBody = sent[0].body;
        }
    }
    const std::optional<fw::Value> attributes = fw::JSON::parse(attributesBody);
    ASSERT_TRUE(attributes && attributes->asDictionary());
    EXPECT_EQ(*attributes->asDictionary(), (fw::Dictionary{{"isReadOnly", true}, {"isHidden", false},
                                                           {"isSystem", false}, {"isArchive", false}}));
}

} // namespace
} // namespace remote_files_test
