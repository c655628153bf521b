// The helpers that go with the message records.
#include "ccd_types_util.h"

#include <climits>

#include <nlohmann/json.hpp>

#include "ccd_types_test_support.h"

using namespace ccdt_test;

namespace {

const std::string kHome = "/home/u";

ccd::CameraRollDownloadDirSpec DownloadRequest(const std::string& dir)
{
    ccd::CameraRollDownloadDirSpec spec;
    spec.set_dir(dir);
    spec.set_max_bytes(10);
    spec.set_max_files(1000);
    spec.set_preserve_free_disk_percentage(5);
    spec.set_preserve_free_disk_size(7);
    return spec;
}

} // namespace

TEST(FolderPaths, CollapseAndExpandAtTheSeparator)
{
    struct Case {
        std::string path;
        std::string home;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"/home/u", "/home/u", "[VISTREL]"},
        {"/home/u/photos", "/home/u", "[VISTREL]/photos"},
        {"/home/u/", "/home/u", "[VISTREL]/"},
        {"/home/u2/photos", "/home/u", "/home/u2/photos"},
        {"/home/u2", "/home/u", "/home/u2"},
        {"/home/uphotos", "/home/u", "/home/uphotos"},
        {"/home", "/home/u", "/home"},
        {"/data/home/u/x", "/home/u", "/data/home/u/x"},
        {"", "/home/u", ""},
        {"/home/u/x", "/home/u/", "[VISTREL]x"},
        {"/home/u", "/home/u/", "/home/u"},
        {"/home/u/x", "", "/home/u/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with home " + c.home);
        EXPECT_EQ(CcdTypes_CollapsePath(c.path, c.home), c.stored);
        EXPECT_EQ(CcdTypes_ExpandPath(c.stored, c.home), c.path);
    }

    struct ExpandCase {
        std::string stored;
        std::string home;
        std::string path;
    };
    const std::vector<ExpandCase> expansions = {
        {"[VISTREL]/x", "/other/home", "/other/home/x"},
        {"[VISTREL]/x", "", "/x"}, // home directory unknown: the marker goes
        {"[VISTREL]", "", ""},
        {"/a/[VISTREL]/x", "/h", "/a/[VISTREL]/x"},
        {"[VISTREL", "/h", "[VISTREL"},
        // Written by an older engine that compared plain prefixes.
        {"[VISTREL]2/photos", "/home/u", "/home/u2/photos"},
    };
    for (const ExpandCase& c : expansions) {
        EXPECT_EQ(CcdTypes_ExpandPath(c.stored, c.home), c.path) << c.stored;
    }
}

TEST(UploadFolders, SlotsDuplicatesAndRemoval)
{
    ccd::CachedUserDetails details;
    int index = 99;
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(CcdTypes_AddCameraUploadDir(&details, kHome + "/d" + std::to_string(i), kHome, &index), 0);
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(details.camera_upload_dirs(3).path(), "[VISTREL]/d3");
    EXPECT_TRUE(details.camera_upload_dirs(3).never_init());

    EXPECT_EQ(CcdTypes_AddCameraUploadDir(&details, "/elsewhere", kHome, &index), CCDT_ERR_LIMIT_REACHED);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(CcdTypes_AddCameraUploadDir(&details, kHome + "/d4", kHome, &index), CCDT_ERR_ALREADY_PRESENT);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(CcdTypes_AddCameraUploadDir(&details, "", kHome, &index), CCDT_ERR_PARAMETER);

    // Removing slot 2 moves the last entry into its place; the slot is free again.
    ASSERT_EQ(CcdTypes_RemoveCameraUploadDir(&details, kHome + "/d2", kHome, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(details.camera_upload_dirs(2).path(), "[VISTREL]/d5");
    ASSERT_EQ(CcdTypes_AddCameraUploadDir(&details, "/elsewhere", kHome, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(details.camera_upload_dirs(5).path(), "/elsewhere");

    EXPECT_EQ(CcdTypes_RemoveCameraUploadDir(&details, kHome + "/d2", kHome, &index), CCDT_ERR_FOLDER_NOT_FOUND);
    EXPECT_EQ(index, -1);
}

TEST(UploadFolders, IndexBeyondIntNamesNoSlot)
{
    // A damaged file: the index 2^32 + 2 must not come back as slot 2.
    ccd::CachedUserDetails details;
    ccd::VistrelDir* damaged = details.add_camera_upload_dirs();
    damaged->set_path("/damaged");
    damaged->set_index((1ull << 32) + 2);
    int index = -1;
    ASSERT_EQ(CcdTypes_GetCameraUploadDir(details, "/damaged", kHome, &index, nullptr), 0);
    EXPECT_EQ(index, INT_MAX);
    EXPECT_EQ(CcdTypes_AddCameraUploadDir(&details, "/damaged", kHome, &index), CCDT_ERR_ALREADY_PRESENT);
    EXPECT_EQ(index, INT_MAX);
    ASSERT_EQ(CcdTypes_AddCameraUploadDir(&details, "/new", kHome, &index), 0);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(CcdTypes_RemoveCameraUploadDir(&details, "/damaged", kHome, &index), 0);
    EXPECT_EQ(index, INT_MAX);
}

TEST(UploadFolders, LookupNeverInitAndOutOfRangeSlots)
{
    ccd::CachedUserDetails details;
    ccd::VistrelDir* stray = details.add_camera_upload_dirs();
    stray->set_path("/stray");
    stray->set_index(6); // kept, but holds no slot
    int index = -1;
    ASSERT_EQ(CcdTypes_AddCameraUploadDir(&details, kHome + "/a", kHome, &index), 0);
    EXPECT_EQ(index, 0);

    bool neverInit = false;
    ASSERT_EQ(CcdTypes_GetCameraUploadDir(details, kHome + "/a", kHome, &index, &neverInit), 0);
    EXPECT_TRUE(neverInit);
    ASSERT_EQ(CcdTypes_ClearCameraUploadNeverInit(&details, kHome + "/a", kHome), 0);
    EXPECT_FALSE(details.camera_upload_dirs(1).has_never_init());
    ASSERT_EQ(CcdTypes_GetCameraUploadDir(details, kHome + "/a", kHome, &index, &neverInit), 0);
    EXPECT_FALSE(neverInit);
    EXPECT_EQ(CcdTypes_ClearCameraUploadNeverInit(&details, "/none", kHome), CCDT_ERR_FOLDER_NOT_FOUND);
    EXPECT_EQ(CcdTypes_GetCameraUploadDir(details, "/none", kHome, &index, &neverInit), CCDT_ERR_FOLDER_NOT_FOUND);
    EXPECT_EQ(index, -1);

    // The same folder after the home directory moved is still found.
    EXPECT_EQ(CcdTypes_GetCameraUploadDir(details, "/new/home/a", "/new/home", &index, nullptr), 0);
    // A sibling of the home directory is a different folder.
    EXPECT_EQ(CcdTypes_AddCameraUploadDir(&details, kHome + "2/a", kHome, &index), 0);
    EXPECT_EQ(details.camera_upload_dirs(2).path(), "/home/u2/a");
}

TEST(DownloadFolders, OneFolderPerKind)
{
    ccd::CachedUserDetails details;
    bool changed = false;
    ccd::CameraRollDownloadDirSpec request = DownloadRequest(kHome + "/full");
    ASSERT_EQ(CcdTypes_SetCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_FULL_RES, request, kHome, &changed), 0);
    EXPECT_TRUE(changed);
    ASSERT_EQ(details.camera_download_full_res_dirs_size(), 1);
    const ccd::CameraRollDownloadDirSpecInternal& stored = details.camera_download_full_res_dirs(0);
    EXPECT_EQ(stored.dir(), "[VISTREL]/full");
    EXPECT_TRUE(stored.has_max_size() && stored.has_max_files() && stored.has_preserve_free_disk_percentage() &&
                stored.has_preserve_free_disk_size() && stored.has_dir_flag());
    EXPECT_TRUE(stored.dir_flag());
    EXPECT_TRUE(details.has_download_dirs_flag());
    EXPECT_FALSE(details.download_dirs_flag());

    // The same folder with the same values changes nothing.
    ASSERT_EQ(CcdTypes_SetCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_FULL_RES, request, kHome, &changed), 0);
    EXPECT_FALSE(changed);
    // The same folder with new values replaces them.
    request.set_max_files(5);
    ASSERT_EQ(CcdTypes_SetCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_FULL_RES, request, kHome, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(details.camera_download_full_res_dirs(0).max_files(), 5u);
    // Another folder of the same kind is refused; other kinds are separate.
    EXPECT_EQ(
        CcdTypes_SetCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_FULL_RES, DownloadRequest("/x"), kHome, &changed),
        CCDT_ERR_LIMIT_REACHED);
    EXPECT_EQ(CcdTypes_SetCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_THUMB, DownloadRequest("/x"), kHome, &changed),
              0);
    EXPECT_EQ(details.camera_download_thumb_dirs(0).dir(), "/x");

    // Reading back gives the call-interface form with the home directory expanded.
    google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpec> out;
    ASSERT_EQ(CcdTypes_GetCameraDownloadDirs(details, CCDT_DOWNLOAD_DIR_FULL_RES, kHome, &out), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].SerializeAsString(), request.SerializeAsString() + Bytes("58 01"));

    EXPECT_EQ(CcdTypes_RemoveCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_FULL_RES, "/x", kHome),
              CCDT_ERR_FOLDER_NOT_FOUND);
    EXPECT_EQ(CcdTypes_RemoveCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_FULL_RES, kHome + "/full", kHome), 0);
    EXPECT_EQ(details.camera_download_full_res_dirs_size(), 0);
    EXPECT_EQ(CcdTypes_RemoveCameraDownloadDir(&details, CCDT_DOWNLOAD_DIR_LOW_RES, "/x", kHome),
              CCDT_ERR_FOLDER_NOT_FOUND);
}

TEST(DownloadFolders, RequestChecks)
{
    struct Case {
        const char* name;
        int kind;
        uint32_t percentage;
        int result;
    };
    const std::vector<Case> cases = {
        {"100 percent", CCDT_DOWNLOAD_DIR_LOW_RES, 100, 0},
        {"101 percent", CCDT_DOWNLOAD_DIR_LOW_RES, 101, CCDT_ERR_PARAMETER},
        {"unknown kind", 3, 0, CCDT_ERR_PARAMETER},
        {"negative kind", -1, 0, CCDT_ERR_PARAMETER},
    };
    for (const Case& c : cases) {
        ccd::CachedUserDetails details;
        ccd::CameraRollDownloadDirSpec request = DownloadRequest("/d");
        request.set_preserve_free_disk_percentage(c.percentage);
        bool changed = true;
        EXPECT_EQ(CcdTypes_SetCameraDownloadDir(&details, c.kind, request, kHome, &changed), c.result) << c.name;
        EXPECT_EQ(changed, c.result == 0) << c.name;
    }
}

TEST(AccountAttributeJson, ItemsAndSeparators)
{
    ccd::CreateUserAndAccountInput in;
    in.set_country("SG");
    in.set_language("zh_CN");
    EXPECT_EQ(CcdTypes_UserAttribute129Json(in), R"(["", "", "", "SG", "zh_CN"])");

    struct Case {
        std::string item;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a/b", R"("a\/b")"},
        {"\b", R"("\b")"},
        {"\t", R"("\t")"},
        {"\n", R"("\n")"},
        {"\f", R"("\f")"},
        {"\r", R"("\r")"},
        {"\x01", R"("\u0001")"},
        {"\x1f", R"("\u001f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        in.set_profile_item_1(c.item);
        EXPECT_EQ(CcdTypes_UserAttribute129Json(in), "[" + c.written + R"(, "", "", "SG", "zh_CN"])") << Hex(c.item);
    }
}

TEST(AccountAttributeJson, EveryControlCharacterGivesValidJson)
{
    for (int c = 0; c < 0x20; c++) {
        ccd::CreateUserAndAccountInput in;
        std::string item = std::string("x") + static_cast<char>(c) + "y";
        in.set_profile_item_2(item);
        in.set_language(item);
        std::string text = CcdTypes_UserAttribute129Json(in);
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << c;
        ASSERT_TRUE(parsed.is_array());
        ASSERT_EQ(parsed.size(), 5u);
        EXPECT_EQ(parsed[1].get<std::string>(), item) << c;
        EXPECT_EQ(parsed[4].get<std::string>(), item) << c;
        EXPECT_EQ(parsed[0].get<std::string>(), "");
    }
    // Bytes that are not UTF-8 still give a valid document.
    ccd::CreateUserAndAccountInput in;
    in.set_profile_item_3("\xff\xfe");
    EXPECT_FALSE(nlohmann::json::parse(CcdTypes_UserAttribute129Json(in), nullptr, false).is_discarded());
}

TEST(LanServiceNames, ThreePartsWithDecimalIds)
{
    struct Case {
        const char* name;
        int result;
        uint64_t user;
        uint64_t device;
    };
    const std::vector<Case> cases = {
        {"1_2_3", 0, 1, 2},
        {"12345_67890_0", 0, 12345, 67890},
        {"18446744073709551615_1_x", 0, ~0ull, 1},
        {"1_2", CCDT_ERR_PARAMETER, 0, 0},
        {"1_2_3_4", CCDT_ERR_PARAMETER, 0, 0},
        {"1", CCDT_ERR_PARAMETER, 0, 0},
        {"", CCDT_ERR_PARAMETER, 0, 0},
        {"a_2_3", CCDT_ERR_PARAMETER, 0, 0},
        {"1_2b_3", CCDT_ERR_PARAMETER, 0, 0},
        {"_2_3", CCDT_ERR_PARAMETER, 0, 0},
        {"-1_2_3", CCDT_ERR_PARAMETER, 0, 0},
        {"+1_2_3", CCDT_ERR_PARAMETER, 0, 0},
        {" 1_2_3", CCDT_ERR_PARAMETER, 0, 0},
        {"18446744073709551616_1_0", CCDT_ERR_PARAMETER, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t user = 0;
        uint64_t device = 0;
        EXPECT_EQ(CcdTypes_ParseLanServiceName(c.name, &user, &device), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(user, c.user) << c.name;
            EXPECT_EQ(device, c.device) << c.name;
        }
    }
}

TEST(LanDeviceRecords, EqualityFields)
{
    const auto base = DiscoveredLanDevice;
    struct Case {
        const char* name;
        std::function<void(ccd::LanDeviceInfo*)> change;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same", [](ccd::LanDeviceInfo*) {}, true},
        {"name", [](ccd::LanDeviceInfo* d) { d->set_name("m"); }, false},
        {"unique id", [](ccd::LanDeviceInfo* d) { d->set_unique_id("8"); }, false},
        {"interface",
         [](ccd::LanDeviceInfo* d) { d->mutable_route_info()->set_interface_type(ccd::LAN_INTERFACE_TYPE_3); }, false},
        {"ipv4 value", [](ccd::LanDeviceInfo* d) { d->mutable_route_info()->set_ipv4_address("10.0.0.3"); }, false},
        {"ipv4 presence", [](ccd::LanDeviceInfo* d) { d->mutable_route_info()->clear_ipv4_address(); }, false},
        {"ipv6 value", [](ccd::LanDeviceInfo* d) { d->mutable_route_info()->set_ipv6_address("x"); }, false},
        {"tunnel port", [](ccd::LanDeviceInfo* d) { d->mutable_route_info()->set_tunnel_port(2); }, false},
        {"device id presence", [](ccd::LanDeviceInfo* d) { d->clear_device_id(); }, false},
        {"user id", [](ccd::LanDeviceInfo* d) { d->set_user_id(10); }, false},
        {"direct port is not compared", [](ccd::LanDeviceInfo* d) { d->mutable_route_info()->set_direct_port(5); },
         true},
        {"spare numbers are not compared",
         [](ccd::LanDeviceInfo* d) {
             d->set_number_6(1);
             d->mutable_route_info()->set_number_5(1);
         },
         true},
    };
    for (const Case& c : cases) {
        ccd::LanDeviceInfo changed = base();
        c.change(&changed);
        EXPECT_EQ(CcdTypes_LanDeviceInfoEquals(base(), changed), c.equal) << c.name;
        EXPECT_EQ(CcdTypes_LanDeviceInfoEquals(changed, base()), c.equal) << c.name;
    }
    // Absent versus present-and-empty is a difference.
    ccd::LanDeviceInfo a = base();
    ccd::LanDeviceInfo b = base();
    a.mutable_route_info()->clear_ipv6_address();
    b.mutable_route_info()->set_ipv6_address("");
    EXPECT_FALSE(CcdTypes_LanDeviceInfoEquals(a, b));
}

TEST(DatasetKinds, MapToDirectoryTypes)
{
    struct Case {
        int kind;
        int result;
        int directoryType;
        int storageType;
        bool viaManager;
    };
    const std::vector<Case> cases = {
        {2, 0, rudiz::vsDirectory::MEDIA, 1, false},
        {3, 0, rudiz::vsDirectory::USER, 1, false},
        {4, 0, rudiz::vsDirectory::CACHE, 0, false},
        {5, 0, rudiz::vsDirectory::FS, 1, false},
        {6, 0, rudiz::vsDirectory::USER_CONTENT_METADATA, 0, false},
        {7, 0, rudiz::vsDirectory::CVR, -1, true},
        {1, CCDT_ERR_UNSUPPORTED_TYPE, 0, 0, false},
        {0, CCDT_ERR_UNSUPPORTED_TYPE, 0, 0, false},
        {8, CCDT_ERR_UNSUPPORTED_TYPE, 0, 0, false},
        {-5, CCDT_ERR_UNSUPPORTED_TYPE, 0, 0, false},
    };
    for (const Case& c : cases) {
        CcdTypes_DatasetTypeMapping m{};
        ASSERT_EQ(CcdTypes_MapNewDatasetType(c.kind, &m), c.result) << c.kind;
        if (c.result == 0) {
            EXPECT_EQ(static_cast<int>(m.directoryType), c.directoryType) << c.kind;
            EXPECT_EQ(m.storageType, c.storageType) << c.kind;
            EXPECT_EQ(m.viaDatasetManager, c.viaManager) << c.kind;
        }
    }
}

TEST(OutsideEnumValues, CheckedBeforeUse)
{
    struct Case {
        int value;
        int result;
    };
    for (Case c : std::vector<Case>{{40, 0}, {106, 0}, {8, CCDT_ERR_PARAMETER}, {-1, CCDT_ERR_PARAMETER}}) {
        ccd::SyncFeature_t feature = ccd::SYNC_FEATURE_NOTES;
        EXPECT_EQ(CcdTypes_ToEnum(c.value, ccd::SyncFeature_t_IsValid, &feature), c.result) << c.value;
        EXPECT_EQ(static_cast<int>(feature), c.result == 0 ? c.value : 20) << c.value;
    }
}

TEST(AsyncUploads, StatusToStateAndError)
{
    struct Case {
        uint32_t status;
        int state;
        int32_t error;
        bool event;
    };
    const std::vector<Case> cases = {
        {0, 1, 0, false},      {1, 2, 0, false}, {2, 3, 0, true},   {3, 4, -1, true},    {4, 2, 0, false},
        {5, 4, -16120, false}, {6, 2, 0, false}, {7, 4, -1, false}, {100, 4, -1, false}, {0xffffffffu, 4, -1, false},
    };
    for (const Case& c : cases) {
        ccd::AsyncUploadState_t state;
        int32_t error = 1;
        CcdTypes_MapAsyncUploadStatus(c.status, &state, &error);
        EXPECT_EQ(static_cast<int>(state), c.state) << c.status;
        EXPECT_EQ(error, c.error) << c.status;
        EXPECT_EQ(CcdTypes_AsyncUploadStatusRaisesEvent(c.status), c.event) << c.status;
    }

    CcdTypes_FillAsyncUploadCompletion(5, 6, 5, 3, nullptr); // no event, no fault
    ccd::EventAsyncUploadCompletion event;
    CcdTypes_FillAsyncUploadCompletion(5, 6, 5, 3, &event);
    EXPECT_TRUE(event.IsInitialized());
    EXPECT_EQ(Wire(event), Squeeze("09 0500000000000000  11 0600000000000000  19 0500000000000000"
                                   "  25 03000000  28 04  30 01"));
}

TEST(InfraRequests, PlannedRequest)
{
    CcdTypes_InfraHttpUser user;
    user.sessionHandle = 0x8000000000000000ull;
    user.serviceTicket = std::string("\x00\x01\x02", 3);
    user.regionalHost = "www-c7.example.net";
    const std::string global = "www.example.net";

    struct Case {
        const char* name;
        std::function<void(ccd::InfraHttpRequestInput*)> build;
        bool withUser;
        std::string url;
        bool post;
        std::string body;
        bool credentials;
    };
    const std::vector<Case> cases = {
        {"no user, GET", [](ccd::InfraHttpRequestInput* in) { in->set_path("json/x"); }, false,
         "https://www.example.net:443/ops/json/x", false, "", false},
        {"no user, plain HTTP",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_path("json/x");
             in->set_secure(false);
         },
         false, "http://www.example.net:80/ops/json/x", false, "", false},
        {"user forces HTTPS and the regional host",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_user_id(1);
             in->set_secure(false);
             in->set_path("json/x");
         },
         true, "https://www-c7.example.net:443/ops/json/x", false, "", true},
        {"user with the global service",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_user_id(1);
             in->set_service(ccd::INFRA_HTTP_SERVICE_GLOBAL);
             in->set_path("json/x");
         },
         true, "https://www.example.net:443/ops/json/x", false, "", true},
        {"user with the regional service",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_user_id(1);
             in->set_service(ccd::INFRA_HTTP_SERVICE_REGIONAL);
             in->set_path("a");
         },
         true, "https://www-c7.example.net:443/ops/a", false, "", true},
        {"POST with body",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_path("json/getuserprofile");
             in->set_method(ccd::INFRA_HTTP_REQUEST_METHOD_POST);
             in->set_post_data("userId=5");
         },
         false, "https://www.example.net:443/ops/json/getuserprofile", true, "userId=5", false},
        {"POST without body",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_path("p");
             in->set_method(ccd::INFRA_HTTP_REQUEST_METHOD_POST);
         },
         false, "https://www.example.net:443/ops/p", true, "", false},
        {"GET ignores the body",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_path("p");
             in->set_post_data("a=b");
         },
         false, "https://www.example.net:443/ops/p", false, "", false},
        {"privileged without user is an ordinary request",
         [](ccd::InfraHttpRequestInput* in) {
             in->set_path("p?x=1");
             in->set_privileged_operation(true);
         },
         false, "https://www.example.net:443/ops/p?x=1", false, "", false},
        {"escapes that name no dot segment go out unchanged",
         [](ccd::InfraHttpRequestInput* in) { in->set_path("json/a%2eb/..c?x=%2e%2e"); }, false,
         "https://www.example.net:443/ops/json/a%2eb/..c?x=%2e%2e", false, "", false},
        {"missing path goes on with the empty path", [](ccd::InfraHttpRequestInput*) {}, false,
         "https://www.example.net:443/ops/", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ccd::InfraHttpRequestInput in;
        c.build(&in);
        CcdTypes_InfraHttpRequestPlan plan;
        ASSERT_EQ(CcdTypes_PlanInfraHttpRequest(in, c.withUser ? &user : nullptr, global, &plan), 0);
        EXPECT_EQ(plan.url, c.url);
        EXPECT_EQ(plan.isPost, c.post);
        EXPECT_EQ(plan.body, c.body);
        EXPECT_EQ(plan.timeoutSec, 30);
        std::vector<std::pair<std::string, std::string>> headers = {
            {"request_locale", "en_us"}, {"Content-Type", "application/x-www-form-urlencoded"}};
        if (c.credentials) {
            headers.emplace_back("sessionHandle", "-9223372036854775808");
            headers.emplace_back("serviceTicket", "AAEC");
        }
        EXPECT_EQ(plan.headers, headers);
    }
}

TEST(InfraRequests, RefusedRequests)
{
    CcdTypes_InfraHttpUser user;
    user.sessionHandle = 5;
    user.serviceTicket = std::string(20, '\x7f');
    user.regionalHost = "r";

    struct Case {
        const char* name;
        std::function<void(ccd::InfraHttpRequestInput*, CcdTypes_InfraHttpUser*)> build;
        bool signedIn;
        int result;
    };
    const std::vector<Case> cases = {
        {"user not signed in", [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_user_id(2); },
         false, CCDT_ERR_NOT_SIGNED_IN},
        {"user not signed in is reported before the service",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) {
             in->set_user_id(2);
             in->set_service(ccd::INFRA_HTTP_SERVICE_VCS);
         },
         false, CCDT_ERR_NOT_SIGNED_IN},
        {"privileged with user",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) {
             in->set_user_id(1);
             in->set_privileged_operation(true);
         },
         true, CCDT_ERR_NOT_ALLOWED},
        {"regional without user",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) {
             in->set_service(ccd::INFRA_HTTP_SERVICE_REGIONAL);
         },
         false, CCDT_ERR_PARAMETER},
        {"cloud storage service",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) {
             in->set_user_id(1);
             in->set_service(ccd::INFRA_HTTP_SERVICE_VCS);
         },
         true, CCDT_ERR_PARAMETER},
        {"ticket that cannot be encoded is not sent empty",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser* u) {
             in->set_user_id(1);
             u->serviceTicket.clear();
         },
         true, CCDT_ERR_PARAMETER},
        {"path climbing out of /ops/",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("../admin"); }, false,
         CCDT_ERR_PARAMETER},
        {"dot segment inside the path",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("json/../../x"); }, false,
         CCDT_ERR_PARAMETER},
        {"line break in the path",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("json/x\r\nHost: y"); }, false,
         CCDT_ERR_PARAMETER},
        {"percent-encoded dot segments",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("json/%2e%2E/%2e./admin"); }, false,
         CCDT_ERR_PARAMETER},
        {"encoded separators around a dot segment",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("json%2F..%2fadmin"); }, false,
         CCDT_ERR_PARAMETER},
        {"encoded backslash",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("json/..%5cadmin"); }, false,
         CCDT_ERR_PARAMETER},
        {"space in the query",
         [](ccd::InfraHttpRequestInput* in, CcdTypes_InfraHttpUser*) { in->set_path("json/x?a=b c"); }, false,
         CCDT_ERR_PARAMETER},
    };
    for (const Case& c : cases) {
        ccd::InfraHttpRequestInput in;
        CcdTypes_InfraHttpUser u = user;
        c.build(&in, &u);
        CcdTypes_InfraHttpRequestPlan plan;
        plan.url = "stale";
        EXPECT_EQ(CcdTypes_PlanInfraHttpRequest(in, c.signedIn ? &u : nullptr, "g", &plan), c.result) << c.name;
        EXPECT_TRUE(plan.url.empty()) << c.name;
    }

    // A twenty-byte ticket travels as 28 Base64 characters.
    ccd::InfraHttpRequestInput in;
    in.set_user_id(1);
    CcdTypes_InfraHttpRequestPlan plan;
    ASSERT_EQ(CcdTypes_PlanInfraHttpRequest(in, &user, "g", &plan), 0);
    EXPECT_EQ(plan.headers.back().second, "f39/f39/f39/f39/f39/f39/f38=");
}
