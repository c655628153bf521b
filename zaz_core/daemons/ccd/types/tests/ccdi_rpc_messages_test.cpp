// Call-interface messages for system state, accounts, infrastructure
// requests, LAN devices, datasets, event queues and events.
#include <functional>

#include "ccd_types.pb.h"
#include "ccd_types_test_support.h"
#include "ccdi_rpc.pb.h"

using namespace ccdt_test;

namespace {

// Serialises a fresh M with a single field set and checks that the parsed copy returns the same
// value. Callers name only M; Set and Get are deduced from the two lambdas, so their order in the
// template list does not have to match the order of the arguments. The value is uint64_t so that
// ids using bit 63 can be tested as they are.
template <typename M, typename Get, typename Set>
bool RoundTrips(Set set, Get get, uint64_t value)
{
    // Nothing but the tested field is set, so m may lack required fields. That is why both
    // directions below use the partial calls: with the ordinary ones, an AddDatasetInput holding
    // just a user id would be refused before its value could be compared.
    M m;
    set(m, value);
    M back;
    // The && matters: get reads back only after the parse has succeeded, so a failed parse gives
    // false and not a chance match with a default.
    return back.ParsePartialFromString(m.SerializePartialAsString()) && get(back) == value;
}

} // namespace

TEST(MessageRules, DefaultsParsingAndNames)
{
    // Each row pairs a description with a lambda that returns true when the rule holds. The parse
    // rows expect reduced messages, so what the parser drops is part of the contract, not just
    // what it accepts.
    ExpectFacts({
        {"new infrastructure request reads its defaults yet writes nothing",
         [] {
             // A getter on an unset field returns the declared default without marking the field
             // present, and the serialiser writes present fields only. A caller that relies on a
             // default therefore sends nothing, and the receiver must know the same default.
             ccd::InfraHttpRequestInput in;
             return in.service() == ccd::INFRA_HTTP_SERVICE_DEFAULT && in.secure() &&
                    in.method() == ccd::INFRA_HTTP_REQUEST_METHOD_GET && in.SerializePartialAsString().empty();
         }},
        {"empty bytes give dataset state 3, not present",
         [] {
             // Reading status() alone cannot tell a reported state 3 from no report at all. Code
             // that needs the difference has to ask has_status().
             auto s = Parsed<ccd::DatasetSyncStateSummary>("");
             return s.status() == ccd::DATASET_SYNC_STATE_TYPE_NOT_IN_SYNC && !s.has_status();
         }},
        {"an invalid sync feature on the wire is dropped",
         [] {
             // 08 is the tag of field 1 as a varint and the second 08 is the value 8, which
             // SyncFeature_t_IsValid refuses. The getter then falls back to the default feature 1.
             // The empty re-serialisation shows that the refused number is not kept as unknown
             // data either, so it is lost when a message is passed on.
             auto e = Parsed<ccd::EventSyncFeatureStatusChange>("08 08");
             return !e.has_feature() && e.feature() == ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX &&
                    e.SerializePartialAsString().empty();
         }},
        {"a repeated feature list keeps 40 and 50, drops 41",
         [] {
             // The tag b0 01 decodes to 0x30 + (1 << 7) = 176 = 22 << 3, which is field 22 as a
             // varint. The values are 0x28 = 40, 0x29 = 41 and 0x32 = 50. Dropping 41 closes the
             // gap, so 50 moves to index 1 and positions in the parsed list need not match
             // positions on the wire.
             auto in = Parsed<ccd::GetSyncStateInput>("b0 01 28  b0 01 29  b0 01 32");
             return in.get_feature_sync_state_summary_size() == 2 &&
                    in.get_feature_sync_state_summary(0) == ccd::SYNC_FEATURE_VISTREL_UPLOAD &&
                    in.get_feature_sync_state_summary(1) == ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES &&
                    in.SerializePartialAsString() == Bytes("b0 01 28  b0 01 32");
         }},
        {"a packed feature list read from the wire keeps only features",
         [] {
             // b2 01 is field 22 again, now length-delimited, with three bytes of packed values.
             // The parser accepts this form and checks each element on its own, but the writer
             // goes back to one tag per element, so the output differs in form from the input even
             // for the values that are kept.
             auto in = Parsed<ccd::GetSyncStateInput>("b2 01 03 28 29 32");
             return in.get_feature_sync_state_summary_size() == 2 &&
                    in.SerializePartialAsString() == Bytes("b0 01 28  b0 01 32");
         }},
        {"unknown field 99 is skipped",
         [] {
             // 98 06 decodes to 0x18 + (6 << 7) = 792 = 99 << 3, a varint field the message does
             // not declare. The parser steps over its value 01 and goes on to field 2. The bytes
             // written afterwards hold just the user name, so unknown fields do not survive a
             // round trip here.
             auto in = Parsed<ccd::LoginInput>("98 06 01  12 01 61");
             return in.user_name() == "a" && in.SerializePartialAsString() == Bytes("12 01 61");
         }},
        {"state record and counter read their non-zero defaults",
         [] {
             // Both values differ from what a zero-filled object would give, so code that clears
             // or copies these messages has to go through the generated functions and not through
             // raw memory.
             return ccd::CCDMainState().background_mode_interval_sec() == -1 &&
                    ccd::CachedStatEvent().event_count() == 1;
         }},
        {"type names carry the package",
         [] {
             // GetTypeName returns the package and the message name joined by a dot. Renaming the
             // package or a message changes these strings and breaks anything that compares them.
             return ccd::EventsDequeueOutput().GetTypeName() == "ccd.EventsDequeueOutput" &&
                    ccd::CcdiEvent().GetTypeName() == "ccd.CcdiEvent" &&
                    ccd::GetSyncStateInput().GetTypeName() == "ccd.GetSyncStateInput";
         }},
        {"default instances are unique and wire their members to the member types",
         [] {
             // The getter of an unset sub-message returns a reference to the shared default
             // instance of the member's type, so comparing addresses proves the wiring. The last
             // two comparisons reach into other packages, rudiz::vsDirectory and media_metadata,
             // whose defaults must be set up as well before these getters can be used.
             const auto& out = ccd::GetSystemStateOutput::default_instance();
             return &out == &ccd::GetSystemStateOutput::default_instance() &&
                    &out.players() == &ccd::CurrentPlayers::default_instance() &&
                    &out.power_mode_status() == &ccd::PowerStatus::default_instance() &&
                    &ccd::CcdiEvent::default_instance().user_logout() == &ccd::EventUserLogout::default_instance() &&
                    &ccd::SyncSubscriptionDetail::default_instance().dataset_details() ==
                        &rudiz::vsDirectory::DatasetDetail::default_instance() &&
                    &ccd::UpdateMetadataInput::default_instance().object() ==
                        &media_metadata::ContentDirectoryObject::default_instance();
         }},
        {"a malformed varint fails the parse",
         [] {
             // 10 announces field 2 as a varint, and both ff bytes have the continuation bit set,
             // so the number never ends before the input does. The partial parse is used so that a
             // missing required field cannot be the cause of the failure.
             ccd::LoginOutput out;
             return !out.ParsePartialFromString(Bytes("10 ff ff"));
         }},
        {"a truncated string fails the parse",
         [] {
             // The length byte promises five characters and one follows. The parse has to fail
             // here and not hand back the short string "a".
             ccd::LoginInput in;
             return !in.ParsePartialFromString(Bytes("12 05 61"));
         }},
    });
}

// Enum defaults are compared with plain numbers and not with the enum names, so renumbering an
// enum fails here even if the names stay the same. Boolean rows return the getter directly, since
// true is the expected default. A changed default alters what peers read from messages that leave
// the field out, without any change on the wire.
TEST(MessageRules, NonZeroDefaults)
{
    // Every field whose unset value is not zero, empty or false.
    ExpectFacts({
        {"download folder flag", [] { return ccd::CameraRollDownloadDirSpecInternal().dir_flag(); }},
        {"mobile network disabled", [] { return ccd::CachedUserDetails().mobile_network_data_disabled(); }},
        {"cloud documents", [] { return ccd::CachedUserDetails().enable_clouddoc_sync(); }},
        {"adapter status", [] { return ccd::TovuAdapterStatus().status_summary() == 1; }},
        {"overall status", [] { return ccd::TovuOverallStatus().status_summary() == 1; }},
        {"power status", [] { return ccd::PowerStatus().power_mode() == 1; }},
        {"logout reason", [] { return ccd::LoggedOutUser().reason() == 1; }},
        {"login skip", [] { return ccd::LoginInput().skip_if_already_logged_in(); }},
        {"logout strict", [] { return ccd::LogoutInput().fail_if_not_signed_in(); }},
        {"route interface", [] { return ccd::LanDeviceRouteInfo().interface_type() == 1; }},
        {"LAN device type", [] { return ccd::LanDeviceInfo().type() == 1; }},
        {"dataset kind", [] { return ccd::AddDatasetInput().dataset_type() == 1; }},
        {"feature event", [] { return ccd::EventSyncFeatureStatusChange().feature() == 1; }},
        {"device event", [] { return ccd::EventDeviceInfoChange().change_type() == 1; }},
        {"storage event", [] { return ccd::EventStorageNodeChange().change_type() == 1; }},
        {"logout event", [] { return ccd::EventUserLogout().reason() == 1; }},
        {"document event", [] { return ccd::EventDocPondraCompletion().change_type() == 1; }},
        {"update progress", [] { return ccd::EventSWUpdateProgress().download_state() == 1; }},
        {"wake status event", [] { return ccd::EventTovuStatusChange().status() == 1; }},
        {"power event", [] { return ccd::EventPowerModeChange().power_mode() == 1; }},
        {"upload event", [] { return ccd::EventAsyncUploadCompletion().upload_state() == 1; }},
        {"credential event", [] { return ccd::EventDeviceCredentialsChange().change_type() == 1; }},
        {"infra info",
         [] { return ccd::GetInfraHttpInfoInput().service() == 1 && ccd::GetInfraHttpInfoInput().secure(); }},
        {"local info", [] { return ccd::GetLocalHttpInfoInput().service() == 1; }},
        {"connection", [] { return ccd::DeviceConnectionStatus().state() == 1; }},
        {"history",
         [] { return ccd::EventSyncHistory().event_type() == 1 && ccd::EventSyncHistory().sync_feature() == 1; }},
        {"sync state input",
         [] {
             // Two separate fields are joined in one fact, so a failure of this row does not tell
             // which of the two defaults moved.
             return ccd::GetSyncStateInput().reserved_sync_feature() == 1 &&
                    ccd::GetSyncStateInput().get_global_delete();
         }},
        {"object state",
         [] { return ccd::ObjectSyncState().sync_state() == 1 && ccd::ObjectSyncState().sync_feature() == 1; }},
        {"dataset summary", [] { return ccd::DatasetSyncStateSummary().status() == 3; }},
        {"feature summary", [] { return ccd::FeatureSyncStateSummary().status() == 3; }},
        {"sync error", [] { return ccd::SyncEventError().error_type() == 1; }},
        {"file status",
         [] { return ccd::SyncEventFileStatus().change_type() == 1 && ccd::SyncEventFileStatus().error_type() == 1; }},
        {"call-interface download folder", [] { return ccd::CameraRollDownloadDirSpec().apply_remote_deletions(); }},
        {"download progress", [] { return ccd::SWUpdateGetDownloadProgressOutput().download_state() == 1; }},
        {"catalogue inputs",
         [] {
             // Five messages take a catalogue type and are expected to agree on the default, so a
             // caller that leaves it out in each of them addresses the same kind of catalogue
             // throughout.
             return ccd::BeginCatalogInput().catalog_type() == 1 && ccd::CommitCatalogInput().catalog_type() == 1 &&
                    ccd::EndCatalogInput().catalog_type() == 1 && ccd::DeleteCatalogInput().catalog_type() == 1 &&
                    ccd::MSAGetContentURLInput().catalog_type() == 1;
         }},
        {"catalogue query", [] { return ccd::MCAQueryMetadataObjectsInput().filter_type() == 1; }},
        {"backup query", [] { return ccd::CCDIQueryVistrelObjectsInput().filter_type() == 1; }},
        {"shared files query", [] { return ccd::SharedFilesQueryInput().sync_feature() == 1; }},
        {"application kind starts at 0", [] { return ccd::UpdateAppStateInput().app_type() == 0; }},
    });
}

TEST(Enumerations, ValidityFunctions)
{
    // One row per enum: the generated validity function as a plain function pointer, numbers it
    // has to accept and numbers it has to refuse. The lists are samples and not the full enum, so
    // a number that appears in neither list is untested.
    struct Case {
        const char* name;
        bool (*isValid)(int);
        std::vector<int> valid;
        std::vector<int> invalid;
    };
    // The refused numbers sit at the edges and in the gaps, since a range check such as 1 to 106
    // would wrongly accept 8 or 41 for SyncFeature_t. Other tests lean on these rows: feature 8
    // and 41, power mode 7, service 5, method 3, dataset kind 8 and LAN device type 2 are the
    // values they send to show that the parser drops them. If one of these numbers becomes valid,
    // those tests need another value.
    const std::vector<Case> cases = {
        {"SyncFeature_t",
         ccd::SyncFeature_t_IsValid,
         {1, 2, 3, 4, 5, 6, 7, 20, 30, 40, 50, 60, 70, 80, 81, 82, 100, 103, 106},
         {0, 8, 19, 21, 31, 39, 41, 83, 99, 107, -1}},
        {"InfraHttpService_t", ccd::InfraHttpService_t_IsValid, {1, 2, 3, 4}, {0, 5, -1}},
        {"LocalHttpService_t", ccd::LocalHttpService_t_IsValid, {1}, {0, 2}},
        {"TovuStatusSummary_t", ccd::TovuStatusSummary_t_IsValid, {1, 4, 9, 11}, {0, 2, 3, 12}},
        {"InfraHttpRequestMethod_t", ccd::InfraHttpRequestMethod_t_IsValid, {1, 2}, {0, 3}},
        {"LanDeviceType_t", ccd::LanDeviceType_t_IsValid, {1}, {0, 2}},
        {"LanInterfaceType_t", ccd::LanInterfaceType_t_IsValid, {1, 2, 3}, {0, 4}},
        {"NewDatasetType_t", ccd::NewDatasetType_t_IsValid, {1, 4, 7}, {0, 8}},
        {"DatasetSyncStateType_t", ccd::DatasetSyncStateType_t_IsValid, {1, 2, 3}, {0, 4}},
        {"CcdApp_t", ccd::CcdApp_t_IsValid, {0, 1, 5}, {-1, 6}},
        {"DeviceInfoChangeType_t", ccd::DeviceInfoChangeType_t_IsValid, {1, 3}, {0, 4}},
        {"StorageNodeChangeType_t", ccd::StorageNodeChangeType_t_IsValid, {1, 3}, {0, 4}},
        {"LogoutReason_t", ccd::LogoutReason_t_IsValid, {1, 2, 7, 8}, {0, 9}},
        {"PowerMode_t", ccd::PowerMode_t_IsValid, {1, 2, 3}, {0, 4, 7}},
        {"AsyncUploadState_t", ccd::AsyncUploadState_t_IsValid, {1, 4}, {0, 5}},
        {"DeviceCredChangeType_t", ccd::DeviceCredChangeType_t_IsValid, {1, 2}, {0, 3}},
        {"DeviceConnectionState_t", ccd::DeviceConnectionState_t_IsValid, {1, 2, 3}, {0, 4}},
        {"SyncEventType_t", ccd::SyncEventType_t_IsValid, {1, 5, 8, 12, 15}, {0, 6, 7, 13, 14, 16}},
        {"SyncStateType_t", ccd::SyncStateType_t_IsValid, {1, 2, 4, 6, 7, 8, 9}, {0, 3, 5, 10}},
        {"FeatureSyncStateType_t", ccd::FeatureSyncStateType_t_IsValid, {1, 2, 3}, {0, 4}},
        {"SWUpdateDownloadState_t", ccd::SWUpdateDownloadState_t_IsValid, {1, 5}, {0, 6}},
        {"DocPondraChangeType", ccd::DocPondraChangeType_IsValid, {1, 3}, {0, 4}},
        {"Vistrel_DBFilterType_t", ccd::Vistrel_DBFilterType_t_IsValid, {1, 2}, {0, 3}},
        {"SyncEventErrorType_t", ccd::SyncEventErrorType_t_IsValid, {1, 5}, {0, 6}},
        {"SyncFileChangeType_t", ccd::SyncFileChangeType_t_IsValid, {1, 3, 6, 8}, {0, 4, 5, 9}},
    };
    // The EXPECT macros let the loop go on after a failure, and the streamed name and number
    // identify the entry, which the source line alone could not do because all enums share it.
    for (const Case& c : cases) {
        for (int v : c.valid) {
            EXPECT_TRUE(c.isValid(v)) << c.name << " " << v;
        }
        for (int v : c.invalid) {
            EXPECT_FALSE(c.isValid(v)) << c.name << " " << v;
        }
    }
}

TEST(Enumerations, GeneratedSettersLeaveTheFieldOnNumbersOutsideTheEnum)
{
    // Code that skips the validity check: in every build type no stop, and
    // the field keeps what it had, as when such a number arrives on the wire.
    const auto outside = [](int n) { return static_cast<ccd::SyncFeature_t>(n); };

    // On a fresh message the refused 8 must not mark the field present. A setter that stored the
    // default and set the presence bit would pass a check of the getter but fail this one.
    ccd::EventSyncFeatureStatusChange event;
    event.set_feature(outside(8));
    EXPECT_FALSE(event.has_feature());
    // The second half starts from a valid value: NOTES is 20, or 0x14. The later attempt to store
    // 0 must neither overwrite nor clear it, so the bytes are still tag 08 and value 14.
    event.set_feature(ccd::SYNC_FEATURE_NOTES);
    event.set_feature(outside(0));
    EXPECT_EQ(Wire(event), Squeeze("08 14"));

    // Repeated fields of both schemas: an add is dropped, a set at an index
    // leaves the entry.
    ccd::GetSyncStateInput query;
    // The first add is dropped, so NOTES becomes element 0. Only then is index 0 valid for the set
    // call that follows, which is refused in turn. The single pair b001 14 proves both steps at
    // once: a kept 8 would add an entry and a stored -1 would change the value.
    query.add_get_feature_sync_state_summary(outside(8));
    query.add_get_feature_sync_state_summary(ccd::SYNC_FEATURE_NOTES);
    query.set_get_feature_sync_state_summary(0, outside(-1));
    EXPECT_EQ(Wire(query), Squeeze("b001 14"));

    // The same three steps on a message outside the call interface, this time checked through the
    // getters.
    ccd::CachedUserDetails user;
    user.add_thumb_sync_disabled(outside(19));
    user.add_thumb_sync_disabled(ccd::SYNC_FEATURE_QUILLET);
    user.set_thumb_sync_disabled(0, outside(107));
    // ASSERT and not EXPECT, because reading element 0 of an empty list on the next line would go
    // out of bounds.
    ASSERT_EQ(user.thumb_sync_disabled_size(), 1);
    EXPECT_EQ(user.thumb_sync_disabled(0), ccd::SYNC_FEATURE_QUILLET);
}

TEST(SystemStateMessages, WireForm)
{
    // Each row gives a builder and the exact bytes it must produce, written as hex. The spaces in
    // the expected text group tags with their values for the reader. Exact bytes are compared,
    // because a round trip alone would not notice a changed field number or encoding as long as
    // both sides changed together.
    ExpectWire({
        {"empty request", [] { return Wire(ccd::GetSystemStateInput()); }, ""},
        {"flags present with false are written",
         [] {
             // Presence is tracked apart from the value, so a flag set to false is sent and
             // differs from one that was never set. 10 is field 2 and 58 is field 11 (0x58 = 88 =
             // 11 << 3), each followed by 00.
             ccd::GetSystemStateInput in;
             in.set_get_players(false);
             in.set_get_tovu_status(false);
             return Wire(in);
         },
         "10 00  58 00"},
        {"interval 0 is one zero byte (zigzag)",
         [] {
             // Zigzag maps 0 to 0, -1 to 1 and 1 to 2, so small negative numbers stay short. The
             // expected bytes are tag 60 (field 12) and 00. The zero is written because the field
             // was set, which keeps an interval of 0 apart from an unset one.
             ccd::GetSystemStateOutput out;
             out.set_background_mode_interval_sec(0);
             return Wire(out);
         },
         "60 00"},
        {"disk above 4 GiB",
         [] {
             // The ull suffix is needed, as 5 << 30 does not fit a 32-bit int. As a varint the
             // value splits into groups of seven bits: the lowest 28 bits are zero and give four
             // 80 bytes, and the remaining 5 << 2 = 20 gives the final 14. A 32-bit field would
             // have cut the number to 1 GiB.
             ccd::DiskInfo d;
             d.set_disk_size(5ull << 30);
             d.set_free_space(5ull << 30);
             return Wire(d);
         },
         "08 8080808014  10 8080808014"},
        {"nobody signed in: one player with user id 0",
         [] {
             // The lengths nest: the user id takes one tag byte and eight value bytes, so the
             // player is 09 long. With its own tag and length it makes 11 bytes, which is the 0b
             // of the players message. Setting the id to 0 explicitly is what puts the eight zero
             // bytes on the wire.
             ccd::GetSystemStateOutput out;
             out.mutable_players()->add_player()->set_user_id(0);
             return Wire(out);
         },
         "12 0b 0a 09 09 0000000000000000"},
        {"wake status and power mode",
         [] {
             // Field numbers from 16 up need a two-byte tag. For example, 23 as a length-delimited
             // field is (23 << 3) | 2 = 186, split into ba 01. The text form of the instance id is
             // the character 37, while the numeric form in field 25 is the varint 07, so the two
             // must not be mixed up.
             ccd::GetSystemStateOutput out;
             out.mutable_tovu_status()->set_status_summary(ccd::TOVU_STATUS_SUMMARY_9);
             out.mutable_power_mode_status()->set_power_mode(ccd::POWER_MODE_FOREGROUND);
             out.set_instance_id_text("7");
             out.set_instance_id(7);
             return Wire(out);
         },
         "5a 02 08 09  ba 01 02 08 02  c2 01 01 37  c8 01 07"},
    });
}

TEST(SystemStateMessages, ChecksAndRoundTrips)
{
    // Each row states what IsInitialized must return. It is true when every required field is
    // present, here and in all nested messages that are present; values and defaults play no part.
    ExpectInit({
        {"user without name",
         [] {
             ccd::CurrentUser u;
             u.set_user_id(1);
             return u.IsInitialized();
         },
         false},
        {"output holding a user without name",
         [] {
             // The check descends into repeated fields, so one incomplete user makes the whole
             // output unusable for the ordinary serialise call.
             ccd::GetSystemStateOutput out;
             out.add_users()->set_user_id(1);
             return out.IsInitialized();
         },
         false},
        {"power mode 7 on the wire", [] { return Parsed<ccd::PowerStatus>("08 07").IsInitialized(); }, false},
        {"signed-out user with reason 0",
         [] { return Parsed<ccd::LoggedOutUser>("09 0100000000000000 12 01 61 18 00").IsInitialized(); }, false},
        {"signed-out user with reason 2",
         [] { return Parsed<ccd::LoggedOutUser>("09 0100000000000000 12 01 61 18 02").IsInitialized(); }, true},
        {"network info always", [] { return ccd::NetworkInfo().IsInitialized(); }, true},
        {"field-less request and response",
         [] {
             // With no fields there is nothing that could be missing. The full serialise call
             // works and yields zero bytes, which is a valid message and not an error.
             return ccd::NoParamRequest().IsInitialized() && ccd::NoParamResponse().IsInitialized() &&
                    ccd::NoParamResponse().SerializeAsString().empty();
         },
         true},
        {"adapter without name inside the overall status",
         [] {
             // The summary is set first so that the empty adapter is the only thing left that can
             // make the result false. The default status of an adapter does not help: a default
             // that can be read is still not a field that is present.
             ccd::TovuOverallStatus s;
             s.set_status_summary(ccd::TOVU_STATUS_SUMMARY_9);
             s.add_adapters();
             return s.IsInitialized();
         },
         false},
    });
    ExpectFacts({
        {"64-bit ids with every bit set",
         [] {
             // All bits set is the hardest case for an id: a field narrowed to 32 bits or read as
             // a smaller signed type would come back as a different number.
             return RoundTrips<ccd::CurrentPlayer>([](auto& m, uint64_t v) { m.set_user_id(v); },
                                                   [](const auto& m) { return m.user_id(); }, kAllBits) &&
                    RoundTrips<ccd::GetSystemStateOutput>([](auto& m, uint64_t v) { m.set_device_id(v); },
                                                          [](const auto& m) { return m.device_id(); }, kAllBits) &&
                    RoundTrips<ccd::UserIdRequest>([](auto& m, uint64_t v) { m.set_user_id(v); },
                                                   [](const auto& m) { return m.user_id(); }, kAllBits);
         }},
        {"power mode 7 parses without the field",
         [] {
             // The parse itself succeeds although the only field is dropped. The getter then
             // reports NO_SYNC, so a receiver that does not check has_power_mode() takes an
             // unknown mode for that one.
             auto s = Parsed<ccd::PowerStatus>("08 07");
             return !s.has_power_mode() && s.power_mode() == ccd::POWER_MODE_NO_SYNC;
         }},
    });
}

TEST(AccountMessages, WireFormAndChecks)
{
    ExpectWire({
        {"login with name only",
         [] {
             ccd::LoginInput in;
             in.set_user_name("u");
             return Wire(in);
         },
         "12 01 75"},
        {"login with password, agreement and pairing fields",
         [] {
             // skip_if_already_logged_in defaults to true, so the explicit false has to travel as
             // 28 00; left out, the receiver would read true. The application id goes under the
             // two-byte tag 92 01, since (18 << 3) | 2 = 146.
             ccd::LoginInput in;
             in.set_user_name("u");
             in.set_password("p");
             in.set_skip_if_already_logged_in(false);
             in.set_eula_agreed(true);
             in.set_app_id("1");
             return Wire(in);
         },
         "12 01 75  1a 01 70  28 00  70 01  92 01 01 31"},
        {"version result -1 as one zigzag byte",
         [] {
             // Zigzag turns -1 into 1, so the result fits one byte. As a plain int32 varint it
             // would take ten, as the response code of the infrastructure output does.
             ccd::GetSystemInfoOutput out;
             out.set_result(-1);
             out.set_sdk_version("4.2.1");
             return Wire(out);
         },
         "08 01  12 05 342e322e31"},
        {"failed external login output",
         [] {
             // A string set to "" is present and is written as a tag with length 0. Both fields
             // are required, so leaving them unset would make the failed answer itself impossible
             // to serialise in the ordinary way.
             ccd::ExternalLoginOutput out;
             out.set_username("");
             out.set_pairing_token("");
             return Wire(out);
         },
         "0a 00  12 00"},
        {"logout by user id",
         [] {
             // Like the skip flag of the login, fail_if_not_signed_in defaults to true, so a
             // lenient logout has to send 48 00.
             ccd::LogoutInput in;
             in.set_user_id(2);
             in.set_fail_if_not_signed_in(false);
             return Wire(in);
         },
         "11 0200000000000000  48 00"},
    });
    // Outputs get their required fields before the call does any work, so
    // that a failed call still hands back an initialised message.
    ExpectInit({
        {"login without name", [] { return ccd::LoginInput().IsInitialized(); }, false},
        {"login output set up front",
         [] {
             // 0 serves as a placeholder: it satisfies the required check because it was assigned,
             // whatever its value. The row after this one shows that the same message without the
             // assignment is not initialised.
             ccd::LoginOutput out;
             out.set_user_id(0);
             return out.IsInitialized();
         },
         true},
        {"login output untouched", [] { return ccd::LoginOutput().IsInitialized(); }, false},
        {"external login output set up front",
         [] {
             ccd::ExternalLoginOutput out;
             out.set_username("");
             out.set_pairing_token("");
             return out.IsInitialized();
         },
         true},
        {"pairing token output set up front",
         [] {
             ccd::CreateAcceptedPairingTokenOutput out;
             out.set_pairing_token("");
             return out.IsInitialized();
         },
         true},
        {"account output and version messages always",
         [] {
             // None of these four has a required field, so they need no preparation before a call
             // that may fail.
             return ccd::CreateUserAndAccountOutput().IsInitialized() && ccd::GetSystemInfoInput().IsInitialized() &&
                    ccd::GetSystemInfoOutput().IsInitialized() && ccd::LogoutInput().IsInitialized();
         },
         true},
        {"external login with an attribute lacking its value",
         [] {
             // The provider name is set, so the result depends on the attribute alone. Adding an
             // entry to a list brings its required fields into the check, even where the list
             // itself may be empty.
             ccd::ExternalLoginInput in;
             in.set_provider_name("p");
             in.add_provider_credential_attributes()->set_attribute_name("accessToken");
             return in.IsInitialized();
         },
         false},
        {"account creation with the seven required texts",
         [] {
             // Six texts are set and checked before the seventh is added, so the row proves that
             // the namespace is required as well and not merely that the full set is enough.
             ccd::CreateUserAndAccountInput in;
             in.set_primary_email_address("x");
             in.set_username("x");
             in.set_password("x");
             in.set_register_region("x");
             in.set_country("x");
             in.set_language("x");
             // The result has to be stored now, because the next line completes the message and
             // the earlier state can no longer be asked for.
             bool withoutNamespace = in.IsInitialized();
             in.set_partner_namespace("x");
             return !withoutNamespace && in.IsInitialized();
         },
         true},
    });
    ExpectFacts({
        {"ids with every bit set survive login output and logout input",
         [] {
             return RoundTrips<ccd::LoginOutput>([](auto& m, uint64_t v) { m.set_user_id(v); },
                                                 [](const auto& m) { return m.user_id(); }, kAllBits) &&
                    RoundTrips<ccd::LogoutInput>([](auto& m, uint64_t v) { m.set_user_id(v); },
                                                 [](const auto& m) { return m.user_id(); }, kAllBits);
         }},
    });
}

TEST(InfraRequestMessages, WireFormAndChecks)
{
    ExpectWire({
        {"command-layer POST without user",
         [] {
             // The fields appear in number order 2 to 7, and field 1, the user id, is missing
             // because it was not set. The path is 0x13 = 19 characters and the post data 8.
             // Service 1 and secure true equal their defaults and are written all the same, since
             // the serialiser looks at presence and not at the value.
             ccd::InfraHttpRequestInput in;
             in.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
             in.set_secure(true);
             in.set_method(ccd::INFRA_HTTP_REQUEST_METHOD_POST);
             in.set_path("json/getuserprofile");
             in.set_post_data("userId=5");
             in.set_privileged_operation(false);
             return Wire(in);
         },
         "10 01  18 01  20 02  2a 13 6a736f6e2f67657475736572 70726f66696c65  32 08 7573657249643d35  38 00"},
        {"status -14105 as ten-byte varint",
         [] {
             // A negative int32 is extended to 64 bits before it is encoded, hence ten bytes. The
             // low groups are 0x67 = 103 and 0x11 = 17, giving 17 * 128 + 103 = 2279. The
             // remaining ones stand for -16384, and 2279 - 16384 = -14105.
             ccd::InfraHttpRequestOutput out;
             out.set_response_code(-14105);
             return Wire(out);
         },
         "08 e791ffffffffffffff01"},
        {"user id above 2^63",
         [] {
             // User ids are sent as eight fixed bytes with the lowest first, so the top bit ends
             // up in the last byte as 80. The length does not depend on the size of the number.
             ccd::InfraHttpRequestInput in;
             in.set_user_id(0x8000000000000001ull);
             return Wire(in);
         },
         "09 0100000000000080"},
    });
    ExpectFacts({
        {"empty bytes: defaults, nothing present, not initialised",
         [] {
             // Readable defaults and a complete message are different things: the getters return
             // usable values while IsInitialized is still false, because defaults do not satisfy
             // required fields.
             auto in = Parsed<ccd::InfraHttpRequestInput>("");
             return in.service() == 1 && in.secure() && in.method() == 1 && !in.privileged_operation() &&
                    !in.has_service() && !in.has_secure() && !in.has_method() && !in.IsInitialized();
         }},
        {"service 5 and method 3 are dropped",
         [] {
             // 10 05 is field 2 with service 5 and 20 03 is field 4 with method 3. Both fall back
             // to 1 in the getters, so an unknown method reads as GET. A receiver has to check
             // presence before it acts on either.
             auto in = Parsed<ccd::InfraHttpRequestInput>("10 05  20 03");
             return !in.has_service() && !in.has_method() && in.service() == 1 && in.method() == 1;
         }},
        {"output set to 0 up front is initialised",
         [] {
             ccd::InfraHttpRequestOutput out;
             out.set_response_code(0);
             return out.IsInitialized();
         }},
        {"user id above 2^63 survives",
         [] {
             return RoundTrips<ccd::InfraHttpRequestInput>([](auto& m, uint64_t v) { m.set_user_id(v); },
                                                           [](const auto& m) { return m.user_id(); },
                                                           0x8000000000000001ull);
         }},
    });
}

TEST(LanDeviceMessages, WireFormAndChecks)
{
    // Calling this gives a complete record each time. The rows below keep it in a local copy and
    // remove one part, so a false result can be traced to that part and no row affects another.
    const auto discovered = DiscoveredLanDevice;
    // In the expected bytes, route length 0x39 = 57 is made up of 2 + 10 + 41 + 4 bytes. The route
    // ends with its own field 7, the varint e8 84 01 = 104 + 4 * 128 + 16384 = 17000. The 39 after
    // it is no longer part of the route: it is field 7 of the device, sent as eight fixed bytes.
    ExpectWire({
        {"discovered record: device 1,2,3,4,5,7 and route 1,2,3,7 in number order", [&] { return Wire(discovered()); },
         "08 01  12 01 37  1a 07 556e6b6e6f776e  21 0700000000000000"
         "  2a 39  08 02  12 08 31302e302e302e32"
         "  1a 27 303030303a303030303a303030303a303030303a303030303a303030303a303030303a30303031"
         "  38 e88401"
         "  39 0900000000000000"},
        {"empty list request", [] { return Wire(ccd::ListLanDevicesInput()); }, ""},
    });
    ExpectFacts({
        {"type 2 on the wire is dropped and the record is then incomplete",
         [&] {
             // The type is cleared first and 08 02 is put in front by hand, because the setter
             // would refuse the number 2. Field 1 is the lowest number, so the joined bytes have
             // the same order as a normal record. The surviving unique id shows that dropping one
             // value does not stop the parse.
             ccd::LanDeviceInfo d = discovered();
             d.clear_type();
             ccd::LanDeviceInfo back;
             return back.ParsePartialFromString(Bytes("08 02") + d.SerializePartialAsString()) && !back.has_type() &&
                    back.unique_id() == "7" && !back.IsInitialized();
         }},
    });
    ExpectInit({
        {"discovered record", [&] { return discovered().IsInitialized(); }, true},
        {"without route",
         [&] {
             // The route is a required sub-message, so a device with everything else filled in
             // still counts as incomplete.
             ccd::LanDeviceInfo d = discovered();
             d.clear_route_info();
             return d.IsInitialized();
         },
         false},
        {"route without interface type",
         [&] {
             // mutable_route_info() returns the route inside the copy d, so the change is made in
             // place. The interface type is required even though its getter would still return 1
             // after the clear.
             ccd::LanDeviceInfo d = discovered();
             d.mutable_route_info()->clear_interface_type();
             return d.IsInitialized();
         },
         false},
        {"without unique id",
         [&] {
             ccd::LanDeviceInfo d = discovered();
             d.clear_unique_id();
             return d.IsInitialized();
         },
         false},
        {"without name",
         [&] {
             ccd::LanDeviceInfo d = discovered();
             d.clear_name();
             return d.IsInitialized();
         },
         false},
        {"empty list request", [] { return ccd::ListLanDevicesInput().IsInitialized(); }, true},
        {"list output with a complete device",
         [&] {
             // The assignment copies the record into the new list entry, so the list keeps its own
             // device after the temporary is gone.
             ccd::ListLanDevicesOutput out;
             *out.add_devices() = discovered();
             return out.IsInitialized();
         },
         true},
        {"report with an incomplete device",
         [] {
             // The entry has its unique id but no name or route, and that is enough to make the
             // whole report incomplete. A reporter has to fill in or leave out such a device
             // before sending.
             ccd::ReportLanDevicesInput in;
             in.add_devices()->set_unique_id("1");
             return in.IsInitialized();
         },
         false},
    });
}

TEST(DatasetAndStorageNodeMessages, WireFormAndChecks)
{
    ExpectWire({
        {"add dataset",
         [] {
             // The name has 0x12 = 18 characters, which happens to equal the tag 12 in front of
             // it: the first 12 means field 2, the second is the length.
             ccd::AddDatasetInput in;
             in.set_user_id(1);
             in.set_dataset_name("Internet Clipboard");
             in.set_dataset_type(ccd::NEW_DATASET_TYPE_CACHE);
             return Wire(in);
         },
         "09 0100000000000000  12 12 496e7465726e657420436c6970626f617264  18 04"},
        {"storage node update written in number order though declared 8 before 6",
         [] {
             // The setters run with flag_8 first, yet the output has field 6 (tag 32) before field
             // 8 (tag 40). Neither the order of calls nor the order of declaration shows on the
             // wire. The two mutable_dir_spec_6() calls return the same sub-message, so both flags
             // end up in one entry of four bytes.
             ccd::UpdateStorageNodeInput in;
             in.set_user_id(1);
             in.set_flag_8(true);
             in.mutable_dir_spec_6()->set_flag_3(true);
             in.mutable_dir_spec_6()->set_flag_4(true);
             return Wire(in);
         },
         "09 0100000000000000  32 04 18 01 20 01  40 01"},
        {"dataset id above 2^63",
         [] {
             // Being a fixed field, the largest id takes eight ff bytes; as a varint it would need
             // ten.
             ccd::AddDatasetOutput out;
             out.set_dataset_id(kAllBits);
             return Wire(out);
         },
         "09 ffffffffffffffff"},
    });
    ExpectInit({
        {"update with entry lacking flag_3",
         [] {
             // Touching dir_spec_6 makes it present, and from then on its required flag_3 counts.
             // Compare the next row, where the entry is absent and the update is complete with the
             // user id alone.
             ccd::UpdateStorageNodeInput in;
             in.set_user_id(1);
             in.mutable_dir_spec_6()->set_flag_4(true);
             return in.IsInitialized();
         },
         false},
        {"update with user id only",
         [] {
             // An optional sub-message that is absent is not checked at all. Calling its mutable
             // accessor just to look at it would create it and turn this result to false.
             ccd::UpdateStorageNodeInput in;
             in.set_user_id(1);
             return in.IsInitialized();
         },
         true},
        {"dataset item with one id",
         [] {
             // One id is not enough: the item has at least one more required field.
             ccd::DatasetItem item;
             item.set_id_1(1);
             return item.IsInitialized();
         },
         false},
        {"trustee with text only",
         [] {
             ccd::TrusteeItem t;
             t.set_text_1("t");
             return t.IsInitialized();
         },
         false},
        {"empty start parameters", [] { return ccd::CCDWin32StartParams().IsInitialized(); }, true},
        {"add-dataset output set to 0 up front",
         [] {
             ccd::AddDatasetOutput out;
             out.set_dataset_id(0);
             return out.IsInitialized();
         },
         true},
    });
    ExpectFacts({
        {"empty add-dataset input reads kind 1, absent, not initialised",
         [] {
             // Kind 1 is what the getter falls back to, so a receiver that skips the presence
             // check would take a request without a kind for one that asks for kind 1.
             auto in = Parsed<ccd::AddDatasetInput>("");
             return in.dataset_type() == 1 && !in.has_dataset_type() && !in.IsInitialized();
         }},
        {"dataset kind 8 is dropped",
         [] {
             // User id and name are both in the bytes, so the refused kind 8 is the only reason
             // why the message is incomplete. An unknown value in a required enum field thus
             // counts as a missing field.
             auto in = Parsed<ccd::AddDatasetInput>("09 0100000000000000 12 01 61 18 08");
             return !in.has_dataset_type() && !in.IsInitialized();
         }},
        {"ids above 2^63 survive",
         [] {
             return RoundTrips<ccd::DeleteDatasetInput>([](auto& m, uint64_t v) { m.set_dataset_id(v); },
                                                        [](const auto& m) { return m.dataset_id(); }, kAllBits) &&
                    RoundTrips<ccd::AddDatasetInput>([](auto& m, uint64_t v) { m.set_user_id(v); },
                                                     [](const auto& m) { return m.user_id(); }, kAllBits);
         }},
    });
}

TEST(EventQueueMessages, WireFormAndChecks)
{
    ExpectWire({
        {"no events", [] { return Wire(ccd::EventsDequeueOutput()); }, ""},
        {"event without member", [] { return Wire(ccd::CcdiEvent()); }, ""},
        {"two members in number order",
         [] {
             // Members of CcdiEvent are independent fields: setting the second does not clear the
             // first, so one event can carry both. Field 9 holds 1 + 8 + 2 = 11 = 0b bytes. In
             // field 12, the status that was created but not filled is written as 12 00, a present
             // sub-message of length 0.
             ccd::CcdiEvent e;
             e.mutable_sync_feature_status_change()->set_feature(ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX);
             e.mutable_sync_feature_status_change()->mutable_status();
             e.mutable_device_info_change()->set_device_id(1);
             e.mutable_device_info_change()->set_change_type(ccd::DEVICE_INFO_CHANGE_TYPE_ADDED);
             return Wire(e);
         },
         "4a 0b 09 0100000000000000 10 01  62 04 08 01 12 00"},
        {"queue handle little-endian with the top bit set",
         [] {
             // The top bit shows that handles are unsigned and of full width. Code that stores one
             // in a signed type or compares it with 0 would take this handle for a negative one.
             ccd::EventsCreateQueueOutput out;
             out.set_queue_handle(0x8000000000000001ull);
             return Wire(out);
         },
         "09 0100000000000080"},
        {"time-out -1 as ten-byte varint",
         [] {
             // The time-out is a plain signed varint, so -1 is extended to 64 one bits: nine ff
             // bytes with seven bits each and a last 01 for bit 63.
             ccd::EventsDequeueInput in;
             in.set_queue_handle(1);
             in.set_timeout(-1);
             return Wire(in);
         },
         "09 0100000000000000  18 ffffffffffffffffff01"},
    });
    ExpectInit({
        {"dequeue input without handle", [] { return ccd::EventsDequeueInput().IsInitialized(); }, false},
        {"create output with handle 0",
         [] {
             // Handle 0 is an ordinary value to the check. That makes it usable as a placeholder
             // in an output, but IsInitialized says nothing about whether a queue was really
             // created.
             ccd::EventsCreateQueueOutput out;
             out.set_queue_handle(0);
             return out.IsInitialized();
         },
         true},
        {"create input", [] { return ccd::EventsCreateQueueInput().IsInitialized(); }, true},
        {"dequeue output with an incomplete event",
         [] {
             // The gap is two levels down: the output holds an event, the event holds a login, and
             // the login has no user id. A sender has to complete each event before it is added,
             // or the whole batch fails the check.
             ccd::EventsDequeueOutput out;
             out.add_events()->mutable_user_login();
             return out.IsInitialized();
         },
         false},
    });
    ExpectFacts({
        {"two members parse back with both present",
         [] {
             auto e = Parsed<ccd::CcdiEvent>("4a 0b 09 0100000000000000 10 01  62 04 08 01 12 00");
             return e.has_device_info_change() && e.has_sync_feature_status_change();
         }},
        {"top-bit handle and -1 time-out come back",
         [] {
             // The two values on which signed and unsigned reading would differ are parsed here
             // from fixed bytes, so the test does not depend on the writer being right.
             auto out = Parsed<ccd::EventsCreateQueueOutput>("09 0100000000000080");
             auto in = Parsed<ccd::EventsDequeueInput>("09 0100000000000000 18 ffffffffffffffffff01");
             return out.queue_handle() == 0x8000000000000001ull && in.timeout() == -1;
         }},
        {"undeclared field inside an event is skipped",
         [] {
             // b8 03 is field 55 as a varint and is skipped. a2 01 is field 20, the login, with
             // two bytes inside. Its 08 05 is a varint that does not become the user id, so the
             // login is present yet incomplete. Presence of a member alone does not mean its
             // contents can be used.
             auto e = Parsed<ccd::CcdiEvent>("b8 03 01  a2 01 02 08 05");
             return e.has_user_login() && e.user_login().user_id() == 0 && !e.user_login().IsInitialized();
         }},
        {"empty output parses back empty", [] { return Parsed<ccd::EventsDequeueOutput>("").events_size() == 0; }},
    });
}

// Every member of the event union: a complete member makes an initialised
// event that travels under its own field number; an empty one does not.
TEST(EventUnion, EachMember)
{
    // One row per event member. The number is written out by hand and not taken from the generated
    // code, so the loop below can notice when a member is renumbered. A new member needs a row
    // here to be covered.
    struct Member {
        const char* name;
        int number;
        std::function<void(ccd::CcdiEvent*)> fill;
        std::function<bool(const ccd::CcdiEvent&)> has;
        std::function<void(ccd::CcdiEvent*)> touch; // member present, nothing set
    };
    // Each fill has to set at least the required fields of its member, or the first expectation of
    // the loop fails. Some set optional ones too, such as the device name, which sends more fields
    // through the round trip.
    const std::vector<Member> members = {
        {"sw_update_progress", 8,
         [](ccd::CcdiEvent* e) {
             // The mutable accessor creates the sub-message on first use and marks the member
             // present. The pointer belongs to the event and must not be deleted.
             auto* m = e->mutable_sw_update_progress();
             m->set_handle(1);
             m->set_bytes_transferred(2);
             m->set_total_size(3);
             m->set_download_state(ccd::SW_UPDATE_DOWNLOAD_STATE_DONE);
         },
         [](const ccd::CcdiEvent& e) { return e.has_sw_update_progress(); },
         [](ccd::CcdiEvent* e) { e->mutable_sw_update_progress(); }},
        {"device_info_change", 9,
         [](ccd::CcdiEvent* e) {
             auto* m = e->mutable_device_info_change();
             m->set_device_id(1);
             m->set_change_type(ccd::DEVICE_INFO_CHANGE_TYPE_REMOVED);
             m->set_device_name("n");
         },
         [](const ccd::CcdiEvent& e) { return e.has_device_info_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_device_info_change(); }},
        {"device_connection_change", 10,
         [](ccd::CcdiEvent* e) {
             // The status is required and the LAN status is not; filling both sends each through
             // the round trip.
             auto* m = e->mutable_device_connection_change();
             m->set_device_id(1);
             m->mutable_status()->set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
             m->mutable_lan_status()->set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
         },
         [](const ccd::CcdiEvent& e) { return e.has_device_connection_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_device_connection_change(); }},
        {"tovu_status_change", 11,
         [](ccd::CcdiEvent* e) { e->mutable_tovu_status_change()->set_status(ccd::TOVU_STATUS_SUMMARY_9); },
         [](const ccd::CcdiEvent& e) { return e.has_tovu_status_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_tovu_status_change(); }},
        {"sync_feature_status_change", 12,
         [](ccd::CcdiEvent* e) {
             // The device id is left out, which a feature status change allows.
             auto* m = e->mutable_sync_feature_status_change();
             m->set_feature(ccd::SYNC_FEATURE_VISTREL_UPLOAD);
             m->mutable_status()->set_status(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING);
         },
         [](const ccd::CcdiEvent& e) { return e.has_sync_feature_status_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_sync_feature_status_change(); }},
        {"dataset_content_change", 18,
         [](ccd::CcdiEvent* e) { e->mutable_dataset_content_change()->set_dataset_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_dataset_content_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_dataset_content_change(); }},
        {"storage_node_change", 19,
         [](ccd::CcdiEvent* e) {
             e->mutable_storage_node_change()->set_device_id(1);
             e->mutable_storage_node_change()->set_change_type(ccd::STORAGE_NODE_CHANGE_TYPE_UPDATED);
         },
         [](const ccd::CcdiEvent& e) { return e.has_storage_node_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_storage_node_change(); }},
        {"user_login", 20, [](ccd::CcdiEvent* e) { e->mutable_user_login()->set_user_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_user_login(); },
         [](ccd::CcdiEvent* e) { e->mutable_user_login(); }},
        {"user_logout", 21, [](ccd::CcdiEvent* e) { e->mutable_user_logout()->set_user_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_user_logout(); },
         [](ccd::CcdiEvent* e) { e->mutable_user_logout(); }},
        {"doc_pondra_completion", 30,
         [](ccd::CcdiEvent* e) {
             e->mutable_doc_pondra_completion()->set_change_type(ccd::DOC_PONDRA_CHANGE_TYPE_RENAME);
             e->mutable_doc_pondra_completion()->set_name("a");
         },
         [](const ccd::CcdiEvent& e) { return e.has_doc_pondra_completion(); },
         [](ccd::CcdiEvent* e) { e->mutable_doc_pondra_completion(); }},
        {"doc_pondra_engine_state_change", 31,
         [](ccd::CcdiEvent* e) { e->mutable_doc_pondra_engine_state_change()->set_active(true); },
         [](const ccd::CcdiEvent& e) { return e.has_doc_pondra_engine_state_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_doc_pondra_engine_state_change(); }},
        {"lan_devices_change", 32, [](ccd::CcdiEvent* e) { e->mutable_lan_devices_change()->set_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_lan_devices_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_lan_devices_change(); }},
        {"lan_devices_probe_request", 33, [](ccd::CcdiEvent* e) { e->mutable_lan_devices_probe_request()->set_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_lan_devices_probe_request(); },
         [](ccd::CcdiEvent* e) { e->mutable_lan_devices_probe_request(); }},
        {"power_mode_change", 34,
         [](ccd::CcdiEvent* e) { e->mutable_power_mode_change()->set_power_mode(ccd::POWER_MODE_BACKGROUND); },
         [](const ccd::CcdiEvent& e) { return e.has_power_mode_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_power_mode_change(); }},
        {"su_message", 36, [](ccd::CcdiEvent* e) { e->mutable_su_message()->set_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_su_message(); },
         [](ccd::CcdiEvent* e) { e->mutable_su_message(); }},
        {"async_upload_completion", 37,
         [](ccd::CcdiEvent* e) {
             // Handle, status and state are three separate fields. The error code can be left out
             // when the upload succeeded; the failed upload in a later test sets it.
             auto* m = e->mutable_async_upload_completion();
             m->set_transaction_id(1);
             m->set_user_id(2);
             m->set_handle(1);
             m->set_upload_status(2);
             m->set_upload_state(ccd::ASYNC_UPLOAD_STATE_SUCCEEDED);
         },
         [](const ccd::CcdiEvent& e) { return e.has_async_upload_completion(); },
         [](ccd::CcdiEvent* e) { e->mutable_async_upload_completion(); }},
        {"dataset_change", 38, [](ccd::CcdiEvent* e) { e->mutable_dataset_change()->add_dataset_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_dataset_change(); }, nullptr},
        {"sync_back_completion", 40,
         [](ccd::CcdiEvent* e) {
             auto* m = e->mutable_sync_back_completion();
             m->set_user_id(1);
             m->set_dataset_id(2);
             m->set_doc_name("d");
             m->set_comp_id(3);
             m->set_revision(4);
             m->set_local_path("/p");
         },
         [](const ccd::CcdiEvent& e) { return e.has_sync_back_completion(); },
         [](ccd::CcdiEvent* e) { e->mutable_sync_back_completion(); }},
        {"vistrel_storage_conservation", 41,
         [](ccd::CcdiEvent* e) { e->mutable_vistrel_storage_conservation()->set_enabled(false); },
         [](const ccd::CcdiEvent& e) { return e.has_vistrel_storage_conservation(); },
         [](ccd::CcdiEvent* e) { e->mutable_vistrel_storage_conservation(); }},
        {"pairing_request", 42, [](ccd::CcdiEvent* e) { e->mutable_pairing_request()->set_transaction_id("t"); },
         [](const ccd::CcdiEvent& e) { return e.has_pairing_request(); },
         [](ccd::CcdiEvent* e) { e->mutable_pairing_request(); }},
        {"vistreldb_updated", 43, [](ccd::CcdiEvent* e) { e->mutable_vistreldb_updated()->set_dataset_id(1); },
         [](const ccd::CcdiEvent& e) { return e.has_vistreldb_updated(); },
         [](ccd::CcdiEvent* e) { e->mutable_vistreldb_updated(); }},
        {"sync_history", 44,
         [](ccd::CcdiEvent* e) {
             auto* m = e->mutable_sync_history();
             m->set_event_type(ccd::SYNC_EVENT_TYPE_DOWNLOAD_CONFLICT);
             m->set_path("a");
             m->set_sync_feature(ccd::SYNC_FEATURE_QUILLET);
             m->set_dataset_id(1);
             m->set_event_time(2);
         },
         [](const ccd::CcdiEvent& e) { return e.has_sync_history(); },
         [](ccd::CcdiEvent* e) { e->mutable_sync_history(); }},
        {"device_credentials_change", 45,
         [](ccd::CcdiEvent* e) {
             e->mutable_device_credentials_change()->set_change_type(ccd::DEVICE_CRED_CHANGE_TYPE_DELETED);
             e->mutable_device_credentials_change()->set_path("/r/device/");
         },
         [](const ccd::CcdiEvent& e) { return e.has_device_credentials_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_device_credentials_change(); }},
        {"user_credentials_change", 46,
         [](ccd::CcdiEvent* e) { e->mutable_user_credentials_change()->set_path("/c/main.bin"); },
         [](const ccd::CcdiEvent& e) { return e.has_user_credentials_change(); },
         [](ccd::CcdiEvent* e) { e->mutable_user_credentials_change(); }},
        {"app_message", 48,
         [](ccd::CcdiEvent* e) {
             // Sixteen zero bytes check that the data is carried by length and not ended at the
             // first zero. The count-and-character constructor is needed for this, as a literal of
             // zeros would be read as an empty string.
             e->mutable_app_message()->set_src_device_id(1);
             e->mutable_app_message()->set_data(std::string(16, '\0'));
         },
         [](const ccd::CcdiEvent& e) { return e.has_app_message(); },
         [](ccd::CcdiEvent* e) { e->mutable_app_message(); }},
        {"endpoint_message", 49, [](ccd::CcdiEvent* e) { e->mutable_endpoint_message()->set_data(""); },
         [](const ccd::CcdiEvent& e) { return e.has_endpoint_message(); },
         [](ccd::CcdiEvent* e) { e->mutable_endpoint_message(); }},
    };
    // For each member the loop goes from a filled event to bytes, checks the leading tag, parses
    // the bytes into a second event and compares again. The order matters: the initialised check
    // comes first because the ordinary serialise call demands a complete message.
    for (const Member& m : members) {
        // Adds the member's name to failure messages within this pass; otherwise all members would
        // report the same source lines.
        SCOPED_TRACE(m.name);
        ccd::CcdiEvent event;
        m.fill(&event);
        EXPECT_TRUE(event.IsInitialized());
        std::string bytes = event.SerializeAsString();
        // The tag of a length-delimited field number n is (n << 3) | 2.
        uint32_t tag = (static_cast<uint32_t>(m.number) << 3) | 2;
        // Tags below 0x80 fit one byte: member 8 gives 66 = 42. Larger ones are split as a varint,
        // with the low seven bits and the continuation bit first: member 49 gives 394, which is 8a
        // 03. The two-byte form holds for field numbers up to 2047; beyond that a third byte would
        // be needed.
        std::string expectedTag =
            tag < 0x80 ? std::string(1, static_cast<char>(tag))
                       : std::string{static_cast<char>((tag & 0x7f) | 0x80), static_cast<char>(tag >> 7)};
        // Only one member is filled, so its tag has to open the bytes. Both sides are turned into
        // hex so that a mismatch can be read in the output.
        EXPECT_EQ(Hex(bytes.substr(0, expectedTag.size())), Hex(expectedTag));
        ccd::CcdiEvent back;
        // If the parse fails, the checks on the copy have no meaning, so the test ends here;
        // members later in the table are then not tried in that run.
        ASSERT_TRUE(back.ParseFromString(bytes));
        EXPECT_TRUE(m.has(back));
        // Comparing the bytes covers all fields of the member at once, so the table does not need
        // a getter check for each one.
        EXPECT_EQ(back.SerializeAsString(), bytes);
        // dataset_change has no touch function: its only content is a list of ids, and an empty
        // list is a complete message, so the expectation below would not hold for it.
        if (m.touch) {
            ccd::CcdiEvent empty;
            m.touch(&empty);
            EXPECT_FALSE(empty.IsInitialized());
        }
    }
}

TEST(DeviceDatasetAccountEvents, WireFormAndChecks)
{
    ExpectWire({
        {"connection change from the device-state cache",
         [] {
             // The nested status is 06 bytes long: state 3, standby time 5 and updating as an
             // explicit 00. The LAN status is not set and leaves no trace.
             ccd::EventDeviceConnectionChange e;
             e.set_device_id(1);
             e.mutable_status()->set_state(ccd::DEVICE_CONNECTION_STATE_STANDBY);
             e.mutable_status()->set_standby_since(5);
             e.mutable_status()->set_updating(false);
             return Wire(e);
         },
         "09 0100000000000000  12 06 08 03 10 05 18 00"},
        {"device info change with name and version",
         [] {
             // The protocol version is text, so 5 travels as the character 35 with a length in
             // front and not as a number.
             ccd::EventDeviceInfoChange e;
             e.set_device_id(kAllBits);
             e.set_change_type(ccd::DEVICE_INFO_CHANGE_TYPE_UPDATED);
             e.set_device_name("n");
             e.set_protocol_version("5");
             return Wire(e);
         },
         "09 ffffffffffffffff  10 03  1a 01 6e  22 01 35"},
        {"dataset change with no ids", [] { return Wire(ccd::EventDatasetChange()); }, ""},
        {"dataset ids unpacked",
         [] {
             // Each id has its own tag 09 and eight bytes, so the cost is nine bytes per id.
             // Without a length in front, the ids are simply fields that repeat.
             ccd::EventDatasetChange e;
             e.add_dataset_id(1);
             e.add_dataset_id(2);
             return Wire(e);
         },
         "09 0100000000000000  09 0200000000000000"},
        {"logout with reason",
         [] {
             // The reason differs from the default 1, so a receiver could not work it out if it
             // were missing.
             ccd::EventUserLogout e;
             e.set_user_id(1);
             e.set_reason(ccd::LOGOUT_REASON_USER_LOGOUT);
             return Wire(e);
         },
         "09 0100000000000000  10 02"},
        {"credentials change",
         [] {
             ccd::EventDeviceCredentialsChange e;
             e.set_change_type(ccd::DEVICE_CRED_CHANGE_TYPE_UPDATED);
             e.set_path("/d/");
             return Wire(e);
         },
         "08 01  12 03 2f642f"},
    });
    ExpectFacts({
        {"packed dataset ids parse to the same list",
         [] {
             // 0a is field 1 as length-delimited data and 10 its length, 16 bytes for two ids of
             // eight. Readers thus accept both forms, though the writer produces the unpacked one.
             auto packed = Parsed<ccd::EventDatasetChange>("0a 10 0100000000000000 0200000000000000");
             return packed.dataset_id_size() == 2 && packed.dataset_id(0) == 1 && packed.dataset_id(1) == 2;
         }},
        {"logout without reason is initialised and reads 1",
         [] {
             // Here the reason is optional, unlike in LoggedOutUser, where a dropped reason leaves
             // the message incomplete. A receiver that wants to know whether a reason was given
             // has to use has_reason().
             ccd::EventUserLogout e;
             e.set_user_id(1);
             return e.IsInitialized() && e.reason() == ccd::LOGOUT_REASON_1;
         }},
        {"change type 4 is dropped",
         [] {
             // The device id is in the bytes, so the refused change type alone makes the event
             // incomplete.
             auto e = Parsed<ccd::EventStorageNodeChange>("09 0100000000000000 10 04");
             return !e.has_change_type() && !e.IsInitialized();
         }},
        {"empty dataset change is initialised", [] { return ccd::EventDatasetChange().IsInitialized(); }},
        {"connection change without lan status is initialised; without status it is not",
         [] {
             // The state is tested before and after the status is added, with the device id set in
             // both cases, so the difference can only come from the status.
             ccd::EventDeviceConnectionChange e;
             e.set_device_id(1);
             bool withoutStatus = e.IsInitialized();
             e.mutable_status()->set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
             return !withoutStatus && e.IsInitialized() && !e.has_lan_status();
         }},
    });
}

TEST(SyncTransferDocumentMessageEvents, WireFormAndChecks)
{
    ExpectWire({
        {"feature status: feature, status, device id in order",
         [] {
             // The setters run in the order device id, status, feature; the bytes come out as
             // fields 1, 2 and 8. Tag 41 is (8 << 3) | 1, a field of eight fixed bytes, and 28 is
             // feature 40.
             ccd::EventSyncFeatureStatusChange e;
             e.set_device_id(1);
             e.mutable_status()->set_status(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC);
             e.set_feature(ccd::SYNC_FEATURE_VISTREL_UPLOAD);
             return Wire(e);
         },
         "08 28  12 02 08 01  41 0100000000000000"},
        {"upload failed with the cancel code",
         [] {
             // Three encodings meet here. The status is four fixed bytes (tag 25 ends in wire type
             // 5), the state a plain varint, and the error code a zigzag number: -16120 becomes 2
             // * 16120 - 1 = 32239, which splits into 111, 123 and 1 and is written ef fb 01.
             ccd::EventAsyncUploadCompletion e;
             e.set_transaction_id(1);
             e.set_user_id(2);
             e.set_handle(1);
             e.set_upload_status(5);
             e.set_upload_state(ccd::ASYNC_UPLOAD_STATE_FAILED);
             e.set_error_code(-16120);
             return Wire(e);
         },
         "09 0100000000000000  11 0200000000000000  19 0100000000000000  25 05000000  28 04  30 effb01"},
        {"document result -1 and 1 as zigzag",
         [] {
             // Two messages are checked in one row, joined by a single space while the expected
             // text has two, so the comparison cannot depend on spacing. Seeing 01 for -1 and 02
             // for 1 tells zigzag apart from a plain varint, which would write 1 as 01.
             ccd::EventDocPondraCompletion a;
             a.set_result(-1);
             ccd::EventDocPondraCompletion b;
             b.set_result(1);
             return Wire(a) + " " + Wire(b);
         },
         "50 01  50 02"},
        {"document completion for the cloud storage",
         [] {
             // The result 0 is set explicitly and takes 50 00, so success is stated and not
             // implied by a missing field. Time, component id and revision use eight fixed bytes
             // each, whatever their size.
             ccd::EventDocPondraCompletion e;
             e.set_change_type(ccd::DOC_PONDRA_CHANGE_TYPE_UPLOAD);
             e.set_name("n");
             e.set_modify_time(2);
             e.set_result(0);
             e.set_doc_name("d");
             e.set_comp_id(3);
             e.set_revision(4);
             return Wire(e);
         },
         "08 01  1a 01 6e  29 0200000000000000  50 00  5a 01 64  61 0300000000000000  69 0400000000000000"},
        {"empty endpoint message with the field set",
         [] {
             // An empty payload still counts as a payload. Without the set_data call nothing would
             // be written, and the message would fail the required check.
             ccd::EventEndPointMessage e;
             e.set_data("");
             return Wire(e);
         },
         "0a 00"},
        {"update progress",
         [] {
             // State 1 is also the default and is still written, because it was set. All four
             // fields are varints, so the message grows with the byte counts it reports.
             ccd::EventSWUpdateProgress e;
             e.set_handle(1);
             e.set_bytes_transferred(2);
             e.set_total_size(3);
             e.set_download_state(ccd::SW_UPDATE_DOWNLOAD_STATE_IN_PROGRESS);
             return Wire(e);
         },
         "08 01  10 02  18 03  20 01"},
    });
    ExpectInit({
        {"feature status without device id",
         [] {
             // Creating the status without filling it is enough: the field is then present, and
             // the summary inside has no required field of its own. Its state would read as the
             // default 3, not in sync.
             ccd::EventSyncFeatureStatusChange e;
             e.set_feature(ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX);
             e.mutable_status();
             return e.IsInitialized();
         },
         true},
        {"pairing request with transaction id only",
         [] {
             ccd::EventPairingRequest e;
             e.set_transaction_id("t");
             return e.IsInitialized();
         },
         true},
        {"pairing request with an attribute lacking its value",
         [] {
             // The attribute list may be empty, as the row above shows, but each entry that is
             // added needs both name and value.
             ccd::EventPairingRequest e;
             e.set_transaction_id("t");
             e.add_attributes()->set_name("n");
             return e.IsInitialized();
         },
         false},
        {"local document request without cloud fields",
         [] {
             // The three cloud fields are optional, and the has functions confirm that checking
             // and setting other fields did not create them. A receiver can tell the two kinds of
             // completion apart by their presence.
             ccd::EventDocPondraCompletion e;
             e.set_change_type(ccd::DOC_PONDRA_CHANGE_TYPE_DELETE);
             e.set_name("n");
             e.set_result(0);
             return e.IsInitialized() && !e.has_doc_name() && !e.has_comp_id() && !e.has_revision();
         },
         true},
    });
    ExpectFacts({
        {"binary application message survives",
         [] {
             // The explicit length 6 is needed: the literal starts with a zero byte, and without
             // the length the string would be empty. The data also holds line ends and bytes from
             // 0x80 up that are not valid UTF-8, so treating it as text anywhere on the way would
             // change it. With the ten added bytes it is 16 long.
             std::string data("\0\xff\x80\n\r\x01", 6);
             data += std::string(10, '\xfe');
             ccd::EventAppMessage e;
             e.set_src_device_id(kAllBits);
             e.set_data(data);
             ccd::EventAppMessage back;
             return back.ParseFromString(e.SerializeAsString()) && back.data() == data &&
                    back.src_device_id() == kAllBits;
         }},
    });
}
