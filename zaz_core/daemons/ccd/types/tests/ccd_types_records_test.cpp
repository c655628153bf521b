// The cache records: wire form, defaults and initialisation checks.
#include "ccd_types.pb.h"
#include "ccd_types_test_support.h"

using namespace ccdt_test;

namespace {

ccd::CachedUserSummary Summary()
{
    ccd::CachedUserSummary s;
    s.set_user_id(1);
    s.set_username("u");
    return s;
}

} // namespace

TEST(CacheUserRecord, WireForm)
{
    ExpectWire({
        {"summary in field order",
         [] {
             ccd::CachedUserSummary s = Summary();
             s.set_app_id("0");
             s.set_cluster_id(7);
             s.set_account_id("a");
             return Wire(s);
         },
         "09 0100000000000000  12 01 75  2a 01 61  38 07  42 01 30"},
        {"fresh details write nothing although 18 and 25 read true", [] { return Wire(ccd::CachedUserDetails()); }, ""},
        {"explicit default of 18 is still written",
         [] {
             ccd::CachedUserDetails d;
             d.set_mobile_network_data_disabled(true);
             return Wire(d);
         },
         "90 01 01"},
        {"repeated feature list unpacked",
         [] {
             ccd::CachedUserDetails d;
             d.add_thumb_sync_disabled(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL);
             d.add_thumb_sync_disabled(ccd::SYNC_FEATURE_102);
             return Wire(d);
         },
         "b8 02 02  b8 02 66"},
        {"pair of summary and details",
         [] {
             ccd::CachedUserData data;
             *data.mutable_summary() = Summary();
             data.mutable_details()->mutable_session();
             return Wire(data);
         },
         "0a 0c 09 0100000000000000 12 01 75  12 02 32 00"},
    });
}

TEST(CacheUserRecord, DefaultsAndParsing)
{
    ExpectFacts({
        {"fresh details read 18 and 25 true",
         [] {
             ccd::CachedUserDetails d;
             return d.mobile_network_data_disabled() && d.enable_clouddoc_sync() &&
                    !d.has_mobile_network_data_disabled() && !d.has_enable_clouddoc_sync() &&
                    !d.background_data_disabled();
         }},
        {"packed feature list equals unpacked; an invalid feature is dropped alone",
         [] {
             auto unpacked = Parsed<ccd::CachedUserDetails>("b8 02 02  b8 02 08  b8 02 04");
             auto packed = Parsed<ccd::CachedUserDetails>("ba 02 03 02 08 04");
             return unpacked.thumb_sync_disabled_size() == 2 && packed.thumb_sync_disabled_size() == 2 &&
                    packed.thumb_sync_disabled(0) == ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL &&
                    packed.thumb_sync_disabled(1) == ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL &&
                    unpacked.thumb_sync_disabled(1) == packed.thumb_sync_disabled(1);
         }},
        {"summary id with all bits set survives",
         [] {
             ccd::CachedUserSummary s = Summary();
             s.set_user_id(kAllBits);
             ccd::CachedUserSummary back;
             return back.ParseFromString(s.SerializeAsString()) && back.user_id() == kAllBits;
         }},
        {"type name", [] { return ccd::CachedUserData().GetTypeName() == "ccd.CachedUserData"; }},
    });
}

TEST(CacheUserRecord, InitialisationCheck)
{
    ExpectInit({
        {"details without session", [] { return ccd::CachedUserDetails().IsInitialized(); }, false},
        {"details with empty session",
         [] {
             ccd::CachedUserDetails d;
             d.mutable_session();
             return d.IsInitialized();
         },
         true},
        {"pair whose summary lacks the name",
         [] {
             ccd::CachedUserData data;
             data.mutable_summary()->set_user_id(1);
             data.mutable_details()->mutable_session();
             return data.IsInitialized();
         },
         false},
        {"details with an upload folder lacking its index",
         [] {
             ccd::CachedUserDetails d;
             d.mutable_session();
             d.add_camera_upload_dirs()->set_path("p");
             return d.IsInitialized();
         },
         false},
        {"summary list with complete entries",
         [] {
             ccd::CachedUserSummaryList list;
             *list.add_summaries() = Summary();
             return list.IsInitialized();
         },
         true},
    });
}

TEST(CacheSessionRecord, WireFormAndChecks)
{
    ExpectWire({
        {"handle, secret with zero bytes, instance id and last ticket",
         [] {
             ccd::UserSession s;
             s.set_session_handle(0x0102030405060708ull);
             s.set_session_secret(std::string("\0\x01", 2));
             s.set_instance_id(5);
             s.set_gks_ticket("t");
             return Wire(s);
         },
         "09 0807060504030201  12 02 00 01  80 01 05  92 01 01 74"},
        {"engine-to-engine credential",
         [] {
             ccd::CCDToCCDCredential c;
             c.set_server_user_id(1);
             c.set_server_device_id(2);
             c.set_server_instance_id(3);
             c.set_session_key("k");
             c.set_login_blob("b");
             return Wire(c);
         },
         "09 0100000000000000  11 0200000000000000  18 03  22 01 6b  2a 01 62"},
    });
    ExpectInit({
        {"session without fields", [] { return ccd::UserSession().IsInitialized(); }, true},
        {"session whose credential lacks the login blob",
         [] {
             ccd::UserSession s;
             ccd::CCDToCCDCredential* c = s.add_ccd_credentials();
             c->set_server_user_id(1);
             c->set_server_device_id(2);
             c->set_server_instance_id(3);
             c->set_session_key("k");
             return s.IsInitialized();
         },
         false},
    });
}

TEST(CacheFolderAndFeatureRecords, WireForm)
{
    ExpectWire({
        {"upload folder",
         [] {
             ccd::VistrelDir d;
             d.set_path("p");
             d.set_index(2);
             d.set_never_init(true);
             return Wire(d);
         },
         "0a 01 70  11 0200000000000000  18 01"},
        {"download folder with explicit false flag",
         [] {
             ccd::CameraRollDownloadDirSpecInternal d;
             d.set_dir("d");
             d.set_dir_flag(false);
             return Wire(d);
         },
         "0a 01 64  58 00"},
        {"download folder with every limit",
         [] {
             ccd::CameraRollDownloadDirSpecInternal d;
             d.set_dir("d");
             d.set_max_size(1);
             d.set_max_files(1000);
             d.set_preserve_free_disk_percentage(100);
             d.set_preserve_free_disk_size(2);
             d.set_dir_flag(true);
             return Wire(d);
         },
         "0a 01 64  38 01  40 e8 07  48 64  50 02  58 01"},
        {"statistics counter",
         [] {
             ccd::CachedStatEvent e;
             e.set_app_id("a");
             e.set_event_id("e");
             e.set_start_time(3);
             e.set_event_count(1);
             e.set_limit_reached(true);
             return Wire(e);
         },
         "0a 01 61  12 01 65  18 03  28 01  38 01"},
        {"quillet settings",
         [] {
             ccd::QuilletSettings q;
             q.set_enable_sync(true);
             q.set_sync_path("s");
             q.set_archive_storage_set(true);
             q.set_spare_id(1);
             return Wire(q);
         },
         "08 01  12 01 73  20 01  31 0100000000000000"},
        {"thumbnail migration",
         [] {
             ccd::MediaMetadataThumbMigrateInternal m;
             m.set_src_dir("a");
             m.set_dst_dir("b");
             m.set_delete_phase(true);
             return Wire(m);
         },
         "0a 01 61  12 01 62  18 01"},
    });
}

TEST(CacheFolderAndFeatureRecords, DefaultsAndChecks)
{
    ExpectFacts({
        {"counter without fields counts 1", [] { return ccd::CachedStatEvent().event_count() == 1; }},
        {"download flag reads true when absent, false after explicit false",
         [] {
             ccd::CameraRollDownloadDirSpecInternal d;
             bool absentTrue = d.dir_flag() && !d.has_dir_flag();
             d.set_dir("d");
             d.set_dir_flag(false);
             ccd::CameraRollDownloadDirSpecInternal back;
             return absentTrue && back.ParseFromString(d.SerializeAsString()) && back.has_dir_flag() &&
                    !back.dir_flag();
         }},
        {"dataset record's detail defaults to the directory type's default",
         [] {
             return &ccd::CachedDataset::default_instance().details() ==
                    &rudiz::vsDirectory::DatasetDetail::default_instance();
         }},
    });
    ExpectInit({
        {"counter without fields", [] { return ccd::CachedStatEvent().IsInitialized(); }, false},
        {"counter with 1, 2 and 3 (count has its default but is absent)",
         [] {
             ccd::CachedStatEvent e;
             e.set_app_id("a");
             e.set_event_id("e");
             e.set_start_time(1);
             return e.IsInitialized();
         },
         false},
        {"subscription without key text",
         [] {
             ccd::CachedSubscription s;
             s.mutable_subscription();
             return s.IsInitialized();
         },
         false},
        {"subscription with both required fields",
         [] {
             ccd::CachedSubscription s;
             s.mutable_subscription();
             s.set_key_text("k");
             return s.IsInitialized();
         },
         true},
        {"dataset record with an incomplete detail",
         [] {
             ccd::CachedDataset d;
             d.mutable_details()->set_datasetid(1);
             return d.IsInitialized();
         },
         false},
    });
}

TEST(CacheServerRecords, WireFormAndChecks)
{
    ExpectWire({
        {"command server",
         [] {
             ccd::IotCommandServer s;
             s.set_command_id(100);
             s.set_ip_addr("1.2.3.4");
             s.set_port(80);
             s.set_service_type("x");
             return Wire(s);
         },
         "08 64  52 07 312e322e332e34  58 50  62 01 78"},
        {"configuration with one entry per list",
         [] {
             ccd::IotConfiguration c;
             c.add_command_servers()->set_command_id(100);
             c.add_iostream_servers()->set_iostream_id(200);
             c.add_notification_servers()->set_notification_id(1);
             return Wire(c);
         },
         "0a 02 08 64  12 03 08 c8 01  1a 02 08 01"},
    });
    ExpectInit({
        {"configuration whose command entry lacks its id",
         [] {
             ccd::IotConfiguration c;
             c.add_command_servers()->set_port(1);
             return c.IsInitialized();
         },
         false},
        {"configuration with emptied lists",
         [] {
             ccd::IotConfiguration c;
             c.add_iostream_servers()->set_iostream_id(1);
             c.mutable_iostream_servers()->RemoveLast();
             return c.IsInitialized() && c.SerializeAsString().empty();
         },
         true},
    });
}

TEST(MachineStateRecord, WireFormDefaultsAndChecks)
{
    ExpectWire({
        {"interval -1 written as ten-byte varint",
         [] {
             ccd::CCDMainState s;
             s.set_background_mode_interval_sec(-1);
             return Wire(s);
         },
         "20 ffffffffffffffffff01"},
        {"signed-out user still present with 0",
         [] {
             ccd::CCDMainState s;
             s.set_logged_in_user(0);
             s.set_single_sign_on(false);
             return Wire(s);
         },
         "09 0000000000000000  40 00"},
        {"namespace, hardware info and the signed-out user",
         [] {
             ccd::CCDMainState s;
             ccd::LoggedOutUser* u = s.add_logged_out_users();
             u->set_user_id(1);
             u->set_username("u");
             u->set_reason(ccd::LOGOUT_REASON_USER_LOGOUT);
             s.set_hardware_info("h");
             s.set_ccd_namespace("n");
             return Wire(s);
         },
         "2a 0e 09 0100000000000000 12 01 75 18 02  32 01 68  3a 01 6e"},
    });
    ExpectFacts({
        {"fresh record reads -1 without the field",
         [] {
             ccd::CCDMainState s;
             return s.background_mode_interval_sec() == -1 && !s.has_background_mode_interval_sec() &&
                    s.SerializeAsString().empty();
         }},
    });
    ExpectInit({
        {"record whose signed-out user lacks the name",
         [] {
             ccd::CCDMainState s;
             s.add_logged_out_users()->set_user_id(1);
             return s.IsInitialized();
         },
         false},
        {"empty record", [] { return ccd::CCDMainState().IsInitialized(); }, true},
    });
}
