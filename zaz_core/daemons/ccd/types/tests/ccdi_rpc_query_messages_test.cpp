// Call-interface messages for service addresses, sync state and settings,
// devices, software update, system state, catalogues, pairing, backup-stream
// queries, shared files, remote executables and the HTTP service.
#include "ccd_types_test_support.h"
#include "ccdi_rpc.pb.h"

using namespace ccdt_test;

TEST(AddressAndCloudStateMessages, WireFormAndChecks)
{
    ExpectWire({
        {"infra info for the cloud storage",
         [] {
             ccd::GetInfraHttpInfoInput in;
             in.set_user_id(1);
             in.set_service(ccd::INFRA_HTTP_SERVICE_VCS);
             in.set_secure(true);
             return Wire(in);
         },
         "09 0100000000000000  10 04  18 01"},
        {"local info output",
         [] {
             ccd::GetLocalHttpInfoOutput out;
             out.set_url_prefix("");
             out.set_session_handle("-1");
             out.set_service_ticket("");
             return Wire(out);
         },
         "0a 00  12 02 2d31  1a 00"},
        {"device ids unpacked",
         [] {
             ccd::GetPersonalCloudStateInput in;
             in.set_user_id(1);
             in.add_device_ids(2);
             in.set_get_storage_nodes(false);
             return Wire(in);
         },
         "09 0100000000000000  18 00  21 0200000000000000"},
    });
    ExpectFacts({
        {"infra info input reads service 1 and secure yet is not initialised",
         [] {
             ccd::GetInfraHttpInfoInput in;
             auto parsed = Parsed<ccd::GetInfraHttpInfoInput>("09 0100000000000000");
             return in.service() == 1 && in.secure() && !in.IsInitialized() && parsed.service() == 1 &&
                    parsed.secure() && !parsed.IsInitialized();
         }},
        {"service 0 and 5 are dropped, 4 is kept",
         [] {
             return !Parsed<ccd::GetInfraHttpInfoInput>("10 00").has_service() &&
                    !Parsed<ccd::GetInfraHttpInfoInput>("10 05").has_service() &&
                    Parsed<ccd::GetInfraHttpInfoInput>("10 04").service() == ccd::INFRA_HTTP_SERVICE_VCS;
         }},
        {"local service 2 is dropped", [] { return !Parsed<ccd::GetLocalHttpInfoInput>("10 02").has_service(); }},
        {"connection state 4 keeps the previous state",
         [] {
             ccd::DeviceConnectionStatus merged;
             merged.set_state(ccd::DEVICE_CONNECTION_STATE_STANDBY);
             merged.MergeFromString(Bytes("08 04"));
             return merged.state() == ccd::DEVICE_CONNECTION_STATE_STANDBY &&
                    Parsed<ccd::DeviceConnectionStatus>("08 04").state() == 1;
         }},
        {"packed device ids read like unpacked ones",
         [] {
             auto in = Parsed<ccd::GetPersonalCloudStateInput>("22 10 0200000000000000 0200000000000000");
             return in.device_ids_size() == 2 && in.device_ids(1) == 2;
         }},
        {"outputs with their texts set up front are initialised",
         [] {
             ccd::GetInfraHttpInfoOutput infra;
             infra.set_url_prefix("");
             ccd::GetLocalHttpInfoOutput local;
             local.set_url_prefix("");
             local.set_session_handle("");
             local.set_service_ticket("");
             return infra.IsInitialized() && local.IsInitialized() && !ccd::GetLocalHttpInfoOutput().IsInitialized();
         }},
    });
    ExpectInit({
        {"storage node whose status lacks its state",
         [] {
             ccd::GetPersonalCloudStateOutput out;
             ccd::StorageNodeInfo* n = out.add_storage_nodes();
             n->set_device_id(1);
             n->mutable_connection_status();
             return out.IsInitialized();
         },
         false},
        {"directory entry without is_dir",
         [] {
             ccd::DatasetDirectoryEntry e;
             e.set_name("n");
             return !e.is_dir() && e.IsInitialized();
         },
         false},
        {"directory listing input",
         [] {
             ccd::GetDatasetDirectoryEntriesInput in;
             in.set_user_id(1);
             in.set_dataset_id(2);
             in.set_directory_name("/");
             return in.IsInitialized();
         },
         true},
    });
}

TEST(SyncStateMessages, WireFormAndChecks)
{
    ExpectWire({
        {"default input writes nothing though it asks for the global-delete flag",
         [] { return Wire(ccd::GetSyncStateInput()); }, ""},
        {"one feature's summary",
         [] {
             ccd::GetSyncStateInput in;
             in.set_user_id(1);
             in.add_get_feature_sync_state_summary(ccd::SYNC_FEATURE_VISTREL_UPLOAD);
             in.set_only_use_cache(true);
             return Wire(in);
         },
         "09 0100000000000000  30 01  b0 01 28"},
        {"output with the two required fields and the global-delete answer",
         [] {
             ccd::GetSyncStateOutput out;
             out.set_is_device_linked(false);
             out.set_query_completed(true);
             out.set_global_delete(true);
             return Wire(out);
         },
         "08 00  10 01  80 02 01"},
        {"feature summary for the synced folder",
         [] {
             ccd::FeatureSyncStateSummary s;
             s.set_status(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING);
             s.set_error(-14101);
             s.set_pending_files(1);
             s.set_uploads_remaining(2);
             s.set_status_exact_one(true);
             return Wire(s);
         },
         "08 02  10 a9dc01  18 01  28 02  40 01"},
        {"disabled thumbnail features",
         [] {
             ccd::GetSyncStateOutput out;
             out.add_disabled_thumb_sync_features(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL);
             out.add_disabled_thumb_sync_features(ccd::SYNC_FEATURE_102);
             return Wire(out);
         },
         "e8 01 02  e8 01 66"},
        {"history entry",
         [] {
             ccd::EventSyncHistory h;
             h.set_event_type(ccd::SYNC_EVENT_TYPE_UPLOAD_1);
             h.set_path("p");
             h.set_sync_feature(ccd::SYNC_FEATURE_QUILLET);
             h.set_dataset_id(1);
             h.set_event_time(2);
             h.set_related_path("r");
             return Wire(h);
         },
         "08 08  12 01 70  18 1e  20 01  28 02  7a 01 72"},
    });
    ExpectFacts({
        {"default input asks for the global-delete flag", [] { return ccd::GetSyncStateInput().get_global_delete(); }},
        {"feature 8 dropped; 40, 81 and 106 kept",
         [] {
             auto in = Parsed<ccd::GetSyncStateInput>("b0 01 08  b0 01 28  b0 01 51  b0 01 6a");
             return in.get_feature_sync_state_summary_size() == 3 && in.get_feature_sync_state_summary(0) == 40 &&
                    in.get_feature_sync_state_summary(1) == 81 && in.get_feature_sync_state_summary(2) == 106;
         }},
        {"summary never given a state reads 3 without the field",
         [] {
             ccd::FeatureSyncStateSummary s;
             return s.status() == ccd::FEATURE_SYNC_STATE_TYPE_FAILED && !s.has_status();
         }},
    });
    ExpectInit({
        {"output without field 2",
         [] {
             ccd::GetSyncStateOutput out;
             out.set_is_device_linked(true);
             out.set_global_delete(true);
             return out.IsInitialized();
         },
         false},
        {"output with both required fields set false up front",
         [] {
             ccd::GetSyncStateOutput out;
             out.set_is_device_linked(false);
             out.set_query_completed(false);
             return out.IsInitialized();
         },
         true},
        {"history without event time",
         [] {
             ccd::EventSyncHistory h;
             h.set_event_type(ccd::SYNC_EVENT_TYPE_DOWNLOAD_1);
             h.set_path("p");
             h.set_sync_feature(ccd::SYNC_FEATURE_QUILLET);
             h.set_dataset_id(1);
             return h.IsInitialized();
         },
         false},
        {"lookup without component path",
         [] {
             ccd::LookupAbsPathInput in;
             in.set_dataset_id(1);
             in.set_comp_id(2);
             in.set_revision(3);
             return in.IsInitialized();
         },
         true},
        {"input holding an incomplete lookup",
         [] {
             ccd::GetSyncStateInput in;
             in.mutable_lookup_abs_path()->set_dataset_id(1);
             return in.IsInitialized();
         },
         false},
        {"migration status without destination",
         [] {
             ccd::MediaMetadataThumbMigrateStatus s;
             s.set_src_thumb_dir("a");
             return s.IsInitialized();
         },
         false},
    });
}

TEST(SyncNotificationMessages, WireFormAndChecks)
{
    ExpectWire({
        {"two members stay together",
         [] {
             ccd::SyncStateNotification n;
             n.mutable_sync_complete()->set_value_1(1);
             n.mutable_sync_complete()->set_value_2(2);
             n.mutable_file_removed()->set_entry_id(3);
             n.mutable_file_removed()->set_path("p");
             return Wire(n);
         },
         "12 04 08 01 10 02  22 0c 09 0300000000000000 12 01 70"},
        {"error without field 2",
         [] {
             ccd::SyncEventError e;
             e.set_error_type(ccd::SYNC_EVENT_ERROR_TYPE_5);
             e.set_detail_code(7);
             return Wire(e);
         },
         "08 05  28 07"},
    });
    ExpectFacts({
        {"field 1 of a notification is skipped",
         [] {
             auto n = Parsed<ccd::SyncStateNotification>("08 01  12 04 08 01 10 02");
             return n.has_sync_complete() && n.IsInitialized();
         }},
        {"error type 6 is dropped and leaves the error incomplete",
         [] {
             auto e = Parsed<ccd::SyncEventError>("08 06");
             return !e.has_error_type() && !e.IsInitialized();
         }},
        {"file change 4 and 5 dropped; 6, 7, 8 kept",
         [] {
             return !Parsed<ccd::SyncEventFileStatus>("18 04").has_change_type() &&
                    !Parsed<ccd::SyncEventFileStatus>("18 05").has_change_type() &&
                    Parsed<ccd::SyncEventFileStatus>("18 06").change_type() == 6 &&
                    Parsed<ccd::SyncEventFileStatus>("18 07").change_type() == 7 &&
                    Parsed<ccd::SyncEventFileStatus>("18 08").change_type() == 8;
         }},
        {"default file status reads 1 and 1 with neither present",
         [] {
             ccd::SyncEventFileStatus s;
             return s.change_type() == 1 && s.error_type() == 1 && !s.has_change_type() && !s.has_error_type();
         }},
    });
    ExpectInit({
        {"output with an added file lacking its path",
         [] {
             ccd::GetSyncStateNotificationsOutput out;
             out.add_notifications()->mutable_file_added()->set_entry_id(1);
             return out.IsInitialized();
         },
         false},
        {"empty request", [] { return ccd::GetSyncStateNotificationsInput().IsInitialized(); }, true},
    });
}

TEST(DeviceListingMessages, WireFormAndChecks)
{
    auto linked = [] {
        ccd::LinkedDeviceInfo d;
        d.set_device_id(1);
        d.set_device_name("n");
        d.set_is_storage_node(false);
        d.mutable_connection_status()->set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
        d.set_device_class("Phone");
        d.set_is_orvo(false);
        d.set_has_camera(true);
        return d;
    };
    ExpectWire({
        {"link request",
         [] {
             ccd::LinkDeviceInput in;
             in.set_user_id(1);
             in.set_device_name("n");
             in.set_is_orvo(false);
             in.set_has_camera(true);
             in.set_device_class("Tablet");
             return Wire(in);
         },
         "09 0100000000000000  12 01 6e  18 00  20 01  2a 06 5461626c6574"},
        {"linked device with its LAN state",
         [&] {
             ccd::LinkedDeviceInfo d = linked();
             d.set_protocol_version("5");
             d.mutable_lan_connection_status()->set_state(ccd::DEVICE_CONNECTION_STATE_OFFLINE);
             return Wire(d);
         },
         "09 0100000000000000  12 01 6e  18 00  22 02 08 02  2a 05 50686f6e65  30 00  38 01"
         "  5a 01 35  8a 01 02 08 01"},
        {"created-for flags unpacked",
         [] {
             ccd::ListOwnedDatasetsOutput out;
             out.add_created_for_this_device(true);
             out.add_created_for_this_device(false);
             return Wire(out);
         },
         "10 01  10 00"},
    });
    ExpectFacts({
        {"packed created-for flags read like unpacked ones",
         [] {
             auto out = Parsed<ccd::ListOwnedDatasetsOutput>("12 02 01 00");
             return out.created_for_this_device_size() == 2 && out.created_for_this_device(0) &&
                    !out.created_for_this_device(1);
         }},
        {"absent statuses read as offline defaults",
         [] {
             ccd::LinkedDeviceInfo d;
             return d.connection_status().state() == 1 && d.lan_connection_status().state() == 1;
         }},
    });
    ExpectInit({
        {"complete linked device", [&] { return linked().IsInitialized(); }, true},
        {"linked device without class",
         [&] {
             ccd::LinkedDeviceInfo d = linked();
             d.clear_device_class();
             return d.IsInitialized();
         },
         false},
        {"linked device whose LAN status lacks its state",
         [&] {
             ccd::LinkedDeviceInfo d = linked();
             d.mutable_lan_connection_status()->set_updating(false);
             return d.IsInitialized();
         },
         false},
        {"empty subscription listing input", [] { return ccd::ListSyncSubscriptionsInput().IsInitialized(); }, true},
        {"subscription detail without dataset",
         [] {
             ccd::SyncSubscriptionDetail d;
             d.set_device_root("r");
             d.set_upload_ok(true);
             d.set_download_ok(true);
             d.set_upload_delete_ok(true);
             d.set_download_delete_ok(true);
             d.set_dataset_location("l");
             d.set_content_type("c");
             return d.IsInitialized();
         },
         false},
    });
}

TEST(WakeupSyncOnceAppStateMessages, WireFormAndChecks)
{
    ExpectWire({
        {"app state failure result -14101 as zigzag 28201",
         [] {
             ccd::UpdateAppStateOutput out;
             out.set_foreground_mode_result(-14101);
             return Wire(out);
         },
         "28 a9dc01"},
        {"app state request in number order",
         [] {
             ccd::UpdateAppStateInput in;
             in.set_app_type(ccd::CCD_APP_PHOTO);
             in.set_foreground_mode(true);
             in.set_app_id("a");
             return Wire(in);
         },
         "0a 01 61  28 01  30 01"},
        {"sync once: application id is field 1",
         [] {
             ccd::SyncOnceInput in;
             in.set_user_id(2);
             in.set_app_id("a:1");
             return Wire(in);
         },
         "0a 03 613a31  11 0200000000000000"},
        {"empty sync-once output", [] { return Wire(ccd::SyncOnceOutput()); }, ""},
    });
    ExpectFacts({
        {"application kind 6 is dropped",
         [] { return !Parsed<ccd::UpdateAppStateInput>("0a 01 61 30 06").has_app_type(); }},
    });
    ExpectInit({
        {"sync once without app id",
         [] {
             ccd::SyncOnceInput in;
             in.set_user_id(1);
             return in.IsInitialized();
         },
         false},
        {"sync once without user id",
         [] {
             ccd::SyncOnceInput in;
             in.set_app_id("a");
             return in.IsInitialized();
         },
         true},
        {"wake-up with device only",
         [] {
             ccd::RemoteWakeupInput in;
             in.set_device_id(1);
             return in.IsInitialized();
         },
         false},
        {"remote update message with both ids",
         [] {
             ccd::RemoteSwUpdateMessageInput in;
             in.set_user_id(1);
             in.set_device_id(2);
             return in.IsInitialized();
         },
         true},
        {"rename without new name",
         [] {
             ccd::RenameDatasetInput in;
             in.set_user_id(1);
             in.set_dataset_id(2);
             return in.IsInitialized();
         },
         false},
        {"private commit with user id only",
         [] {
             ccd::PrivateMsaDataCommitInput in;
             in.set_user_id(1);
             return in.IsInitialized();
         },
         true},
    });
}

TEST(SyncSettingsMessages, WireFormAndChecks)
{
    ExpectWire({
        {"unsupported first value answers in output field 4",
         [] {
             ccd::UpdateSyncSettingsOutput out;
             out.set_unsupported_first_value_err(-14113);
             return Wire(out);
         },
         "20 c1dc01"},
        {"synced-folder result in output field 31",
         [] {
             ccd::UpdateSyncSettingsOutput out;
             out.set_synced_folder_settings_err(-14101);
             out.set_index_syncdown_err(0);
             return Wire(out);
         },
         "f8 01 a9dc01  b0 02 00"},
        {"download folder with every field",
         [] {
             ccd::CameraRollDownloadDirSpec d;
             d.set_dir("d");
             d.set_max_bytes(1);
             d.set_max_files(1000);
             d.set_preserve_free_disk_percentage(100);
             d.set_preserve_free_disk_size(2);
             d.set_apply_remote_deletions(false);
             return Wire(d);
         },
         "0a 01 64  38 01  40 e8 07  48 64  50 02  58 00"},
        {"settings request with folder, feature and thumbnail list",
         [] {
             ccd::UpdateSyncSettingsInput in;
             in.set_user_id(1);
             in.set_enable_mobile_network_data(true);
             in.add_add_camera_roll_dir("c");
             in.mutable_add_camera_roll_thumb_download_dir()->set_dir("t");
             in.add_thumb_sync_types(ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL);
             in.mutable_synced_folder_settings()->set_enable_sync_feature(false);
             return Wire(in);
         },
         "09 0100000000000000  60 01  6a 01 63  f8 01 06  82 02 03 0a 01 74  9a 02 02 08 00"},
    });
    ExpectFacts({
        {"invalid thumbnail feature dropped, order kept",
         [] {
             auto in = Parsed<ccd::UpdateSyncSettingsInput>("f8 01 06  f8 01 08  f8 01 02");
             return in.thumb_sync_types_size() == 2 && in.thumb_sync_types(0) == 6 && in.thumb_sync_types(1) == 2;
         }},
        {"apply_remote_deletions reads true when absent",
         [] { return ccd::CameraRollDownloadDirSpec().apply_remote_deletions(); }},
    });
    ExpectInit({
        {"folder without dir", [] { return ccd::CameraRollDownloadDirSpec().IsInitialized(); }, false},
        {"request carrying a folder without dir",
         [] {
             ccd::UpdateSyncSettingsInput in;
             in.set_user_id(1);
             in.mutable_add_camera_roll_full_res_download_dir()->set_max_files(1);
             return in.IsInitialized();
         },
         false},
        {"request with a feature request lacking its switch",
         [] {
             ccd::UpdateSyncSettingsInput in;
             in.set_user_id(1);
             in.mutable_notes_sync_settings()->set_sync_feature_path("p");
             return in.IsInitialized();
         },
         false},
        {"output with nothing set", [] { return ccd::UpdateSyncSettingsOutput().IsInitialized(); }, true},
    });
}

TEST(SoftwareUpdateMessages, WireFormAndChecks)
{
    ExpectWire({
        {"check output fields 1 to 4 and 8 in order",
         [] {
             ccd::SWUpdateCheckOutput out;
             out.set_infra_download(true);
             out.set_change_log("");
             out.set_latest_ccd_version("");
             out.set_latest_app_version("");
             out.set_update_mask(0);
             return Wire(out);
         },
         "08 00  12 00  1a 00  22 00  40 01"},
        {"end download",
         [] {
             ccd::SWUpdateEndDownloadInput in;
             in.set_handle(3);
             in.set_file_location("p");
             return Wire(in);
         },
         "08 03  12 01 70"},
    });
    ExpectFacts({
        {"progress without field 3 reads 1; 0 and 6 leave it unset",
         [] {
             return Parsed<ccd::SWUpdateGetDownloadProgressOutput>("08 01 10 01").download_state() == 1 &&
                    !Parsed<ccd::SWUpdateGetDownloadProgressOutput>("18 00").has_download_state() &&
                    !Parsed<ccd::SWUpdateGetDownloadProgressOutput>("18 06").has_download_state();
         }},
    });
    ExpectInit({
        {"default check input", [] { return ccd::SWUpdateCheckInput().IsInitialized(); }, false},
        {"check input with guid and version",
         [] {
             ccd::SWUpdateCheckInput in;
             in.set_app_guid("g");
             in.set_app_version("1");
             return in.IsInitialized();
         },
         true},
        {"failed check output with 0 and empty texts",
         [] {
             ccd::SWUpdateCheckOutput out;
             out.set_update_mask(0);
             out.set_latest_app_version("");
             out.set_latest_ccd_version("");
             out.set_change_log("");
             return out.IsInitialized();
         },
         true},
        {"begin output without handle", [] { return ccd::SWUpdateBeginDownloadOutput().IsInitialized(); }, false},
        {"progress input without handle", [] { return ccd::SWUpdateGetDownloadProgressInput().IsInitialized(); },
         false},
        {"cancel input without handle", [] { return ccd::SWUpdateCancelDownloadInput().IsInitialized(); }, false},
        {"end input without handle",
         [] {
             ccd::SWUpdateEndDownloadInput in;
             in.set_file_location("p");
             return in.IsInitialized();
         },
         false},
        {"engine version needs both texts",
         [] {
             ccd::SWUpdateSetCcdVersionInput in;
             in.set_ccd_guid("g");
             return in.IsInitialized();
         },
         false},
    });
}

TEST(SystemStateUpdateMessages, WireFormAndChecks)
{
    ExpectWire({
        {"network change sends 13 then 23",
         [] {
             ccd::UpdateSystemStateInput in;
             in.set_report_different_network(true);
             in.set_report_network_connected(true);
             return Wire(in);
         },
         "68 01  b8 01 01"},
        {"negative interval in zigzag form",
         [] {
             ccd::UpdateSystemStateInput in;
             in.set_background_mode_interval_sec(-3);
             return Wire(in);
         },
         "40 05"},
        {"stream power mode false is written",
         [] {
             ccd::UpdateSystemStateInput in;
             in.set_stream_power_mode(false);
             return Wire(in);
         },
         "b0 01 00"},
    });
    ExpectFacts({
        {"empty input is initialised and asks for nothing",
         [] {
             return ccd::UpdateSystemStateInput().IsInitialized() &&
                    ccd::UpdateSystemStateInput().SerializeAsString().empty();
         }},
        {"unused field 1 is skipped",
         [] {
             auto in = Parsed<ccd::UpdateSystemStateInput>("08 01  c8 01 01");
             return in.stop_module() && !in.request_shutdown();
         }},
        {"negative interval reads back unchanged",
         [] { return Parsed<ccd::UpdateSystemStateInput>("40 05").background_mode_interval_sec() == -3; }},
    });
}

TEST(CatalogueMessages, WireFormAndChecks)
{
    ExpectWire({
        {"photo album query",
         [] {
             ccd::MCAQueryMetadataObjectsInput in;
             in.set_cloud_pc_id(1);
             in.set_filter_type(media_metadata::DB_FILTER_PHOTO_ALBUM);
             in.set_search("");
             return Wire(in);
         },
         "09 0100000000000000  10 06  1a 00"},
    });
    ExpectFacts({
        {"filter 0 and 9 are dropped",
         [] {
             auto a = Parsed<ccd::MCAQueryMetadataObjectsInput>("09 0100000000000000 10 00");
             auto b = Parsed<ccd::MCAQueryMetadataObjectsInput>("09 0100000000000000 10 09");
             return !a.has_filter_type() && !b.has_filter_type() && a.filter_type() == 1 && !a.IsInitialized() &&
                    !b.IsInitialized();
         }},
        {"empty catalogue inputs are initialised and read 1",
         [] {
             return ccd::BeginCatalogInput().IsInitialized() && ccd::CommitCatalogInput().IsInitialized() &&
                    ccd::EndCatalogInput().IsInitialized() && ccd::DeleteCatalogInput().IsInitialized() &&
                    ccd::DeleteCatalogInput().catalog_type() == 1;
         }},
    });
    ExpectInit({
        {"query with field 1 only",
         [] {
             ccd::MCAQueryMetadataObjectsInput in;
             in.set_cloud_pc_id(1);
             return in.IsInitialized();
         },
         false},
        {"update without object", [] { return ccd::UpdateMetadataInput().IsInitialized(); }, false},
        {"update with an incomplete object",
         [] {
             ccd::UpdateMetadataInput in;
             in.mutable_object()->set_media_source(media_metadata::MEDIA_SOURCE_1);
             return in.IsInitialized();
         },
         false},
        {"content URL input without field 4",
         [] {
             ccd::MSAGetContentURLInput in;
             in.set_value_1(1);
             in.set_catalog_type(media_metadata::CATALOG_TYPE_PHOTO);
             in.set_text_3("a");
             return in.IsInitialized();
         },
         false},
        {"content URL input with fields 1 to 4",
         [] {
             ccd::MSAGetContentURLInput in;
             in.set_value_1(1);
             in.set_catalog_type(media_metadata::CATALOG_TYPE_PHOTO);
             in.set_text_3("a");
             in.set_text_4("b");
             return in.IsInitialized();
         },
         true},
    });
}

TEST(PairingMessages, WireFormAndChecks)
{
    ExpectWire({
        {"negative response number as ten-byte varint",
         [] {
             ccd::RespondToPairingRequestInput in;
             in.set_text_1("t");
             in.set_value_2(-2);
             in.set_value_3(1);
             return Wire(in);
         },
         "0a 01 74  10 feffffffffffffffff01  19 0100000000000000"},
    });
    ExpectFacts({
        {"negative response number reads back",
         [] { return Parsed<ccd::RespondToPairingRequestInput>("10 feffffffffffffffff01").value_2() == -2; }},
    });
    ExpectInit({
        {"request without field 4",
         [] {
             ccd::RequestPairingInput in;
             in.set_text_1("a");
             in.set_value_2(1);
             in.set_text_3("c");
             auto* a = in.add_attributes();
             a->set_name("n");
             a->set_value("v");
             return in.IsInitialized();
         },
         false},
        {"request with field 4 and no attributes",
         [] {
             ccd::RequestPairingInput in;
             in.set_text_4("d");
             return in.IsInitialized();
         },
         true},
        {"request with an incomplete attribute",
         [] {
             ccd::RequestPairingInput in;
             in.set_text_4("d");
             in.add_attributes()->set_name("n");
             return in.IsInitialized();
         },
         false},
        {"outputs without field 1",
         [] {
             return ccd::RequestPairingOutput().IsInitialized() || ccd::RequestPairingPinOutput().IsInitialized() ||
                    ccd::GetPairingStatusOutput().IsInitialized();
         },
         false},
        {"status output with field 1 only",
         [] {
             ccd::GetPairingStatusOutput out;
             out.set_status("s");
             return out.IsInitialized();
         },
         true},
    });
}

TEST(BackupStreamQueryMessages, WireFormAndChecks)
{
    auto item = [] {
        ccd::VistrelQueryObject o;
        ccd::VistrelContentDirectoryObject* cdo = o.mutable_item();
        cdo->set_comp_id("1");
        ccd::VistrelItemFields* f = cdo->mutable_item_fields();
        f->set_identifier("i");
        f->set_title("t.jpg");
        f->set_album_name("a");
        f->set_date_time(2);
        f->set_origin_device_id(3);
        o.set_url("u");
        return o;
    };
    ExpectWire({
        {"album result",
         [] {
             ccd::VistrelQueryObject o;
             o.mutable_album()->set_album_name("a");
             o.mutable_album()->set_item_count(2);
             o.mutable_album()->set_total_size(3);
             return Wire(o);
         },
         "12 07 0a 01 61 10 02 18 03"},
        {"item result", [&] { return Wire(item()); },
         "0a 16 0a 01 31  1a 11 0a 01 69 12 05 742e6a7067 1a 01 61 20 02 30 03  1a 01 75"},
    });
    ExpectFacts({
        {"filter 3 is dropped",
         [] {
             auto in = Parsed<ccd::CCDIQueryVistrelObjectsInput>("08 03");
             return !in.has_filter_type() && in.filter_type() == 1 && !in.IsInitialized();
         }},
    });
    ExpectInit({
        {"input without filter", [] { return ccd::CCDIQueryVistrelObjectsInput().IsInitialized(); }, false},
        {"item without file size", [&] { return item().IsInitialized(); }, true},
        {"output with an item lacking its origin device",
         [&] {
             ccd::CCDIQueryVistrelObjectsOutput out;
             *out.add_objects() = item();
             out.mutable_objects(0)->mutable_item()->mutable_item_fields()->clear_origin_device_id();
             return out.IsInitialized();
         },
         false},
        {"item object without component id",
         [] {
             ccd::VistrelContentDirectoryObject o;
             return o.IsInitialized();
         },
         false},
        {"item object without fields",
         [] {
             ccd::VistrelContentDirectoryObject o;
             o.set_comp_id("1");
             return o.IsInitialized();
         },
         true},
    });
}

TEST(SharedFilesMessages, WireFormAndChecks)
{
    ExpectWire({
        {"query object with recipients in order",
         [] {
             ccd::SharedFilesQueryObject o;
             o.add_recipients("b@x");
             o.set_name("n");
             o.set_comp_id(1);
             o.add_recipients("a@x");
             o.set_revision(2);
             return Wire(o);
         },
         "09 0100000000000000  11 0200000000000000  1a 01 6e  3a 03 624078  3a 03 614078"},
        {"shared-by-me query",
         [] {
             ccd::SharedFilesQueryInput in;
             in.set_user_id(1);
             in.set_sync_feature(ccd::SYNC_FEATURE_SHARED_FILES_PHOTOS_SHARED_BY_ME);
             return Wire(in);
         },
         "09 0100000000000000  10 51"},
    });
    ExpectFacts({
        {"feature absent or 83 reads 1 and is absent",
         [] {
             auto a = Parsed<ccd::SharedFilesQueryInput>("09 0100000000000000");
             auto b = Parsed<ccd::SharedFilesQueryInput>("09 0100000000000000 10 53");
             return a.sync_feature() == 1 && b.sync_feature() == 1 && !b.has_sync_feature() && !b.IsInitialized();
         }},
        {"send_mail reads false when absent", [] { return !ccd::SharedFilesShareFileInput().send_mail(); }},
        {"recipients come back in wire order; unknown fields skipped",
         [] {
             auto in = Parsed<ccd::SharedFilesUnshareFileInput>("22 01 62  f8 07 01  22 01 61");
             return in.recipients_size() == 2 && in.recipients(0) == "b" && in.recipients(1) == "a";
         }},
    });
    ExpectInit({
        {"empty store output", [] { return ccd::SharedFilesStoreFileOutput().IsInitialized(); }, true},
        {"query object with id only",
         [] {
             ccd::SharedFilesQueryObject o;
             o.set_comp_id(1);
             return o.IsInitialized();
         },
         false},
        {"query output with an incomplete object",
         [] {
             ccd::SharedFilesQueryOutput out;
             out.add_objects()->set_comp_id(1);
             return out.IsInitialized();
         },
         false},
        {"empty query output", [] { return ccd::SharedFilesQueryOutput().IsInitialized(); }, true},
        {"store input without path",
         [] {
             ccd::SharedFilesStoreFileInput in;
             in.set_user_id(1);
             return in.IsInitialized();
         },
         false},
        {"delete input with both fields",
         [] {
             ccd::SharedFilesDeleteSharedFileInput in;
             in.set_user_id(1);
             in.set_comp_id(2);
             return in.IsInitialized();
         },
         true},
    });
}

TEST(RemoteExecutableMessages, WireFormAndChecks)
{
    ExpectWire({
        {"version as eight bytes",
         [] {
             ccd::RemoteExecutableInfo info;
             info.set_name("m");
             info.set_path("p");
             info.set_version(0);
             return Wire(info);
         },
         "0a 01 6d  12 01 70  19 0000000000000000"},
        {"empty list output", [] { return Wire(ccd::ListRegisteredRemoteExecutablesOutput()); }, ""},
    });
    ExpectFacts({
        {"absent executable reads as the empty default record",
         [] {
             ccd::RegisterRemoteExecutableInput in;
             return !in.has_executable_info() && in.executable_info().name().empty() &&
                    &in.executable_info() == &ccd::RemoteExecutableInfo::default_instance();
         }},
    });
    ExpectInit({
        {"register with an executable lacking its path",
         [] {
             ccd::RegisterRemoteExecutableInput in;
             in.set_user_id(1);
             in.set_app_key("photo");
             in.mutable_executable_info()->set_name("m");
             in.mutable_executable_info()->set_version(1);
             return in.IsInitialized();
         },
         false},
        {"unregister without name",
         [] {
             ccd::UnregisterRemoteExecutableInput in;
             in.set_user_id(1);
             in.set_app_key("photo");
             return in.IsInitialized();
         },
         false},
        {"list input with both fields",
         [] {
             ccd::ListRegisteredRemoteExecutablesInput in;
             in.set_user_id(1);
             in.set_app_key("photo");
             return in.IsInitialized();
         },
         true},
        {"empty list output", [] { return ccd::ListRegisteredRemoteExecutablesOutput().IsInitialized(); }, true},
    });
}

TEST(HttpServiceMessages, WireFormAndChecks)
{
    ExpectWire({
        {"handle 0 present is written",
         [] {
             ccd::HttpServiceCreateOutput out;
             out.set_handle(0);
             return Wire(out);
         },
         "08 00"},
        {"get request with zero-byte body and headers in order",
         [] {
             ccd::HttpServiceGetInput in;
             in.set_handle(1);
             in.set_url("u");
             in.add_headers("a: 1");
             in.add_headers("b: 2");
             in.set_body(std::string("\0", 1));
             return Wire(in);
         },
         "08 01  12 01 75  1a 04 613a2031  1a 04 623a2032  22 01 00"},
    });
    ExpectInit({
        {"create output without handle", [] { return ccd::HttpServiceCreateOutput().IsInitialized(); }, false},
        {"retrieve output with handle",
         [] {
             ccd::HttpServiceRetrieveStreamResponseOutput out;
             out.set_handle(0);
             return out.IsInitialized();
         },
         true},
        {"get-stream input without stream value",
         [] {
             ccd::HttpServiceGetStreamInput in;
             in.set_handle(1);
             in.set_url("u");
             return in.IsInitialized();
         },
         false},
        {"put-stream input with 1, 2 and 4",
         [] {
             ccd::HttpServicePutStreamInput in;
             in.set_handle(1);
             in.set_url("u");
             in.set_stream_value(2);
             return in.IsInitialized();
         },
         true},
        {"delete input with 1 and 2",
         [] {
             ccd::HttpServiceDeleteInput in;
             in.set_handle(1);
             in.set_url("u");
             return in.IsInitialized();
         },
         true},
        {"request outputs always",
         [] {
             return ccd::HttpServiceGetOutput().IsInitialized() && ccd::HttpServicePostOutput().IsInitialized() &&
                    ccd::HttpServicePutOutput().IsInitialized() && ccd::HttpServiceDeleteOutput().IsInitialized() &&
                    ccd::HttpServiceGetStreamOutput().IsInitialized();
         },
         true},
    });
}
