// Wire form of the service messages: messages built in code give exact bytes
// and read back to the same bytes; bytes from outside (packed lists, unknown
// and mistyped fields, invalid enum numbers, truncation) read as the schemas
// say.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rudiz_ans_message.pb.h"
#include "rudiz_common_types.pb.h"
#include "rudiz_ias_service_types.pb.h"
#include "rudiz_nus_service_types.pb.h"
#include "test_support.h"
#include "rudiz_proto_util.h"
#include "rudiz_sync_agent_notifier.pb.h"
#include "rudiz_vs_directory_service_types.pb.h"
#include "rudiz_proto_test_util.h"

namespace {

using google::protobuf::MessageLite;
using zaz::test::Bytes;
using zaz::test::Hex;
namespace vsd = rudiz::vsDirectory;
namespace nus = rudiz::nus;
namespace notifier = rudiz::syncagent::notifier;
namespace ias = rudiz::ias;

constexpr uint64_t kTopBit = 0x8000000000000000ULL; // 2^63
constexpr uint64_t kAllBits = ~0ULL;                // 2^64 - 1
constexpr char kFixed64One[] = "01 00 00 00 00 00 00 00";
constexpr char kMinusOneVarint[] = "FF FF FF FF FF FF FF FF FF 01";

std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const auto& p : parts) {
        out += p;
        out += ' ';
    }
    return out;
}

using rudiz_proto_test::Own;

struct GoldenCase {
    const char* name;
    std::function<std::unique_ptr<MessageLite>()> build;
    std::string hex;
};

vsd::SessionInfo Session(uint64_t handle, const std::string& ticket)
{
    vsd::SessionInfo s;
    s.set_sessionhandle(handle);
    s.set_serviceticket(ticket);
    return s;
}

vsd::DatasetDetail MinimalDataset()
{
    vsd::DatasetDetail d;
    d.set_datasetid(1);
    d.set_datasetname("a");
    d.set_contenttype("b");
    d.set_lastupdated(2);
    return d;
}

const GoldenCase kGolden[] = {
    // Update-service messages.
    {"NusResponseHeaderErrorCodeMinusOneIsZigzag",
     [] {
         nus::AbstractResponseType h;
         h.set_errorcode(-1);
         return Own(h);
     },
     "28 01"},
    {"NusTitleVersionFsSizeOneIsZigzag",
     [] {
         nus::TitleVersionType t;
         t.set_fssize(1);
         return Own(t);
     },
     "18 02"},
    {"NusRequestHeaderDeviceIdIsFixed64",
     [] {
         nus::AbstractRequestType h;
         h.set_deviceid(258);
         return Own(h);
     },
     "19 02 01 00 00 00 00 00 00"},
    {"NusResponseEntriesAfterField4",
     [] {
         nus::GetSystemUpdateResponseType r;
         r.set_uploadauditdata(1);
         auto* t = r.add_titleversion();
         t->set_titleid("a");
         t->set_version(1);
         r.set_pcsprefiurl("x");
         r.mutable_base()->set_errorcode(0);
         return Own(r);
     },
     "0A 02 28 00  22 01 78  2A 05 0A 01 61 10 02  30 02"},
    // Sync-agent notifier.
    {"NotifierDatasetContentUpdate",
     [] {
         notifier::SyncAgentNotification n;
         auto* e = n.add_datasetcontentupdate();
         e->set_userid(5);
         e->set_datasetid(7);
         return Own(n);
     },
     "1A 12 09 05 00 00 00 00 00 00 00 11 07 00 00 00 00 00 00 00"},
    {"NotifierSubscriptionUpdateIs27Bytes",
     [] {
         notifier::SyncAgentNotification n;
         auto* e = n.add_subscriptionupdate();
         e->set_userid(1);
         e->set_deviceid(2);
         e->set_datasetid(kAllBits);
         return Own(n);
     },
     "22 1B 09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00 19 FF FF FF FF FF FF FF FF"},
    {"NotifierListsWrittenByFieldNumber",
     [] {
         notifier::SyncAgentNotification n;
         auto* l = n.add_devicelinked();
         l->set_userid(1);
         l->set_deviceid(2);
         auto* d = n.add_datasetupdate();
         d->set_userid(1);
         d->set_datasetid(3);
         return Own(n);
     },
     Join({"12 12 09", kFixed64One, "11 03 00 00 00 00 00 00 00", "3A 12 09", kFixed64One,
           "11 02 00 00 00 00 00 00 00"})},
    // Directory records.
    {"VsdDatasetDetailMinimal", [] { return Own(MinimalDataset()); },
     "09 01 00 00 00 00 00 00 00 12 01 61 1A 01 62 31 02 00 00 00 00 00 00 00"},
    {"VsdDatasetDetailArchiveIdsUnpackedAtAndAboveTopBit",
     [] {
         vsd::DatasetDetail d = MinimalDataset();
         d.set_displayname("d");
         d.add_archivestoragedeviceid(kTopBit);
         d.add_archivestoragedeviceid(kAllBits);
         d.set_datasettype(vsd::CAMERA);
         d.set_storageclusterport(443);
         return Own(d);
     },
     Join({"09 01 00 00 00 00 00 00 00 12 01 61 1A 01 62 31 02 00 00 00 00 00 00 00", "48 BB 03", "60 02",
           "99 01 00 00 00 00 00 00 00 80", "99 01 FF FF FF FF FF FF FF FF", "A2 01 01 64"})},
    {"VsdDatasetDetailNegativePortIsTenBytes",
     [] {
         vsd::DatasetDetail d;
         d.set_storageclusterport(-1);
         return Own(d);
     },
     Join({"48", kMinusOneVarint})},
    {"VsdErrorMinusOne",
     [] {
         vsd::Error e;
         e.set_errorcode(-1);
         return Own(e);
     },
     "08 01"},
    {"VsdErrorZeroSetIsWritten",
     [] {
         vsd::Error e;
         e.set_errorcode(0);
         return Own(e);
     },
     "08 00"},
    {"VsdApiVersionUnsetWritesNothing", [] { return Own(vsd::APIVersion()); }, ""},
    {"VsdSubscriptionEmpty", [] { return Own(vsd::Subscription()); }, ""},
    {"VsdSessionInfoTopBitHandle", [] { return Own(Session(kAllBits, std::string("\0\1", 2))); },
     "09 FF FF FF FF FF FF FF FF 12 02 00 01"},
    {"VsdStorageAccessPortHttp80",
     [] {
         vsd::StorageAccessPort p;
         p.set_porttype(vsd::PORT_HTTP);
         p.set_port(80);
         return Own(p);
     },
     "08 02 10 50"},
    {"VsdUserStorageNegativeTypeIsTenBytes",
     [] {
         vsd::UserStorage u;
         u.set_storagetype(-1);
         return Own(u);
     },
     Join({"18", kMinusOneVarint})},
    {"VsdUserStorageRoutesBetweenField8AndField10",
     [] {
         vsd::UserStorage u;
         u.set_featuremediaserverenabled(true);
         auto* a = u.add_storageaccess();
         a->set_routetype(vsd::PROXY);
         a->set_protocol(vsd::VS);
         a->set_server("s");
         auto* b = u.add_storageaccess();
         b->set_routetype(vsd::DIRECT_INTERNAL);
         b->set_protocol(vsd::VS);
         b->set_server("s");
         auto* port = b->add_ports();
         port->set_porttype(vsd::PORT_HTTP);
         port->set_port(80);
         u.set_accessticket("t");
         u.set_usagelimit(2);
         u.set_storageclusterid(1);
         return Own(u);
     },
     Join({"09", kFixed64One, "21 02 00 00 00 00 00 00 00", "42 01 74", "4A 07 08 03 10 01 1A 01 73",
           "4A 0D 08 01 10 01 1A 01 73 22 04 08 02 10 50", "50 01"})},
    {"VsdDeviceInfoAppsAfterField17",
     [] {
         vsd::DeviceInfo d;
         d.add_apps()->set_applicationid("x");
         d.set_featuremystorageservercapable(true);
         d.set_deviceclass("c");
         d.set_deviceid(1);
         return Own(d);
     },
     Join({"09", kFixed64One, "12 01 63 88 01 01 92 01 03 0A 01 78"})},
    {"VsdMssDetail",
     [] {
         vsd::MssDetail m;
         m.set_mssid(1);
         m.set_mssname("ab");
         m.set_inactiveflag(true);
         return Own(m);
     },
     "09 01 00 00 00 00 00 00 00 12 02 61 62 18 01"},
    {"VsdStorageUnitDetailIdsUnpacked",
     [] {
         vsd::StorageUnitDetail s;
         s.set_storageid(5);
         s.add_mssids(7);
         s.add_mssids(8);
         return Own(s);
     },
     "09 05 00 00 00 00 00 00 00 11 07 00 00 00 00 00 00 00 11 08 00 00 00 00 00 00 00"},
    {"VsdChangeStorageAssignmentsWithEmptyVersion",
     [] {
         vsd::ChangeStorageAssignmentsForDatasetInput in;
         in.set_userid(1);
         in.set_datasetid(2);
         in.set_clusterid(3);
         in.set_primarystorageid(4);
         in.set_secondarystorageid(5);
         in.set_backupstorageid(6);
         in.set_version("");
         return Own(in);
     },
     "09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00 19 03 00 00 00 00 00 00 00 "
     "21 04 00 00 00 00 00 00 00 29 05 00 00 00 00 00 00 00 31 06 00 00 00 00 00 00 00 3A 00"},
    {"VsdCreateStorageClusterNegativeType",
     [] {
         vsd::CreateStorageClusterInput in;
         in.set_clustertype(-1);
         return Own(in);
     },
     Join({"18", kMinusOneVarint})},
    {"VsdUpdateDatasetStatusWithFlag",
     [] {
         vsd::UpdateDatasetStatusInput in;
         in.set_userid(1);
         in.set_datasetid(2);
         in.set_clusterid(3);
         in.set_storageid(4);
         in.set_datasetsize(5);
         in.set_datasetversion(6);
         in.set_ansnotificationoff(true);
         return Own(in);
     },
     "09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00 19 03 00 00 00 00 00 00 00 "
     "21 04 00 00 00 00 00 00 00 29 05 00 00 00 00 00 00 00 31 06 00 00 00 00 00 00 00 40 01"},
    {"VsdBackupStatusRequiredFields",
     [] {
         vsd::BackupStatus b;
         b.set_userid(1);
         b.set_datasetid(2);
         b.set_lastbackuptime(kTopBit);
         b.set_lastbackupversion(4);
         return Own(b);
     },
     "09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00 19 00 00 00 00 00 00 00 80 "
     "21 04 00 00 00 00 00 00 00"},
    {"VsdArchiveDeviceInputSessionBetweenFields",
     [] {
         vsd::AddDatasetArchiveStorageDeviceInput in;
         in.set_userid(5);
         *in.mutable_session() = Session(4, "t");
         in.add_archivestoragedeviceid(2);
         in.add_archivestoragedeviceid(3);
         in.set_datasetid(1);
         return Own(in);
     },
     "09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00 11 03 00 00 00 00 00 00 00 "
     "1A 0C 09 04 00 00 00 00 00 00 00 12 01 74 21 05 00 00 00 00 00 00 00"},
    {"VsdCreatePsnVersionBeforeLaterFlag",
     [] {
         vsd::CreatePersonalStorageNodeInput in;
         in.set_featurevirtsynccapable(true);
         in.set_version("v");
         in.set_userid(5);
         return Own(in);
     },
     "11 05 00 00 00 00 00 00 00 5A 01 76 60 01"},
    {"VsdStorageNodeConnectionTicketsBeforeVersion",
     [] {
         vsd::UpdateStorageNodeConnectionInput in;
         in.set_version("v");
         auto* t = in.add_accesstickets();
         t->set_deviceid(1);
         t->set_accessticket("k");
         in.set_reportedport(-1);
         return Own(in);
     },
     Join({"28", kMinusOneVarint, "6A 0C 09", kFixed64One, "12 01 6B 72 01 76"})},
    {"VsdDatasetStatusTypeMedia",
     [] {
         vsd::GetDatasetStatusOutput out;
         out.set_datasettype(vsd::MEDIA);
         return Own(out);
     },
     "50 0D"},
    {"VsdEventOutputFixed32AllBits",
     [] {
         vsd::StoreDeviceEventOutput out;
         out.set_successcount(1);
         out.set_nextreporttime(0xFFFFFFFFu);
         return Own(out);
     },
     "15 01 00 00 00 25 FF FF FF FF"},
    // Identity service.
    {"IasErrorCodeMinusOne",
     [] {
         ias::AbstractResponseType h;
         h.set_errorcode(-1);
         return Own(h);
     },
     "28 01"},
    {"IasErrorCodeOne",
     [] {
         ias::AbstractResponseType h;
         h.set_errorcode(1);
         return Own(h);
     },
     "28 02"},
    {"IasRequestHeaderDeviceIdLeastSignificantFirst",
     [] {
         ias::AbstractRequestType h;
         h.set_deviceid(0x0102030405060708ULL);
         return Own(h);
     },
     "19 08 07 06 05 04 03 02 01"},
    {"IasLoginRequestWrittenInNumberOrder",
     [] {
         ias::LoginRequestType r;
         r.mutable_header()->set_version("2");
         r.set_username("u");
         r.set_namespace_("n");
         r.set_password("p");
         r.set_weaktoken("w");
         r.set_pairingtoken("t");
         r.set_vqeulaagreed(true);
         r.set_moduleid(1);
         return Own(r);
     },
     Join({"0A 03 0A 01 32 12 01 75 1A 01 6E 22 01 70 2A 01 77 31", kFixed64One, "50 01 5A 01 74"})},
    {"IasLoginResponseNegativeClusterIdIsTenBytes",
     [] {
         ias::LoginResponseType r;
         r.set_storageclusterid(-1);
         return Own(r);
     },
     Join({"50", kMinusOneVarint})},
    {"IasRespondToPairingFalseIsWritten",
     [] {
         ias::RespondToPairingRequestRequestType r;
         r.mutable_header()->set_version("2");
         r.mutable_header()->set_messageid("m");
         r.set_transactionid("x");
         r.set_acceptedpairing(false);
         return Own(r);
     },
     "0A 06 0A 01 32 12 01 6D 12 01 78 18 00"},
    // Notification service, common records.
    {"AnsUserDeviceMsg",
     [] {
         rudiz::ans::UserDeviceMsg_t m;
         m.set_id(1);
         m.set_type(rudiz::ans::REMOTE_SW_UPDATE_REQUEST);
         return Own(m);
     },
     "09 01 00 00 00 00 00 00 00 10 01"},
    {"CommonContentRatingDescriptorsInOrder",
     [] {
         rudiz::common::ContentRating c;
         c.add_content_descriptors("c");
         c.add_content_descriptors("d");
         c.set_rating_value("b");
         c.set_rating_system("a");
         return Own(c);
     },
     "0A 01 61 12 01 62 1A 01 63 1A 01 64"},
};

class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBytes, BuiltMessageGivesExactBytesAndReadsBack)
{
    const GoldenCase& c = GetParam();
    std::unique_ptr<MessageLite> built = c.build();
    const std::string expected = Bytes(c.hex);
    const std::string bytes = built->SerializePartialAsString();
    EXPECT_EQ(Hex(bytes), Hex(expected));
    EXPECT_EQ(built->ByteSizeLong(), expected.size());

    std::unique_ptr<MessageLite> back(built->New());
    ASSERT_TRUE(back->ParsePartialFromString(expected));
    EXPECT_EQ(Hex(back->SerializePartialAsString()), Hex(expected));
    EXPECT_EQ(back->IsInitialized(), built->IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(Schemas, GoldenBytes, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// Bytes as they may arrive: read into a fresh message, then checked and
// written back exactly as read. The readers keep nothing the schema does not
// know, so the rewrite holds the known fields alone.
// The message type a read case uses: how to make one, and how to write it back.
struct Kind {
    std::function<std::unique_ptr<MessageLite>()> make;
    std::function<std::string(MessageLite&)> rewrite;
};

struct ReadCase {
    const char* name;
    Kind kind;
    std::string hex;
    bool parses;
    bool initialized;
    std::string rewritten; // ignored when the read fails
    std::function<void(const MessageLite&)> check;
};

template <class M>
Kind Make()
{
    return {[] { return std::make_unique<M>(); },
            [](MessageLite& m) { return static_cast<M&>(m).SerializePartialAsString(); }};
}

template <class M>
std::function<void(const MessageLite&)> Check(std::function<void(const M&)> f)
{
    return [f](const MessageLite& m) { f(static_cast<const M&>(m)); };
}

const std::string kEntry57 = "1A 12 09 05 00 00 00 00 00 00 00 11 07 00 00 00 00 00 00 00";

const ReadCase kReads[] = {
    {"DatasetArchiveIdsPackedReadAsEntriesWrittenUnpacked", Make<vsd::DatasetDetail>(),
     "9A 01 18 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF", true, false,
     "99 01 01 00 00 00 00 00 00 00 99 01 02 00 00 00 00 00 00 00 99 01 FF FF FF FF FF FF FF FF",
     Check<vsd::DatasetDetail>([](const vsd::DatasetDetail& d) {
         ASSERT_EQ(d.archivestoragedeviceid_size(), 3);
         EXPECT_EQ(d.archivestoragedeviceid(2), kAllBits);
     })},
    {"DatasetFieldsInAnyOrder", Make<vsd::DatasetDetail>(),
     "31 02 00 00 00 00 00 00 00 1A 01 62 12 01 61 09 01 00 00 00 00 00 00 00", true, true,
     "09 01 00 00 00 00 00 00 00 12 01 61 1A 01 62 31 02 00 00 00 00 00 00 00", nullptr},
    {"StorageUnitPackedIds", Make<vsd::StorageUnitDetail>(),
     "09 05 00 00 00 00 00 00 00 12 10 07 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00", true, true,
     "09 05 00 00 00 00 00 00 00 11 07 00 00 00 00 00 00 00 11 08 00 00 00 00 00 00 00", nullptr},
    {"NotifierInterleavedListsKeepTheirOrder", Make<notifier::SyncAgentNotification>(),
     Join({"3A 12 09", kFixed64One, "11 02 00 00 00 00 00 00 00", //
           "12 12 09", kFixed64One, "11 09 00 00 00 00 00 00 00", //
           "3A 12 09", kFixed64One, "11 03 00 00 00 00 00 00 00"}),
     true, true,
     Join({"12 12 09", kFixed64One, "11 09 00 00 00 00 00 00 00", //
           "3A 12 09", kFixed64One, "11 02 00 00 00 00 00 00 00", //
           "3A 12 09", kFixed64One, "11 03 00 00 00 00 00 00 00"}),
     Check<notifier::SyncAgentNotification>([](const notifier::SyncAgentNotification& n) {
         ASSERT_EQ(n.devicelinked_size(), 2);
         EXPECT_EQ(n.devicelinked(0).deviceid(), 2u);
         EXPECT_EQ(n.devicelinked(1).deviceid(), 3u);
     })},
    {"NotifierUnknownFieldSkipped", Make<notifier::SyncAgentNotification>(), "78 05 " + kEntry57, true, true, kEntry57,
     nullptr},
    {"NotifierEmptyIsValid", Make<notifier::SyncAgentNotification>(), "", true, true, "", nullptr},
    {"NotifierEntryWithoutDatasetIdNotInitialized", Make<notifier::SyncAgentNotification>(),
     "1A 09 09 05 00 00 00 00 00 00 00", true, false, "1A 09 09 05 00 00 00 00 00 00 00", nullptr},
    {"NotifierTruncatedValueFails", Make<notifier::SyncAgentNotification>(),
     "1A 12 09 05 00 00 00 00 00 00 00 11 07 00 00 00 00 00 00", false, false, "", nullptr},
    {"NotifierLengthBeyondInputFails", Make<notifier::SyncAgentNotification>(), "1A 12 09 05", false, false, "",
     nullptr},
    {"TruncatedVarintFails", Make<vsd::Error>(), "08 FF", false, false, "", nullptr},
    {"KnownNumberWithOtherWireTypeSkipped", Make<vsd::Error>(), "0A 01 61 08 02", true, true, "08 02",
     Check<vsd::Error>([](const vsd::Error& e) { EXPECT_EQ(e.errorcode(), 1); })},
    {"DatasetTypeZeroDropped", Make<vsd::DatasetDetail>(), "60 00", true, false, "",
     Check<vsd::DatasetDetail>([](const vsd::DatasetDetail& d) {
         EXPECT_FALSE(d.has_datasettype());
         EXPECT_EQ(d.datasettype(), vsd::USER);
     })},
    {"DatasetType24Dropped", Make<vsd::DatasetDetail>(), "60 18 1A 01 62", true, false, "1A 01 62",
     Check<vsd::DatasetDetail>([](const vsd::DatasetDetail& d) {
         EXPECT_FALSE(d.has_datasettype());
         EXPECT_EQ(d.contenttype(), "b");
     })},
    {"PortTypeFiveDroppedPortKept", Make<vsd::StorageAccessPort>(), "08 05 10 BB 03", true, false, "10 BB 03",
     Check<vsd::StorageAccessPort>([](const vsd::StorageAccessPort& p) {
         EXPECT_FALSE(p.has_porttype());
         EXPECT_EQ(p.porttype(), vsd::INVALID_PORT);
         EXPECT_EQ(p.port(), 443);
     })},
    {"DatasetStatusTypeZeroDropped", Make<vsd::GetDatasetStatusOutput>(), "50 00", true, false, "", nullptr},
    {"DatasetStatusType24Dropped", Make<vsd::GetDatasetStatusOutput>(), "50 18", true, false, "", nullptr},
    {"AddDataSetTypeOutsideTableLeavesInputIncomplete", Make<vsd::AddDataSetInput>(),
     "0A 0C 09 04 00 00 00 00 00 00 00 12 01 74 11 01 00 00 00 00 00 00 00 1A 01 6E 20 19", true, false,
     "0A 0C 09 04 00 00 00 00 00 00 00 12 01 74 11 01 00 00 00 00 00 00 00 1A 01 6E", nullptr},
    {"AnsTypeTwoDroppedRequiredMissing", Make<rudiz::ans::UserDeviceMsg_t>(), "09 01 00 00 00 00 00 00 00 10 02", true,
     false, "09 01 00 00 00 00 00 00 00", nullptr},
    {"NusSecondBaseMergesIntoFirst", Make<nus::GetSystemUpdateResponseType>(), "0A 02 28 00 0A 03 0A 01 31", true,
     false, "0A 05 0A 01 31 28 00",
     Check<nus::GetSystemUpdateResponseType>([](const nus::GetSystemUpdateResponseType& r) {
         EXPECT_EQ(r.base().version(), "1");
         EXPECT_TRUE(r.base().has_errorcode());
     })},
    {"NestedRecordKeepsOnlyKnownFields", Make<vsd::GetCloudInfoOutput>(), "1A 05 F0 01 07 60 63", true, false, "1A 00",
     Check<vsd::GetCloudInfoOutput>([](const vsd::GetCloudInfoOutput& r) {
         ASSERT_EQ(r.datasets_size(), 1);
         EXPECT_FALSE(r.datasets(0).has_datasettype());
     })},
    {"IasLoginResponseField12Skipped", Make<ias::LoginResponseType>(), "11 07 00 00 00 00 00 00 00 62 01 7A", true,
     false, "11 07 00 00 00 00 00 00 00", nullptr},
};

class ReadBytes : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBytes, ReadsAsTheSchemaSays)
{
    const ReadCase& c = GetParam();
    std::unique_ptr<MessageLite> m = c.kind.make();
    const bool ok = m->ParsePartialFromString(Bytes(c.hex));
    ASSERT_EQ(ok, c.parses);
    if (!ok) {
        return;
    }
    EXPECT_EQ(m->IsInitialized(), c.initialized);
    if (c.check) {
        c.check(*m);
    }
    EXPECT_EQ(Hex(c.kind.rewrite(*m)), Hex(Bytes(c.rewritten)));
}

INSTANTIATE_TEST_SUITE_P(Schemas, ReadBytes, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
