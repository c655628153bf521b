/*
 * Drives the software update module through its CCDI calls and checks update masks, query caching,
 * the sweep of old files, and downloads from begin to end. The usual path is to publish titles,
 * register an engine version, check so that the module holds the partner's records, begin a
 * download, read its events up to a final state, and end it. Server, clock and log folder are
 * shared by the whole suite, while the storage root, event queue and list of handles are made anew
 * for each test. Begin finds a version only in the partner's last answer, so a check must come
 * before it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EventManagerPb.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "config.h"
#include "family_services.h"
#include "log.h"
#include "manual_clock.h"
#include "query.h"
#include "rudiz_soap_call.h"
#include "swupdate.h"
#include "swupdate_internal.h"
#include "test_support.h"
#include "update_services.h"
#include "vpl_connect_to.h"
#include "vpl_plat.h"
#include "vplhttp2.h"

namespace {

using familysvc::UpdateServices;
using familysvc::UpdateTitle;
using zaz::faults::ManualClock;
using ContentMode = familysvc::UpdateServices::ContentMode;

// Used both to register the engine and as the GUID of its published record; a check finds the
// engine's record only when the two agree.
const char kEngineGuid[] = "engine-guid";
// The platform clock counts microseconds, and SWUpdate_NowSeconds divides by the same 1000000.
const VPLTime__t kSecond = 1000000;

// A path that stat cannot reach for whatever reason counts as absent, and a folder counts as
// present.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Makes bytes whose place can be told. The i / 7 term stretches the period from 256 to 1792 bytes.
// 262144 is a multiple of 256 but not of 1792, so a chunk written at another chunk's place makes
// the comparison with the installed file fail.
std::string Content(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) {
        // Index 7 gives 7 * 131 + 1 = 918, which the mask cuts to 150.
        s[i] = (char)((i * 131 + i / 7) & 0xff);
    }
    return s;
}

// The update check and the downloads against the stand-in's update service
// over HTTPS on loopback, with the engine's clock in the test's hands.
//
// The module keeps its records, its downloads and the registered engine
// version for the whole process, as the engine does across a stop: every test
// uses a partner id and application GUIDs of its own, and a wall clock a day
// after the last test's.
class SWUpdateTest : public ::testing::Test {
protected:
    // Builds what the tests share, in order of dependence: the temporary folder before the log and
    // the CA file that go into it, and both services before the server starts to answer.
    static void SetUpTestSuite()
    {
        // One clock for the whole program.
        clock_ = new ManualClock();
        tmp_ = new zaz::test::TempDir();
        LOGInit("swupdate_test", tmp_->path().c_str());
        int rv = VPL_Init();
        // The platform layer is set up once per process, so finding it already set up is as good
        // as doing it here.
        ASSERT_TRUE(rv == 0 || rv == VPL_ERR_IS_INIT) << rv;
        server_ = new familysvc::FamilyServices();
        infra_ = new familysvc::InfraServices(*server_);
        update_ = new UpdateServices(*server_, *infra_);
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_->file("ca.pem")));
        ASSERT_TRUE(server_->Start());
    }

    // update_ was built on infra_ and server_, so it goes first and the server after both. The
    // temporary folder goes last, since it holds the log and the CA file.
    static void TearDownTestSuite()
    {
        delete update_;
        delete infra_;
        delete server_;
        delete clock_;
        delete tmp_;
    }

    // Points the engine at the local server and a fresh storage root, and puts the shared update
    // service back to plain behaviour.
    void SetUp() override
    {
        // Static, since gtest makes a new fixture object for each test and the count has to go on
        // across them.
        static int day = 0;
        // The first test runs at the default wall time plus 86400 * 1000000 microseconds, the
        // second at twice that distance.
        clock_->SetWall(ManualClock::kDefaultWall + (VPLTime__t)(++day) * 86400 * kSecond);
        // The test's name serves as partner id, which keeps cached records and counted queries
        // apart between tests.
        partner_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(0, CCDConfig_Init(tmp_->path().c_str()));
        // Written after CCDConfig_Init, so that this domain stands whatever that call has put in
        // the configuration.
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", "orvo.com");
        data_ = std::make_unique<zaz::test::TempDir>();
        CCDStorage_Init(data_->path().c_str());
        // create_directories returns true only when it made a folder, so this also proves that the
        // root was not there before. The update folder below it is left for the module to make.
        ASSERT_TRUE(std::filesystem::create_directories(CCDStorage_GetRoot()));
        updateDir_ = std::string(CCDStorage_GetRoot()) + "/update/";
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        // Leads connections for the service's host to the local port. The host has to match the
        // domains set above and below, or requests would not reach the test server.
        ASSERT_EQ(0, VPLNet_SetConnectTo(("www.orvo.com:443=127.0.0.1:" + std::to_string(server_->port())).c_str()));
        VPLSoap_SetServiceDomain("orvo.com");
        ASSERT_EQ(0, Query_Init());
        ASSERT_EQ(0, EventManagerPb_Init());
        // Created before a test can begin a download, so that the queue is there for the first
        // progress event.
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
        // The update service outlives the test, so a prefix, fault mode or flag set by an earlier
        // one is cleared here.
        update_->SetContentPrefix("");
        update_->SetContentMode(ContentMode::Normal, 0);
        update_->SetFlags(false, false, false);
    }

    void TearDown() override
    {
        // Downloads live as long as the process: each test discards its own.
        for (uint64_t handle : handles_) {
            // The cancel turns an idle download into one that End may discard. Results are
            // ignored, because a handle the test has already ended answers as unknown.
            Cancel(handle);
            End(handle, data_->file("discarded"));
        }
        // Joins the download threads while the event manager is still there to take their last
        // events.
        SWUpdate_Quit();
        EventManagerPb_Quit();
        EXPECT_EQ(0, Query_Quit());
        VPLNet_SetConnectTo(nullptr);
        VPLHttp2_SetCaFile(nullptr);
    }

    std::string Guid(const std::string& name) const { return partner_ + "-" + name; }
    // Follows app_, so a test that changes app_ gets another application under the same partner.
    std::string AppGuid() const { return Guid(app_); }

    // Update requests that named this test's partner.
    size_t PartnerQueries() const
    {
        size_t n = 0;
        for (const std::string& q : update_->Queries()) {
            // The comparison adds 1 for a request that carries the exact partner element and 0 for
            // others.
            n += q.find("<PartnerId>" + partner_ + "</PartnerId>") != std::string::npos;
        }
        return n;
    }

    // Builds a record that an installed 1.0 and an engine 2.0 both satisfy, so by default a higher
    // appVersion makes an update needed but not critical. The GUID is taken from app_ at the time
    // of the call.
    UpdateTitle App(const std::string& titleId, int32_t version, const std::string& appVersion,
                    const std::string& content)
    {
        UpdateTitle t;
        t.titleId = titleId;
        t.version = version;
        // The published size is that of the content, so a one-byte content is later reported as an
        // application size of 1.
        t.fsSize = (int64_t)content.size();
        t.appGuid = AppGuid();
        t.appVersion = appVersion;
        t.appMinVersion = "1.0";
        t.ccdMinVersion = "2.0";
        t.appMessage = "what changed in " + appVersion;
        t.content = content;
        return t;
    }

    // Minimum versions of "0" keep this record from adding demands of its own; the tests vary its
    // published version alone.
    static UpdateTitle Engine(const std::string& version)
    {
        UpdateTitle t;
        t.titleId = "e1";
        t.version = 1;
        t.fsSize = 1;
        t.appGuid = kEngineGuid;
        t.appVersion = version;
        t.appMinVersion = "0";
        t.ccdMinVersion = "0";
        t.appMessage = "engine";
        return t;
    }

    // The registered engine version lives as long as the process: a case
    // that needs none forgets what an earlier case registered.
    static void ForgetEngine()
    {
        // The fields are shared with other callers of the module, so they are cleared under its
        // mutex. All three go together, so that no GUID or version is left behind a cleared flag.
        SWUpdateLock lock;
        SWUpdateModule& m = SWUpdate_Module();
        m.ccdVersionSet = false;
        m.ccdGuid.clear();
        m.ccdVersion.clear();
    }

    // Goes through the CCDI call, which sets the module up when needed: a test expects 0 from it
    // as the first call after an engine stop.
    static int SetEngine(const std::string& version)
    {
        ccd::SWUpdateSetCcdVersionInput in;
        in.set_ccd_guid(kEngineGuid);
        in.set_ccd_version(version);
        return CCDISWUpdateSetCcdVersion(in);
    }

    // Password and SDK version are set in the request only when given, which lets a test send one
    // without the other. force asks for a new query even within the hour.
    int Check(const std::string& appVersion, bool force, ccd::SWUpdateCheckOutput& out,
              const std::string& password = "", const std::string& sdk = "")
    {
        ccd::SWUpdateCheckInput in;
        in.set_app_guid(AppGuid());
        in.set_app_version(appVersion);
        in.set_update_cache(force);
        in.set_partner_id(partner_);
        if (!password.empty()) {
            in.set_partner_password(password);
        }
        if (!sdk.empty()) {
            in.set_sdk_version(sdk);
        }
        return CCDISWUpdateCheck(in, &out);
    }

    int Begin(const std::string& appVersion, uint64_t& handle)
    {
        ccd::SWUpdateBeginDownloadInput in;
        in.set_app_guid(AppGuid());
        in.set_app_version(appVersion);
        in.set_partner_id(partner_);
        ccd::SWUpdateBeginDownloadOutput out;
        int rv = CCDISWUpdateBeginDownload(in, &out);
        // Copied before the result is looked at, so that a test can see which handle a failed
        // begin reports.
        handle = out.handle();
        if (rv == 0) {
            // A repeated begin adds the same handle twice, which does no harm, as TearDown ignores
            // the answers for handles already gone.
            handles_.push_back(handle);
        }
        return rv;
    }

    static int End(uint64_t handle, const std::string& location)
    {
        ccd::SWUpdateEndDownloadInput in;
        in.set_handle(handle);
        in.set_file_location(location);
        return CCDISWUpdateEndDownload(in);
    }

    static int Cancel(uint64_t handle)
    {
        ccd::SWUpdateCancelDownloadInput in;
        in.set_handle(handle);
        return CCDISWUpdateCancelDownload(in);
    }

    static int Progress(uint64_t handle, ccd::SWUpdateGetDownloadProgressOutput& out)
    {
        ccd::SWUpdateGetDownloadProgressInput in;
        in.set_handle(handle);
        return CCDISWUpdateGetDownloadProgress(in, &out);
    }

    // Takes the progress events of the download until one with a state other
    // than in progress; all of them in order.
    std::vector<ccd::EventSWUpdateProgress> EventsUntilEnd(uint64_t handle)
    {
        // Blocks until a final state arrives, so it must follow a begin that will send one. The
        // last element is then that final event; only a queue failure can leave the list empty or
        // without it.
        std::vector<ccd::EventSWUpdateProgress> seen;
        for (;;) {
            google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
            if (EventManagerPb_GetEvents(queue_, -1, -1, &events) != 0) {
                ADD_FAILURE() << "event queue failed";
                return seen;
            }
            for (const ccd::CcdiEvent& e : events) {
                // The queue may carry other kinds of events and those of other downloads; both are
                // passed over.
                if (!e.has_sw_update_progress() || e.sw_update_progress().handle() != handle) {
                    continue;
                }
                seen.push_back(e.sw_update_progress());
                if (e.sw_update_progress().download_state() != ccd::SW_UPDATE_DOWNLOAD_STATE_IN_PROGRESS) {
                    // Events behind the final one in the same batch are dropped, so a later call
                    // sees only what is sent afterwards.
                    return seen;
                }
            }
        }
    }

    // Publishes one application of the given content and registers the
    // engine; the first check answers from a fresh query.
    void Publish(const std::string& titleId, const std::string& content)
    {
        // Title version 3 gives the files of this download the ending _00000003.
        update_->SetTitles(partner_, {App(titleId, 3, "1.1", content), Engine("2.0")});
        ASSERT_EQ(0, SetEngine("2.0"));
        ccd::SWUpdateCheckOutput out;
        // Forced, so that the module takes in the titles just set; a begin looks its version up in
        // that answer.
        ASSERT_EQ(0, Check("1.0", true, out));
        // 1.0 meets the minimum 1.0 and is below 1.1, while the engine equals both its minimum and
        // its latest, so only the first bit is set. A failed assertion here returns from this
        // helper, not from the calling test.
        ASSERT_EQ(SW_UPDATE_BIT_APP_NEEDED, out.update_mask());
    }

    std::vector<std::string> ContentRequestsSince(size_t before) const
    {
        std::vector<std::string> all = update_->ContentRequests();
        // before must be a count taken earlier from this same list; a larger number would put the
        // start past its end.
        return std::vector<std::string>(all.begin() + (long)before, all.end());
    }

    static zaz::test::TempDir* tmp_;
    static familysvc::FamilyServices* server_;
    static familysvc::InfraServices* infra_;
    static UpdateServices* update_;
    static ManualClock* clock_;
    std::unique_ptr<zaz::test::TempDir> data_;
    std::string partner_;
    // Part of the GUIDs made by AppGuid; changing it gives a test a further application with
    // downloads of its own.
    std::string app_ = "photos";
    std::string updateDir_;
    uint64_t queue_ = 0;
    // Filled by Begin with the handles of successful calls, for TearDown to discard.
    std::vector<uint64_t> handles_;
};

zaz::test::TempDir* SWUpdateTest::tmp_;
familysvc::FamilyServices* SWUpdateTest::server_;
familysvc::InfraServices* SWUpdateTest::infra_;
UpdateServices* SWUpdateTest::update_;
ManualClock* SWUpdateTest::clock_;

TEST_F(SWUpdateTest, RefusesChecksWithoutWhatJudgesTheEngine)
{
    update_->SetTitles(partner_, {App("1a2b", 3, "1.1", "x"), Engine("2.0")});
    ccd::SWUpdateCheckOutput out;
    // Another test may have registered an engine version before, and the first refusal depends on
    // there being none.
    ForgetEngine();
    EXPECT_EQ(CCD_ERROR_SWU_NO_VERSION, Check("1.0", true, out));
    // Password and SDK version are refused singly, whichever of the two is missing.
    EXPECT_EQ(CCD_ERROR_SWU_PARTNER, Check("1.0", true, out, "secret", ""));
    EXPECT_EQ(CCD_ERROR_SWU_PARTNER, Check("1.0", true, out, "", "2.0"));
    // A refused check still fills the required fields of its answer, so that it can be serialized.
    EXPECT_TRUE(out.IsInitialized());
    EXPECT_EQ(0u, out.update_mask());
    EXPECT_EQ("", out.latest_app_version());
    // The three refusals come before the service is asked.
    EXPECT_EQ(0u, PartnerQueries());

    // An unknown application, and an engine GUID the partner does not publish.
    ASSERT_EQ(0, SetEngine("2.0"));
    // Filled by hand because Check would name this test's own application. No forced query is
    // needed, since the service has not yet been asked for this partner.
    ccd::SWUpdateCheckInput in;
    in.set_app_guid("nobody");
    in.set_app_version("1.0");
    in.set_partner_id(partner_);
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, CCDISWUpdateCheck(in, &out));
    update_->SetTitles(partner_, {App("1a2b", 3, "1.1", "x")});
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Check("1.0", true, out));
    // A title id that is not hexadecimal would go into the content URL's
    // path: the record is skipped.
    update_->SetTitles(partner_, {App("1a2b/../../x", 3, "1.1", "x"), Engine("2.0")});
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Check("1.0", true, out));
    update_->SetTitles(partner_, {App("1a2b", 3, "1.1", "x"), Engine("2.0")});
    // The same record with a plain hexadecimal id passes, which ties the refusal before it to the
    // title id.
    EXPECT_EQ(0, Check("1.0", true, out));
}

TEST_F(SWUpdateTest, MaskComparesVersionsAsNumbers)
{
    struct Case {
        const char* name;
        const char* installed;
        const char* minimum;
        const char* published;
        const char* engine;          // registered, or the SDK version with a password
        const char* engineMinimum;   // asked for by the application's record
        const char* enginePublished; // the engine's own record
        const char* password;
        uint64_t mask;
        const char* latestEngine;
    };
    // As texts, 1.0.5 would sort after 1.0.10; as numbers 5 is less than 10, so an update is
    // needed. Where the application's versions give no usable order, or the installed one is newer
    // than the published, both critical bits are expected, 0x2 | 0x8 = 0xA, even though the engine
    // versions are equal.
    const Case cases[] = {
        {"numbers, not texts: 1.0.5 is older than 1.0.10", "1.0.5", "1.0.0", "1.0.10", "2.0", "2.0", "2.0", "",
         SW_UPDATE_BIT_APP_NEEDED, "2.0"},
        {"up to date", "1.0.10", "1.0.0", "1.0.10", "2.0", "2.0", "2.0", "", 0, "2.0"},
        {"1.2 against 1.2.0 cannot be compared", "1.2", "1.0", "1.2.0", "2.0", "2.0", "2.0", "",
         SW_UPDATE_BIT_APP_CRITICAL | SW_UPDATE_BIT_CCD_CRITICAL, "2.0"},
        {"six numbers never compare", "1.2.3.4.5.6", "1.2.3.4.5.0", "1.2.3.4.5.7", "2.0", "2.0", "2.0", "",
         SW_UPDATE_BIT_APP_CRITICAL | SW_UPDATE_BIT_CCD_CRITICAL, "2.0"},
        {"older than the minimum", "0.9", "1.0", "1.5", "2.0", "2.0", "2.0", "", SW_UPDATE_BIT_APP_CRITICAL, "2.0"},
        {"newer than the published version", "1.6", "1.0", "1.5", "2.0", "2.0", "2.0", "",
         SW_UPDATE_BIT_APP_CRITICAL | SW_UPDATE_BIT_CCD_CRITICAL, "2.0"},
        {"engine older than the latest", "1.5", "1.0", "1.5", "2.0", "2.0", "2.1", "", SW_UPDATE_BIT_CCD_NEEDED, "2.1"},
        {"engine older than the application needs", "1.5", "1.0", "1.5", "2.0", "2.1", "2.1", "",
         SW_UPDATE_BIT_CCD_CRITICAL, "2.1"},
        {"engine newer than the latest", "1.5", "1.0", "1.5", "2.2", "2.0", "2.1", "", SW_UPDATE_BIT_CCD_CRITICAL,
         "2.1"},
        // With a partner password the SDK version is judged against the
        // application's engine minimum alone.
        {"partner password: never bit 4", "1.0", "1.0", "1.5", "2.0", "2.0", "3.0", "secret", SW_UPDATE_BIT_APP_NEEDED,
         "2.0"},
        {"partner password: SDK below the minimum", "1.5", "1.0", "1.5", "1.9", "2.0", "3.0", "secret",
         SW_UPDATE_BIT_CCD_CRITICAL, "2.0"},
    };
    // The middle flag differs from the other two, so an answer that mixes it up with either of
    // them fails below.
    update_->SetFlags(true, false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateTitle app = App("1a2b", 3, c.published, "x");
        app.appMinVersion = c.minimum;
        app.ccdMinVersion = c.engineMinimum;
        update_->SetTitles(partner_, {app, Engine(c.enginePublished)});
        std::string password = c.password;
        // Rows with a password leave the registered 2.2 of the row before them in place. The last
        // row shows that it is not used: 2.2 would meet the minimum of 2.0, but the SDK version
        // 1.9 does not.
        if (password.empty()) {
            ASSERT_EQ(0, SetEngine(c.engine));
        }
        ccd::SWUpdateCheckOutput out;
        ASSERT_EQ(0, Check(c.installed, true, out, password, password.empty() ? "" : c.engine));
        EXPECT_EQ(c.mask, out.update_mask());
        EXPECT_EQ(c.published, out.latest_app_version());
        // With a password the expected engine version is the application's minimum, 2.0, and not
        // the published 3.0.
        EXPECT_EQ(c.latestEngine, out.latest_ccd_version());
        EXPECT_EQ(std::string("what changed in ") + c.published, out.change_log());
        EXPECT_EQ(1u, out.app_size());
        EXPECT_TRUE(out.is_qa());
        EXPECT_FALSE(out.is_auto_update_disabled());
        EXPECT_TRUE(out.infra_download());
    }
    // The password query names itself as the second version of the request.
    std::string last = update_->Queries().back();
    // Relies on the last row of the table having a password, as only the latest query is looked
    // at.
    EXPECT_NE(std::string::npos, last.find("<Version>2.0</Version>"));
    EXPECT_NE(std::string::npos, last.find("<PartnerPassword>secret</PartnerPassword>"));
    EXPECT_NE(std::string::npos, last.find("<RunTimeTypeMask>256</RunTimeTypeMask>"));
}

TEST_F(SWUpdateTest, AsksTheServiceOncePerHourUnlessForced)
{
    update_->SetTitles(partner_, {App("1a2b", 3, "1.1", "x"), Engine("2.0")});
    ASSERT_EQ(0, SetEngine("2.0"));
    auto queries = [&] { return PartnerQueries(); };
    ccd::SWUpdateCheckOutput out;
    // Not forced, yet the service is asked, because there is no earlier answer for this partner.
    ASSERT_EQ(0, Check("1.0", false, out));
    EXPECT_EQ(1u, queries());

    // A newer version published meanwhile is seen only with a new query.
    update_->SetTitles(partner_, {App("1a2b", 4, "1.2", "x"), Engine("2.0")});
    // Exactly 3600 seconds is still within the hour: the answer stays the old one and no query is
    // sent.
    clock_->Advance(3600 * kSecond);
    ASSERT_EQ(0, Check("1.0", false, out));
    EXPECT_EQ(1u, queries());
    EXPECT_EQ("1.1", out.latest_app_version());

    // The forced query also starts the hour anew, so the next step measures from here.
    ASSERT_EQ(0, Check("1.0", true, out));
    EXPECT_EQ(2u, queries());
    EXPECT_EQ("1.2", out.latest_app_version());

    // One second past the hour is enough for a new query without force.
    clock_->Advance(3601 * kSecond);
    ASSERT_EQ(0, Check("1.0", false, out));
    EXPECT_EQ(3u, queries());
}

TEST_F(SWUpdateTest, SweepRemovesFilesOfVersionsNoLongerPublished)
{
    update_->SetTitles(partner_, {App("1a2b", 3, "1.1", "x"), Engine("2.0")});
    ASSERT_EQ(0, SetEngine("2.0"));
    ccd::SWUpdateCheckOutput out;
    // Besides fetching the records, this first check makes the update folder, which the files
    // below are written into.
    ASSERT_EQ(0, Check("1.0", true, out));

    struct Case {
        const char* file;
        bool kept;
    };
    // A download's name is the title id in hex, an underscore and the title version as 8 hex
    // digits, so version 3 of title 1a2b is 1a2b_00000003. The sweep may remove a file only when
    // its title is published by this partner with another version.
    const Case cases[] = {
        {"1a2b_00000003", true},       // the published version: a finished download awaiting its end
        {"1a2b_00000003.part", true},  // the published version on its way
        {"1a2b_00000002", false},      // an older version of the title
        {"1a2b_00000002.part", false}, // and its unfinished download
        {"ffff_00000001", true},       // a title this partner does not publish
        {"notes.txt", true},           // not a download at all
    };
    for (const Case& c : cases) {
        zaz::test::WriteFile(updateDir_ + c.file, "data");
    }
    // Forced, since this soon after the first check an unforced one would be answered without a
    // query and without a sweep.
    ASSERT_EQ(0, Check("1.0", true, out));
    for (const Case& c : cases) {
        EXPECT_EQ(c.kept, Exists(updateDir_ + c.file)) << c.file;
    }
}

TEST_F(SWUpdateTest, SweepSparesARunningDownloadOfAnOlderVersionUntilItEnds)
{
    familysvc::Gate gate;
    // Holds one answer at piece 1 until the gate opens, which keeps the download running for as
    // long as the test needs.
    update_->SetContentMode(ContentMode::Slow, 1, [gate](size_t piece) {
        if (piece == 1) {
            gate.wait();
        }
    });
    Publish("6f6f", Content(300000));
    uint64_t handle = 0;
    size_t before = server_->requestCount();
    ASSERT_EQ(0, Begin("1.1", handle));
    // The count was taken before the begin, so one more request means that the download thread has
    // reached the server and is waiting for bytes.
    ASSERT_TRUE(server_->waitForRequests(before + 1));

    // A newer version is published while the older one is still arriving.
    update_->SetTitles(partner_, {App("6f6f", 4, "1.2", Content(300000)), Engine("2.0")});
    ccd::SWUpdateCheckOutput out;
    // The answer now names title version 4, which makes the file of version 3 a candidate for the
    // sweep while its thread still writes to it.
    ASSERT_EQ(0, Check("1.0", true, out));
    EXPECT_TRUE(Exists(updateDir_ + "6f6f_00000003.part"));
    gate.open();
    // The older download finishes under its own record, version 3, although the module's records
    // have moved on.
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, EventsUntilEnd(handle).back().download_state());
    EXPECT_TRUE(Exists(updateDir_ + "6f6f_00000003"));

    // Once it has ended, the next query removes it with its file.
    ASSERT_EQ(0, Check("1.0", true, out));
    EXPECT_FALSE(Exists(updateDir_ + "6f6f_00000003"));
    ccd::SWUpdateGetDownloadProgressOutput progress;
    // The sweep has dropped the download itself as well as its file, so the handle is no longer
    // known.
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Progress(handle, progress));
}

TEST_F(SWUpdateTest, DownloadsInChunksAndInstalls)
{
    const std::string content = Content(600000);
    Publish("5a5a", content);
    size_t before = update_->ContentRequests().size();
    uint64_t handle = 0;
    ASSERT_EQ(0, Begin("1.1", handle));
    std::vector<ccd::EventSWUpdateProgress> events = EventsUntilEnd(handle);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, events.back().download_state());
    EXPECT_EQ(600000u, events.back().bytes_transferred());
    EXPECT_EQ(600000u, events.back().total_size());

    const std::string path = "/nus/content/5a5a/00000000";
    // 600000 bytes are two chunks of 262144 and a rest of 600000 - 524288 = 75712.
    EXPECT_EQ((std::vector<std::string>{path + "?offset=0&chunksize=262144", path + "?offset=262144&chunksize=262144",
                                        path + "?offset=524288&chunksize=75712"}),
              ContentRequestsSince(before));
    ccd::SWUpdateGetDownloadProgressOutput progress;
    ASSERT_EQ(0, Progress(handle, progress));
    EXPECT_EQ(600000u, progress.total_transfer_size());
    EXPECT_EQ(600000u, progress.bytes_transferred());
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, progress.download_state());
    EXPECT_TRUE(Exists(updateDir_ + "5a5a_00000003"));

    // A second begin of a finished download fetches nothing again.
    uint64_t again = 0;
    ASSERT_EQ(0, Begin("1.1", again));
    EXPECT_EQ(handle, again);
    // The second begin sends the final state once more; without that event this call would go on
    // waiting.
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, EventsUntilEnd(handle).back().download_state());
    EXPECT_EQ(3u, ContentRequestsSince(before).size());

    const std::string location = data_->file("installed.bin");
    ASSERT_EQ(0, End(handle, location));
    EXPECT_EQ(content, zaz::test::ReadFile(location));
    struct stat st;
    ASSERT_EQ(0, stat(location.c_str(), &st));
    // The installed file can be read and written by its owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_FALSE(Exists(updateDir_ + "5a5a_00000003"));
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, End(handle, location));
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Progress(handle, progress));
    // The same output object held 600000 and the done state before, so a failed call resets it.
    // The state then reads as in progress, which means callers must look at the result code first.
    EXPECT_EQ(0u, progress.total_transfer_size());
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_IN_PROGRESS, progress.download_state());
}

TEST_F(SWUpdateTest, AFaultyAnswerFailsItsChunkAfterThreeAttempts)
{
    struct Case {
        ContentMode mode;
        size_t faults;
        ccd::SWUpdateDownloadState_t state;
        size_t requests;
    };
    // SIZE_MAX makes every answer faulty, so the first chunk uses up its three attempts and
    // nothing further is asked. With two faults there are 2 failed requests and then one for each
    // of the 3 chunks, 5 in all.
    const Case cases[] = {
        {ContentMode::TooMany, SIZE_MAX, ccd::SW_UPDATE_DOWNLOAD_STATE_FAILED, 3},
        {ContentMode::TooFew, SIZE_MAX, ccd::SW_UPDATE_DOWNLOAD_STATE_FAILED, 3},
        // The error page is as long as the chunk: only the status tells.
        {ContentMode::ServerError, SIZE_MAX, ccd::SW_UPDATE_DOWNLOAD_STATE_FAILED, 3},
        // Two failures and the third attempt succeeds: only that chunk is
        // asked for again.
        {ContentMode::ServerError, 2, ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, 2 + 3},
    };
    const std::string content = Content(600000);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::string titleId = "7e5" + std::to_string(n++);
        // Downloads are found by GUID and version, so each case needs a GUID of its own; otherwise
        // a begin would meet the download of the case before.
        app_ = titleId;
        UpdateTitle app = App(titleId, 3, "1.1", content);
        update_->SetTitles(partner_, {app, Engine("2.0")});
        ASSERT_EQ(0, SetEngine("2.0"));
        ccd::SWUpdateCheckOutput out;
        ASSERT_EQ(0, Check("1.0", true, out));
        update_->SetContentMode(c.mode, c.faults);
        size_t before = update_->ContentRequests().size();

        uint64_t handle = 0;
        ASSERT_EQ(0, Begin("1.1", handle));
        EXPECT_EQ(c.state, EventsUntilEnd(handle).back().download_state());
        update_->SetContentMode(ContentMode::Normal, 0);
        std::vector<std::string> requests = ContentRequestsSince(before);
        EXPECT_EQ(c.requests, requests.size());
        // In the failing cases these are all the requests; in the last case they are the two
        // failures and the attempt that succeeds. Each must start at offset 0.
        for (size_t i = 0; i < std::min<size_t>(3, requests.size()); i++) {
            EXPECT_NE(std::string::npos, requests[i].find("?offset=0&")) << requests[i];
        }
        const std::string location = data_->file(titleId);
        if (c.state == ccd::SW_UPDATE_DOWNLOAD_STATE_FAILED) {
            // Nothing of it takes the name of a finished download.
            EXPECT_FALSE(Exists(updateDir_ + titleId + "_00000003"));
            EXPECT_EQ(CCD_ERROR_SWU_FAILED, End(handle, location));
            EXPECT_FALSE(Exists(location));
        } else {
            EXPECT_EQ(0, End(handle, location));
            EXPECT_EQ(content, zaz::test::ReadFile(location));
        }
    }
}

TEST_F(SWUpdateTest, RefusesAContentPrefixThatIsNotHttps)
{
    // Set before Publish, because the module takes the prefix from the service's answer to the
    // check.
    update_->SetContentPrefix("http://127.0.0.1:" + std::to_string(server_->port()) + "/nus/content");
    Publish("4b4b", Content(1000));
    size_t before = update_->ContentRequests().size();
    uint64_t handle = 0;
    // The check accepted the answer, so the refusal comes at the begin, with the same code as for
    // an update folder that cannot be made.
    EXPECT_EQ(CCD_ERROR_SWU_DIR, Begin("1.1", handle));
    EXPECT_EQ(0u, handle);
    EXPECT_TRUE(ContentRequestsSince(before).empty());
    // Refused before a partial file is created, so nothing is left behind.
    EXPECT_FALSE(Exists(updateDir_ + "4b4b_00000003.part"));
}

TEST_F(SWUpdateTest, CancelStopsARunningDownloadAndEndDiscardsIt)
{
    familysvc::Gate gate;
    // Every answer stalls here, so the download cannot finish by itself before the cancel.
    update_->SetContentMode(ContentMode::Slow, SIZE_MAX, [gate](size_t piece) {
        if (piece == 1) {
            gate.wait();
        }
    });
    Publish("3c3c", Content(600000));
    uint64_t handle = 0;
    size_t before = server_->requestCount();
    ASSERT_EQ(0, Begin("1.1", handle));
    ASSERT_TRUE(server_->waitForRequests(before + 1));
    // End neither waits for a running download nor discards it.
    EXPECT_EQ(CCD_ERROR_SWU_IN_PROGRESS, End(handle, data_->file("x")));
    ASSERT_EQ(0, Cancel(handle));
    // Read while the gate is still closed: the cancel has to end the transfer without further
    // bytes from the server.
    std::vector<ccd::EventSWUpdateProgress> events = EventsUntilEnd(handle);
    gate.open();
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_CANCELED, events.back().download_state());

    // A cancelled download is not started again: begin only reports it.
    size_t requests = update_->ContentRequests().size();
    uint64_t again = 0;
    ASSERT_EQ(0, Begin("1.1", again));
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_CANCELED, EventsUntilEnd(handle).back().download_state());
    EXPECT_EQ(requests, update_->ContentRequests().size());

    // End succeeds for a cancelled download but installs nothing; it removes the partial file and
    // forgets the handle.
    EXPECT_EQ(0, End(handle, data_->file("x")));
    EXPECT_FALSE(Exists(data_->file("x")));
    EXPECT_FALSE(Exists(updateDir_ + "3c3c_00000003.part"));
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Cancel(handle));
}

TEST_F(SWUpdateTest, EngineStopJoinsARunningDownloadWhichABeginResumes)
{
    familysvc::Gate gate;
    // Only one answer stalls, so the begin after the stop meets a server that answers normally.
    update_->SetContentMode(ContentMode::Slow, 1, [gate](size_t piece) {
        if (piece == 1) {
            gate.wait();
        }
    });
    const std::string content = Content(300000);
    Publish("2d2d", content);
    uint64_t handle = 0;
    size_t before = server_->requestCount();
    ASSERT_EQ(0, Begin("1.1", handle));
    ASSERT_TRUE(server_->waitForRequests(before + 1));
    // The stop does not wait for the stalled server.
    SWUpdate_Quit();
    // Opened after the stop has returned; were the stop to wait for the server's answer, the test
    // would hang before this line.
    gate.open();

    ASSERT_EQ(0, SetEngine("2.0"));
    ccd::SWUpdateGetDownloadProgressOutput progress;
    // The stop keeps the download in the module's maps, so the old handle still answers. It is
    // idle and not failed, and there is nothing yet for End to install.
    ASSERT_EQ(0, Progress(handle, progress));
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_IDLE, progress.download_state());
    EXPECT_EQ(CCD_ERROR_SWU_NO_RESULT, End(handle, data_->file("x")));

    uint64_t again = 0;
    ASSERT_EQ(0, Begin("1.1", again));
    EXPECT_EQ(handle, again);
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, EventsUntilEnd(handle).back().download_state());
    ASSERT_EQ(0, End(handle, data_->file("x")));
    // Comparing the whole content shows that the interrupted first attempt left no gap or
    // misplaced bytes.
    EXPECT_EQ(content, zaz::test::ReadFile(data_->file("x")));
}

TEST_F(SWUpdateTest, ProgressEventsComeAtMostEveryTwoSeconds)
{
    // Each 16 KiB piece of every answer takes half a second of the engine's
    // clock: 37 pieces in about 18 s.
    update_->SetContentMode(ContentMode::Slow, SIZE_MAX, [&](size_t) { clock_->Advance(kSecond / 2); });
    Publish("1e1e", Content(600000));
    uint64_t handle = 0;
    ASSERT_EQ(0, Begin("1.1", handle));
    std::vector<ccd::EventSWUpdateProgress> events = EventsUntilEnd(handle);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE, events.back().download_state());
    // The last event is the final one and is not subject to the limit being counted.
    size_t running = events.size() - 1;
    EXPECT_GE(running, 3u);
    // 37 half-second pieces make 18.5 s, which has room for nine steps of two seconds; the bound
    // of 10 leaves one more for an event at the start.
    EXPECT_LE(running, 10u);
    for (size_t i = 0; i + 1 < events.size(); i++) {
        EXPECT_EQ(ccd::SW_UPDATE_DOWNLOAD_STATE_IN_PROGRESS, events[i].download_state());
        EXPECT_EQ(600000u, events[i].total_size());
    }
}

TEST_F(SWUpdateTest, CallsAnswerCompleteResponsesOnFailure)
{
    // An update folder that cannot be made: a file stands where it goes.
    zaz::test::WriteFile(std::string(CCDStorage_GetRoot()) + "/update", "");
    ccd::SWUpdateCheckOutput out;
    // The stop in the TearDown of an earlier test left the module not set up, so this check has to
    // try to make the folder and reports that failure.
    EXPECT_EQ(CCD_ERROR_SWU_DIR, Check("1.0", true, out));
    EXPECT_TRUE(out.IsInitialized());
    EXPECT_EQ(0u, out.update_mask());
    EXPECT_EQ("", out.latest_app_version());
    EXPECT_EQ("", out.latest_ccd_version());
    EXPECT_EQ("", out.change_log());
    // The same blocked folder gives another code here: this call reports only that the module is
    // not set up.
    EXPECT_EQ(CCD_ERROR_SWU_NOT_INIT, SetEngine("2.0"));

    ccd::SWUpdateGetDownloadProgressOutput progress;
    // A handle that no begin gave out is answered as unknown even though the module could not be
    // set up.
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Progress(0x1234, progress));
    EXPECT_TRUE(progress.IsInitialized());
    EXPECT_EQ(0u, progress.bytes_transferred());
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, Cancel(0x1234));
    EXPECT_EQ(CCD_ERROR_SWU_UNKNOWN, End(0x1234, data_->file("x")));
}

} // namespace
