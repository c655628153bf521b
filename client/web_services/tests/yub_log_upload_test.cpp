#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "client_log.h"
#include "client_views.h"
#include "family_services.h"
#include "faults.h"
#include "fake_engine_manager_view.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "ops_services.h"
#include "test_support.h"
#include "trusted_services.h"
#include "web_services_test_support.h"
#include "yub_ops_commander.h"
#include "zip_writer.h"

namespace yub_log_upload_test {
namespace {

using Part = familysvc::Request::FormPart;

const Part* find(const std::vector<Part>& parts, const std::string& name)
{
    for (const Part& part : parts) {
        if (part.name == name) {
            return &part;
        }
    }
    return nullptr;
}

// The entries of the archive at `path` (none when it cannot be read or
// unzipped); the archive is removed either way.
std::optional<std::map<std::string, std::string>> takeArchive(const std::string& path, const std::string& scratch)
{
    const auto bytes = fw::readFile(path, 1u << 20);
    fw::FileManager::defaultManager()->removeItem(path);
    if (!bytes) {
        return std::nullopt;
    }
    return client_testing::unzipEntries(bytes->bytes(), scratch);
}

familysvc::Reply reply(int status)
{
    familysvc::Reply r;
    r.status = status;
    r.body = "{}";
    r.contentType = "application/json";
    return r;
}

// Boundaries drawn from a script, then the commander's own.
class ScriptedBoundaries final : public YUBOPSCommander {
public:
    std::vector<std::string> script;

protected:
    std::string newBoundary() override
    {
        if (script.empty()) {
            return YUBOPSCommander::newBoundary();
        }
        std::string next = script.front();
        script.erase(script.begin());
        return next;
    }
};

class LogUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        services.start();
        manager->setLogUploadUrl(services.server.baseUrl() + "/ops/json/logUpload");
        ClientViews::installForTesting(manager, nullptr);
    }
    void TearDown() override
    {
        services.server.Stop();
        ClientViews::installForTesting(nullptr, nullptr);
        const std::string log = client_log::textForTesting();
        for (const char* personal : {"ann@example.com", "my words"}) {
            EXPECT_EQ(log.find(personal), std::string::npos) << personal;
        }
        client_log::resetForTesting();
    }
    void write(const std::string& relative, const std::string& text)
    {
        const std::string path = root.file(relative);
        fw::FileManager::defaultManager()->createDirectory(path.substr(0, path.rfind('/')), true);
        ASSERT_TRUE(fw::writeFileAtomically(path, fw::Data(text)));
    }
    // The archives left in the temporary folder.
    std::vector<std::string> archivesLeft() const
    {
        std::vector<std::string> left;
        for (const auto& name : fw::FileManager::defaultManager()
                                    ->contentsOfDirectory(fw::FileManager::temporaryDirectory())
                                    .value_or(std::vector<std::string>())) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".zip") {
                left.push_back(name);
            }
        }
        return left;
    }
    std::vector<Part> onlyUpload()
    {
        const auto calls = ops.calls();
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty()) {
            return {};
        }
        EXPECT_EQ(calls[0].method, "POST");
        EXPECT_EQ(calls[0].target, "json/logUpload");
        return calls[0].parts;
    }

    fw::testing::TempAppRoot root;
    client_testing::TrustedServices services;
    familysvc::OpsServices ops{services.server};
    std::shared_ptr<FakeEngineManagerView> manager = std::make_shared<FakeEngineManagerView>();
    ScriptedBoundaries commander;
};

TEST_F(LogUploadTest, SharedLogsTravelAsOneArchiveWithTheFieldsAndABaseName)
{
    const std::string engine = "Documents/orvo/logs/VQCCDICommander/";
    write(engine + "special_logs/CCDStart.log", "started");
    write(engine + "special_logs/CCDLogin.log", "logged in");
    write("tmp/aplogs/2026-12-20-00.log", "app line");
    write("tmp/yub_sdk_logs/2026-01-01-00.log", "layer line");
    write("outside/secret.txt", "not a log");
    std::filesystem::create_symlink(root.file("outside/secret.txt"), root.file("tmp/aplogs/link.log"));

    ASSERT_TRUE(commander.logUpload("1000", std::string("ann@example.com"), std::string("my words"), true, true, true));
    const auto parts = onlyUpload();
    ASSERT_EQ(parts.size(), 4u) << "the body parses";
    const Part* user = find(parts, "userId");
    const Part* email = find(parts, "email");
    const Part* description = find(parts, "description");
    const Part* upload = find(parts, "Upload");
    ASSERT_TRUE(user && email && description && upload);
    EXPECT_EQ(user->content, "1000");
    EXPECT_EQ(email->content, "ann@example.com");
    EXPECT_EQ(description->content.rfind("Category:Error Report\nFile:Single Zipped Log\nApplication:Tests ", 0), 0u)
        << description->content;
    EXPECT_NE(description->content.find("\nDevice:"), std::string::npos);
    EXPECT_EQ(description->content.substr(description->content.rfind('\n')), "\nDescription:my words");
    EXPECT_EQ(upload->filename.find('/'), std::string::npos) << upload->filename;
    EXPECT_EQ(upload->filename.substr(upload->filename.size() - 4), ".zip");
    const auto entries = client_testing::unzipEntries(upload->content, root.file("scratch.zip"));
    ASSERT_TRUE(entries);
    const std::map<std::string, std::string> expected = {{"CCDStart.log", "started"},
                                                         {"CCDLogin.log", "logged in"},
                                                         {"2026-12-20-00.log", "app line"},
                                                         {"yub_sdk_log_2026-01-01-00.log", "layer line"}};
    for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(entries->count(name) ? entries->at(name) : "(missing)", bytes) << name;
    }
    // Besides them only the layer's log of this hour, which this upload wrote.
    for (const auto& entry : *entries) {
        EXPECT_TRUE(expected.count(entry.first) || entry.first.rfind("yub_sdk_log_", 0) == 0) << entry.first;
        EXPECT_EQ(entry.second.find("not a log"), std::string::npos) << "no link followed";
    }
    EXPECT_TRUE(archivesLeft().empty());
}

TEST_F(LogUploadTest, WithoutSharedDataAnEmptyArchiveGoesAndWithoutMailNoAddress)
{
    write("tmp/aplogs/2026-12-20-00.log", "app line");
    ASSERT_TRUE(
        commander.logUpload("1000", std::string("ann@example.com"), std::string("my words"), false, false, false));
    const auto parts = onlyUpload();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(find(parts, "email"), nullptr);
    ASSERT_NE(find(parts, "description"), nullptr);
    EXPECT_EQ(find(parts, "description")->content.rfind("Category:Feedback\n", 0), 0u);
    ASSERT_NE(find(parts, "Upload"), nullptr);
    const auto entries = client_testing::unzipEntries(find(parts, "Upload")->content, root.file("scratch.zip"));
    ASSERT_TRUE(entries) << "a valid archive";
    EXPECT_TRUE(entries->empty());
    EXPECT_TRUE(archivesLeft().empty());
}

TEST_F(LogUploadTest, ABoundaryThatAPartHoldsIsDrawnAgain)
{
    const std::string taken = "---------------------------0123456789abcdef0123456789abcdef";
    commander.script = {taken, "---------------------------fedcba9876543210fedcba9876543210"};
    ASSERT_TRUE(commander.logUpload("1000", std::nullopt, "see " + taken + " here", false, false, false));
    const auto calls = ops.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].headers.at("Content-Type"),
              "multipart/form-data; boundary=---------------------------fedcba9876543210fedcba9876543210");
    ASSERT_NE(find(calls[0].parts, "description"), nullptr) << "the body parses";
    EXPECT_NE(find(calls[0].parts, "description")->content.find("Description:see " + taken + " here"),
              std::string::npos);
}

TEST_F(LogUploadTest, OnlyAnHttp200FromAnHttpsAddressCountsAndNoArchiveStays)
{
    familysvc::FamilyServices plain(familysvc::FamilyServices::Options{"127.0.0.1", 0, false});
    familysvc::OpsServices plainOps{plain};
    ASSERT_TRUE(plain.Start());
    const std::string https = services.server.baseUrl() + "/ops/json/logUpload";
    const std::string closed =
        "https://127.0.0.1:" + std::to_string(web_services_test::freedPort()) + "/ops/json/logUpload";
    const std::string http = plain.baseUrl() + "/ops/json/logUpload";
    const struct {
        const char* label;
        std::optional<std::string> address;
        int status;
        bool result;
        size_t sent;
    } cases[] = {
        {"200", https, 200, true, 1},
        {"201", https, 201, false, 1},
        {"refused", closed, 200, false, 0},
        {"http", http, 200, false, 0},
        {"no address", std::nullopt, 200, false, 0},
    };
    write("tmp/aplogs/2026-12-20-00.log", "app line");
    size_t before = 0;
    for (const auto& c : cases) {
        manager->setLogUploadUrl(c.address);
        ops.SetReplyFor("json/logUpload", reply(c.status));
        EXPECT_EQ(commander.logUpload("1000", std::nullopt, std::string("x"), true, false, true), c.result) << c.label;
        const size_t now = ops.calls().size();
        EXPECT_EQ(now - before, c.sent) << c.label;
        before = now;
        EXPECT_TRUE(archivesLeft().empty()) << c.label;
    }
    plain.Stop();
    EXPECT_TRUE(plainOps.calls().empty()) << "nothing goes over plain http";
}

TEST_F(LogUploadTest, EngineLogsBesidesTheSpecialOnesGoOldestFirst)
{
    const std::string engine = "Documents/orvo/logs/VQCCDICommander/";
    write(engine + "special_logs/CCDStart.log", "started");
    write(engine + "newer.log", "2");
    write(engine + "older.log", "1");
    const auto now = std::filesystem::last_write_time(root.file(engine + "newer.log"));
    std::filesystem::last_write_time(root.file(engine + "older.log"), now - std::chrono::hours(2));
    std::filesystem::last_write_time(root.file(engine + "special_logs"), now - std::chrono::hours(1));
    EXPECT_EQ(YUBOPSCommander::filesByModDate(root.file(engine)),
              (std::vector<std::string>{"older.log", "special_logs", "newer.log"}));
    EXPECT_TRUE(YUBOPSCommander::filesByModDate(root.file("missing")).empty());

    const std::string archive = YUBOPSCommander::compressLogFiles();
    ASSERT_FALSE(archive.empty());
    const auto entries = takeArchive(archive, root.file("scratch.zip"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->count("older.log"), 1u);
    EXPECT_EQ(entries->count("newer.log"), 1u);
    EXPECT_EQ(entries->count("CCDStart.log"), 1u);
    EXPECT_EQ(entries->count("special_logs"), 0u);
}

TEST_F(LogUploadTest, ArchivesOfOneMillisecondStayApartAndPrivate)
{
    zaz::faults::ManualClock clock; // both in one millisecond
    const std::string first = YUBOPSCommander::createEmptyZipFile();
    const std::string second = YUBOPSCommander::createEmptyZipFile();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    const auto manager = fw::FileManager::defaultManager();
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << path;
        manager->removeItem(path);
    }
}

// Past the limit the newest logs go and the older ones stay behind; the
// engine's special logs come first whatever their age.
TEST_F(LogUploadTest, TheArchiveTakesTheNewestLogsUpToItsLimit)
{
    const std::string engine = "Documents/orvo/logs/VQCCDICommander/";
    write(engine + "special_logs/CCDStart.log", "started");
    const std::vector<std::string> names = {"2026-12-20-00.log", "2026-12-20-01.log", "2026-12-20-02.log",
                                            "2026-12-20-03.log"};
    const auto now = std::filesystem::file_time_type::clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        write("tmp/aplogs/" + names[i], std::string(4000, static_cast<char>('a' + i)));
        std::filesystem::last_write_time(root.file("tmp/aplogs/" + names[i]),
                                         now - std::chrono::hours(10 - static_cast<int>(i)));
    }
    std::filesystem::last_write_time(root.file(engine + "special_logs/CCDStart.log"), now - std::chrono::hours(48));
    constexpr uint64_t kLimit = 10000;
    const std::string archive = YUBOPSCommander::compressLogFiles(kLimit);
    ASSERT_FALSE(archive.empty());
    const auto entries = takeArchive(archive, root.file("scratch.zip"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->count("CCDStart.log"), 1u);
    EXPECT_EQ(entries->count(names[3]), 1u) << "the newest log";
    EXPECT_EQ(entries->count(names[1]), 0u) << "an older log past the limit";
    EXPECT_EQ(entries->count(names[0]), 0u) << "the oldest log";
    uint64_t total = 0;
    for (const auto& entry : *entries) {
        total += entry.second.size();
    }
    EXPECT_LE(total, kLimit);
}

// An archive that cannot be made is a failure: nothing is sent, and the
// feedback screen is not told the logs went.
TEST_F(LogUploadTest, AnArchiveThatCannotBeMadeFailsTheUploadAndSendsNothing)
{
    write("tmp/aplogs/2026-12-20-00.log", "app line");
    for (const bool shareData : {true, false}) {
        SCOPED_TRACE(shareData ? "logs shared" : "logs not shared");
        bool sent = false;
        {
            zaz::faults::Faults faults;
            faults.FailNth("rename", 1, EIO);
            sent = commander.logUpload("1000", std::nullopt, std::string("x"), shareData, false, true);
        }
        EXPECT_FALSE(sent);
        EXPECT_TRUE(ops.calls().empty());
        EXPECT_TRUE(archivesLeft().empty());
    }
}

// A pipe in a log folder is left out, and reading the folder never waits
// for a writer that does not come.
TEST_F(LogUploadTest, APipeInALogFolderIsLeftOutWithoutBlocking)
{
    write("tmp/aplogs/2026-12-20-00.log", "app line");
    const std::string pipe = root.file("tmp/aplogs/2026-12-20-01.log");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::promise<std::string> made;
    std::future<std::string> archive = made.get_future();
    std::thread compressing([&] { made.set_value(YUBOPSCommander::compressLogFiles()); });
    const bool ended = archive.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        // A reader blocked in its open is let go by a writer that comes and goes.
        const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    }
    compressing.join();
    ASSERT_TRUE(ended) << "the archive waited on the pipe";
    const std::string path = archive.get();
    ASSERT_FALSE(path.empty());
    const auto entries = takeArchive(path, root.file("scratch.zip"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->count("2026-12-20-00.log"), 1u);
    EXPECT_EQ(entries->count("2026-12-20-01.log"), 0u);
}

} // namespace
} // namespace yub_log_upload_test
