#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ccd_util.h"
#include "log.h"
#include "test_support.h"
#include "virtual_device.h"
#include "vpl_time.h"

// The device credentials are not built yet: the tests say which device this is.
namespace {
uint64_t g_localDeviceId = 0;
} // namespace

uint64_t VirtualDevice_GetDeviceId(void)
{
    return g_localDeviceId;
}

namespace {

using rudiz::vsDirectory::UserStorage;

const uint64_t kMax64 = ~0ull;

TEST(CcdUtil, ParseRangeTable)
{
    struct Case {
        const char* range; // null: no Range value at all
        uint64_t size;
        int rc;
        uint64_t first;
        uint64_t last;
    };
    const Case cases[] = {
        {"bytes=0-499", 1000, 0, 0, 499},
        {"bytes=500-", 1000, 0, 500, 999},
        {"bytes=-100", 1000, 0, 900, 999},
        {"bytes=-5000", 1000, 0, 0, 999},
        {"bytes=900-2000", 1000, 0, 900, 999},
        {"bytes=700-100", 1000, 0, 0, 999},
        {"bytes=999-999", 1000, 0, 999, 999},
        {"bytes=1000-", 1000, -1, 0, 0},
        {"items=0-1", 1000, -1, 0, 0},
        {"bytes=0-99,200-299", 1000, 0, 0, 99},
        {"bytes=-", 1000, -1, 0, 0},
        {nullptr, 1000, 0, 0, 999},
        // Without "=" the value is read from its start.
        {"10-19", 1000, 0, 10, 19},
        {"bytes=", 1000, -1, 0, 0},
        // Nothing of an empty file can be served; without a Range value the
        // caller's length last - first + 1 comes out as 0.
        {nullptr, 0, 0, 0, kMax64},
        {"bytes=0-", 0, -1, 0, 0},
        {"bytes=0-0", 0, -1, 0, 0},
        {"bytes=-10", 0, -1, 0, 0},
        // A suffix of no bytes asks for nothing.
        {"bytes=-0", 1000, -1, 0, 0},
        {"bytes=-0", 1, -1, 0, 0},
        // Numbers past 2^64 - 1 read as all bits set.
        {"bytes=99999999999999999999999-", 1000, -1, 0, 0},
        {"bytes=5-99999999999999999999999", 1000, 0, 5, 999},
        {"bytes=-99999999999999999999999", 1000, 0, 0, 999},
        {"bytes=0-", kMax64, 0, 0, kMax64 - 1},
        // Letters and signs anywhere after "=", and blanks inside a range.
        {"bytes=a-b", 1000, -1, 0, 0},
        {"bytes=0-1x", 1000, -1, 0, 0},
        {"bytes=+1-2", 1000, -1, 0, 0},
        {"bytes=0 -1", 1000, -1, 0, 0},
        // The unit in any case; blanks around it and around a list's ranges.
        {"bytes= 0-1", 1000, 0, 0, 1},
        {"Bytes=0-1", 1000, 0, 0, 1},
        {" BYTES =2-3", 1000, 0, 2, 3},
        {"bytes=0-5, 7-9", 1000, 0, 0, 5},
        {"bytes=0-5\t,7-9", 1000, 0, 0, 5},
        // Lists: only the first range counts, and it must be well formed.
        {"bytes=-100,0-1", 1000, 0, 900, 999},
        {"bytes=5-,7-9", 1000, 0, 5, 999},
        {"bytes=,5-9", 1000, -1, 0, 0},
        {"bytes=0,1", 1000, -1, 0, 0},
    };
    for (const Case& c : cases) {
        std::string text = c.range == nullptr ? "" : c.range;
        uint64_t first = 12345;
        uint64_t last = 67890;
        int rc = Util_ParseRange(c.range == nullptr ? nullptr : &text, c.size, &first, &last);
        SCOPED_TRACE(std::string(c.range == nullptr ? "(null)" : c.range) + " of " + std::to_string(c.size));
        EXPECT_EQ(rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        } else {
            EXPECT_EQ(first, 12345u);
            EXPECT_EQ(last, 67890u);
        }
    }
}

TEST(CcdUtil, ParseRangePastEndIsLogged)
{
    std::string range = "bytes=1000-";
    uint64_t first = 0, last = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Util_ParseRange(&range, 1000, &first, &last), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Range \"bytes=1000-\" starts past EOF(1000)"), std::string::npos) << log;
}

std::string sha1Hex(const std::string& bytes)
{
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

TEST(CcdUtil, ServiceTicketIsShaOfSecretThenServiceName)
{
    // A Base64 session secret, as the identity layer passes it.
    const std::string secret = "q83vEjRWeJCrze8SNFZ4kKs=";
    Util_Buffer ticket = {0, nullptr};
    ASSERT_EQ(Util_GetServiceTicket(&ticket, "IAS", secret.data(), secret.size()), 0);
    ASSERT_EQ(ticket.len, 20u);
    std::string ias(reinterpret_cast<char*>(ticket.data), ticket.len);
    unsigned char expected[SHA_DIGEST_LENGTH];
    std::string input = secret + "IAS";
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected);
    EXPECT_EQ(ias, std::string(reinterpret_cast<char*>(expected), sizeof(expected)));

    // The same buffer again: its old bytes are freed (the leak checker would
    // see them otherwise) and another service gives another ticket.
    ASSERT_EQ(Util_GetServiceTicket(&ticket, "Virtual Storage", secret.data(), secret.size()), 0);
    std::string vs(reinterpret_cast<char*>(ticket.data), ticket.len);
    EXPECT_EQ(ticket.len, 20u);
    EXPECT_NE(vs, ias);

    uint8_t* before = ticket.data;
    const char* s = secret.c_str();
    EXPECT_EQ(Util_GetServiceTicket(nullptr, "IAS", s, 4), -14101);
    EXPECT_EQ(Util_GetServiceTicket(&ticket, nullptr, s, 4), -14101);
    EXPECT_EQ(Util_GetServiceTicket(&ticket, "IAS", nullptr, 4), -14101);
    EXPECT_EQ(ticket.data, before);
    Util_FreeBuffer(&ticket);
    EXPECT_EQ(ticket.data, nullptr);
    EXPECT_EQ(ticket.len, 0u);
}

TEST(CcdUtil, CalcHashIsLowerCaseSha1Hex)
{
    const std::vector<std::string> inputs = {"", "abc", std::string("a\0b", 3), std::string(1000, 'x')};
    for (const std::string& in : inputs) {
        std::string out = "old";
        ASSERT_EQ(Util_CalcHash(in.data(), in.size(), out), 0);
        EXPECT_EQ(out, sha1Hex(in));
    }
    std::string out;
    ASSERT_EQ(Util_CalcHash("abc", out), 0);
    EXPECT_EQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CcdUtil, MessageIdIsCcdAndWallClockMilliseconds)
{
    uint64_t before = VPLTime_GetWallClockTime() / 1000;
    std::string id = Util_GenerateMessageId();
    uint64_t after = VPLTime_GetWallClockTime() / 1000;
    ASSERT_TRUE(std::regex_match(id, std::regex("ccd-[1-9][0-9]*"))) << id;
    uint64_t ms = std::stoull(id.substr(4));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
}

TEST(CcdUtil, LogSensitiveStringMasksEachValue)
{
    struct Case {
        std::string body;
        std::string logged;
    };
    const Case cases[] = {
        {"user: bob\npassword: hunter2\nnext: 1", "user: bob\npassword: *\nnext: 1"},
        {"password: \n", "password: \n"},
        {"password: tail-without-newline", "password: *"},
        {"accessTicket: AAA\ndevSpecAccessTicket: BBB\n", "accessTicket: *\ndevSpecAccessTicket: *\n"},
        {"service_ticket: s1\nservice_ticket: s2\n", "service_ticket: *\nservice_ticket: *\n"},
        {"a=1&serPwd=pw&b=2", "a=1&serPwd=*&b=2"},
        {"x-vq-serviceTicket: t\nX-vq-serviceTicket: T\n", "x-vq-serviceTicket: *\nX-vq-serviceTicket: *\n"},
        {"{\"yubCredentialHeader\":\"abc\",\"vqlCredentialHeader\":\"def\"}",
         "{\"yubCredentialHeader\":*,\"vqlCredentialHeader\":*}"},
        {"\"{\\\"password\\\": \\\"pw\\\", \\\"yubCredentialHeader\\\":\\\"c\\\",x}\"",
         "\"{\\\"password\\\": \\\"*\\\", \\\"yubCredentialHeader\\\":*,x}\""},
        {"yub_credential: zz\n", "yub_credential: *\n"},
        // Markers are matched with regard to case.
        {"Password: visible\n", "Password: visible\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        Util_LogSensitiveString("<<", c.body.c_str(), ">>", "file.cpp", 7, "fn");
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("<<" + c.logged + ">>"), std::string::npos) << c.body << "\n" << log;
    }
}

// Each row changes one field of a fully set storage node.
TEST(CcdUtil, StorageNodeEqualsComparesWhatMatters)
{
    UserStorage base;
    base.set_storageclusterid(0x1122334455667788ull);
    base.set_storagename("nas");
    base.set_storagetype(2);
    base.set_usagelimit(1000);
    base.set_isvirtdrive(true);
    base.set_ismediaserver(true);
    base.set_accesshandle(77);
    base.set_accessticket(std::string("t\0k", 3));
    base.set_devspecaccessticket("dev");
    base.set_featuremediaserverenabled(true);
    base.set_featurevirtdriveenabled(false);
    base.set_featureremotefileaccessenabled(true);
    base.set_featurefsdatasettypeenabled(false);
    base.set_featureclouddocenabled(true);
    base.set_featurevirtsyncenabled(true);
    base.set_featuremystorageserverenabled(false);
    auto* access = base.add_storageaccess();
    access->set_routetype(rudiz::vsDirectory::DIRECT_INTERNAL);
    access->set_protocol(rudiz::vsDirectory::VS);
    access->set_server("10.0.0.2");
    auto* port = access->add_ports();
    port->set_porttype(rudiz::vsDirectory::PORT_HTTP);
    port->set_port(8080);

    struct Case {
        const char* what;
        std::function<void(UserStorage&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"nothing", [](UserStorage&) {}, true},
        {"storageClusterId", [](UserStorage& s) { s.set_storageclusterid(1); }, false},
        {"storageName", [](UserStorage& s) { s.set_storagename("NAS"); }, false},
        {"storageType", [](UserStorage& s) { s.set_storagetype(3); }, false},
        {"usageLimit", [](UserStorage& s) { s.set_usagelimit(1001); }, false},
        {"accessHandle", [](UserStorage& s) { s.set_accesshandle(78); }, false},
        {"accessTicket", [](UserStorage& s) { s.set_accessticket(std::string("t\0j", 3)); }, false},
        {"featureMediaServerEnabled", [](UserStorage& s) { s.set_featuremediaserverenabled(false); }, false},
        {"featureVirtDriveEnabled", [](UserStorage& s) { s.set_featurevirtdriveenabled(true); }, false},
        {"featureRemoteFileAccessEnabled", [](UserStorage& s) { s.set_featureremotefileaccessenabled(false); }, false},
        {"featureFSDatasetTypeEnabled", [](UserStorage& s) { s.set_featurefsdatasettypeenabled(true); }, false},
        {"featureVirtSyncEnabled", [](UserStorage& s) { s.set_featurevirtsyncenabled(false); }, false},
        {"featureMyStorageServerEnabled", [](UserStorage& s) { s.set_featuremystorageserverenabled(true); }, false},
        {"one more access", [](UserStorage& s) { s.add_storageaccess()->CopyFrom(s.storageaccess(0)); }, false},
        {"no access", [](UserStorage& s) { s.clear_storageaccess(); }, false},
        {"routeType",
         [](UserStorage& s) { s.mutable_storageaccess(0)->set_routetype(rudiz::vsDirectory::DIRECT_EXTERNAL); }, false},
        {"routeType absent", [](UserStorage& s) { s.mutable_storageaccess(0)->clear_routetype(); }, false},
        {"protocol absent", [](UserStorage& s) { s.mutable_storageaccess(0)->clear_protocol(); }, false},
        {"server", [](UserStorage& s) { s.mutable_storageaccess(0)->set_server("10.0.0.3"); }, false},
        {"server absent", [](UserStorage& s) { s.mutable_storageaccess(0)->clear_server(); }, false},
        {"one more port", [](UserStorage& s) { s.mutable_storageaccess(0)->add_ports()->set_port(1); }, false},
        {"port", [](UserStorage& s) { s.mutable_storageaccess(0)->mutable_ports(0)->set_port(8081); }, false},
        {"port absent", [](UserStorage& s) { s.mutable_storageaccess(0)->mutable_ports(0)->clear_port(); }, false},
        {"portType",
         [](UserStorage& s) {
             s.mutable_storageaccess(0)->mutable_ports(0)->set_porttype(rudiz::vsDirectory::PORT_VSSI);
         },
         false},
        // Not compared: derived flags and the device-specific ticket.
        {"isVirtDrive", [](UserStorage& s) { s.set_isvirtdrive(false); }, true},
        {"isMediaServer", [](UserStorage& s) { s.clear_ismediaserver(); }, true},
        {"devSpecAccessTicket", [](UserStorage& s) { s.set_devspecaccessticket("other"); }, true},
        {"featureCloudDocEnabled", [](UserStorage& s) { s.set_featureclouddocenabled(false); }, true},
    };
    for (const Case& c : cases) {
        UserStorage changed(base);
        c.change(changed);
        EXPECT_EQ(Util_StorageNodeEquals(base, changed), c.equal) << c.what;
        EXPECT_EQ(Util_StorageNodeEquals(changed, base), c.equal) << c.what;
    }
}

TEST(CcdUtil, ListLookupsTakeTheFirstMatch)
{
    google::protobuf::RepeatedPtrField<ccd::CachedDataset> datasets;
    auto addDataset = [&](uint64_t id, const char* name, rudiz::vsDirectory::DatasetType type, int archives) {
        auto* d = datasets.Add()->mutable_details();
        d->set_datasetid(id);
        d->set_datasetname(name);
        d->set_datasettype(type);
        for (int i = 0; i < archives; i++) {
            d->add_archivestoragedeviceid(100 + i);
        }
    };
    addDataset(1, "Notes", rudiz::vsDirectory::USER, 0);
    addDataset(2, "Notes", rudiz::vsDirectory::CAMERA, 0);
    addDataset(3, "Quillet", rudiz::vsDirectory::QUILLET, 0);
    addDataset(4, "Quillet", rudiz::vsDirectory::QUILLET, 2);
    addDataset(5, "Notes", rudiz::vsDirectory::CAMERA, 0);
    datasets.Add(); // no detail at all: the default one
    EXPECT_EQ(Util_FindDatasetByNameAndType(datasets, "", rudiz::vsDirectory::USER), &datasets.Get(5).details());

    ASSERT_NE(Util_FindDatasetByNameAndType(datasets, "Notes", rudiz::vsDirectory::CAMERA), nullptr);
    EXPECT_EQ(Util_FindDatasetByNameAndType(datasets, "Notes", rudiz::vsDirectory::CAMERA)->datasetid(), 2u);
    EXPECT_EQ(Util_FindDatasetByNameAndType(datasets, "notes", rudiz::vsDirectory::USER), nullptr);
    ASSERT_NE(Util_FindQuilletDataset(datasets), nullptr);
    EXPECT_EQ(Util_FindQuilletDataset(datasets)->datasetid(), 4u);
    // Archive devices 100 and 101.
    const rudiz::vsDirectory::DatasetDetail& quillet = *Util_FindQuilletDataset(datasets);
    for (uint64_t local : {0, 99, 100, 101, 102}) {
        g_localDeviceId = local;
        EXPECT_EQ(Util_IsLocalDeviceArchiveStorage(quillet), local == 100 || local == 101) << local;
    }

    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo> devices;
    devices.Add()->set_deviceid(10);
    devices.Add()->set_deviceid(11);
    devices.Add()->set_deviceid(11);
    EXPECT_EQ(Util_FindLinkedDevice(11, devices), &devices.Get(1));
    EXPECT_EQ(Util_FindLinkedDevice(12, devices), nullptr);

    google::protobuf::RepeatedPtrField<UserStorage> nodes;
    nodes.Add()->set_storageclusterid(11);
    EXPECT_EQ(Util_FindStorageNode(11, nodes), &nodes.Get(0));
    EXPECT_EQ(Util_FindStorageNode(10, nodes), nullptr);
}

TEST(CcdUtil, RemoveAllFilesInDirRemovesOnlyEmptyFolders)
{
    zaz::test::TempDir tmp;
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("file"), "keep"));
    ASSERT_EQ(mkdir(tmp.file("empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.file("full").c_str(), 0700), 0);
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("full/inner"), "keep"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(Util_RemoveAllFilesInDir(tmp.path()), 0);
    std::string log = testing::internal::GetCapturedStdout();

    struct stat st;
    EXPECT_NE(stat(tmp.file("empty").c_str(), &st), 0);
    EXPECT_EQ(zaz::test::ReadFile(tmp.file("file")), "keep");
    EXPECT_EQ(zaz::test::ReadFile(tmp.file("full/inner")), "keep");
    EXPECT_NE(log.find("VPLFS_Rmdir(" + tmp.file("file") + ") returned"), std::string::npos) << log;
    EXPECT_NE(log.find("VPLFS_Rmdir(" + tmp.file("full") + ") returned"), std::string::npos) << log;

    EXPECT_EQ(Util_RemoveAllFilesInDir(tmp.file("missing")), -14109);
}

TEST(CcdUtil, FreeDiskSpaceOfTheFileSystemHoldingAPath)
{
    zaz::test::TempDir tmp;
    ccd::DiskInfo info;
    ASSERT_EQ(Query_GetFreeDiskSpace(tmp.path(), &info), 0);
    EXPECT_TRUE(info.has_disk_size() && info.has_free_space() && info.has_free_inodes());
    EXPECT_GT(info.disk_size(), 0u);
    EXPECT_LE(info.free_space(), info.disk_size());

    ccd::DiskInfo untouched;
    EXPECT_EQ(Query_GetFreeDiskSpace(tmp.file("missing/deeper"), &untouched), -14133);
    EXPECT_FALSE(untouched.has_disk_size());
}

} // namespace
