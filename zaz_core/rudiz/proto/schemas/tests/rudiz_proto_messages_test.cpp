// Schema-level behaviour of the service messages: required fields, defaults,
// clear, merge and copy (a message merged into itself stays as it is), type
// names, guarded enum setting and the stable byte form of DatasetDetail.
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
namespace ans = rudiz::ans;

using rudiz_proto_test::Own;

// A complete session: handle and ticket are both required, so dropping either makes a message that
// contains it incomplete.
vsd::SessionInfo Session()
{
    vsd::SessionInfo s;
    s.set_sessionhandle(1);
    s.set_serviceticket("t");
    return s;
}

// A complete update-service response header. The error code is set to 0 explicitly, because
// presence counts for a required field, not its value.
nus::AbstractResponseType NusHeader()
{
    nus::AbstractResponseType h;
    h.set_version("1");
    h.set_deviceid(2);
    h.set_messageid("m");
    h.set_timestamp(3);
    h.set_errorcode(0);
    return h;
}

// The identity service's counterpart of the header above; this one is complete without a device
// id.
ias::AbstractResponseType IasHeader()
{
    ias::AbstractResponseType h;
    h.set_version("2.0");
    h.set_messageid("m");
    h.set_timestamp(3);
    h.set_errorcode(0);
    return h;
}

// The smallest complete update response. Cases below start from it and remove or add one thing, so
// a changed result can be put down to that one step.
nus::GetSystemUpdateResponseType NusResponse()
{
    nus::GetSystemUpdateResponseType r;
    *r.mutable_base() = NusHeader();
    r.set_uploadauditdata(0);
    return r;
}

// One row of the required-field table: how to build a message and whether it should count as
// complete.
struct InitCase {
    const char* name;
    // A function rather than a finished message, so the message is built when the test runs and
    // the table holds no protobuf objects. The base-class pointer lets messages of different
    // schemas share the table.
    std::function<std::unique_ptr<MessageLite>()> build;
    bool initialized;
};

// Completeness is recursive: a message is initialized when its own required fields are present and
// the sub-messages and list entries it holds are complete too. Many rows come in near pairs that
// differ in one field, which shows what decides the outcome.
const InitCase kInit[] = {
    // Update service.
    {"NusResponseWithHeaderAndAuditFlag", [] { return Own(NusResponse()); }, true},
    {"NusResponseWithoutUploadAuditData",
     [] {
         auto r = NusResponse();
         r.clear_uploadauditdata();
         return Own(r);
     },
     false},
    {"NusResponseEntryWithoutVersion",
     [] {
         // The response itself is complete; the one list entry without its version makes the whole
         // message incomplete.
         auto r = NusResponse();
         r.add_titleversion()->set_titleid("0001");
         return Own(r);
     },
     false},
    {"NusRequestHeaderWithoutRegionId",
     [] {
         nus::GetSystemUpdateRequestType q;
         auto* h = q.mutable_base();
         h->set_version("1");
         h->set_messageid("m");
         h->set_deviceid(1);
         h->set_countrycode("US");
         return Own(q);
     },
     false},
    {"NusRequestWithUnsetBase", [] { return Own(nus::GetSystemUpdateRequestType()); }, false},
    // Sync-agent notifier.
    {"NotifierSubscriptionUpdateWithoutDatasetId",
     [] {
         notifier::SyncAgentNotification n;
         auto* e = n.add_subscriptionupdate();
         e->set_userid(1);
         e->set_deviceid(2);
         return Own(n);
     },
     false},
    {"NotifierUserStorageUpdateWithUser",
     [] {
         notifier::SyncAgentNotification n;
         n.add_userstorageupdate()->set_userid(1);
         return Own(n);
     },
     true},
    // Directory.
    {"VsdSessionWithHandleOnly",
     [] {
         // The counterpart of Session() without the ticket.
         vsd::SessionInfo s;
         s.set_sessionhandle(1);
         return Own(s);
     },
     false},
    {"VsdApiVersionAlways", [] { return Own(vsd::APIVersion()); }, true},
    {"VsdLocalizationWithoutRegion",
     [] {
         vsd::Localization l;
         l.set_language("en");
         l.set_country("US");
         return Own(l);
     },
     false},
    {"VsdDeviceWithIdAndClass",
     [] {
         vsd::DeviceInfo d;
         d.set_deviceid(1);
         d.set_deviceclass("c");
         return Own(d);
     },
     true},
    {"VsdDeviceWithEmptyApp",
     [] {
         vsd::DeviceInfo d;
         d.set_deviceid(1);
         d.set_deviceclass("c");
         // Appending an entry and setting nothing in it is enough to turn the complete device of
         // the previous row into an incomplete one.
         d.add_apps();
         return Own(d);
     },
     false},
    {"VsdUserStorageRouteWithoutServer",
     [] {
         vsd::UserStorage u;
         u.set_storageclusterid(1);
         u.set_usagelimit(2);
         // The entry lacks its server; the storage record around it has its cluster id and limit.
         auto* a = u.add_storageaccess();
         a->set_routetype(vsd::PROXY);
         a->set_protocol(vsd::VS);
         return Own(u);
     },
     false},
    {"VsdUserStoragePortWithoutNumber",
     [] {
         vsd::UserStorage u;
         u.set_storageclusterid(1);
         u.set_usagelimit(2);
         auto* a = u.add_storageaccess();
         a->set_routetype(vsd::PROXY);
         a->set_protocol(vsd::VS);
         a->set_server("s");
         // Here the server is set, and the gap sits one level deeper: storage record, access
         // entry, port entry. The check has to go down through both lists to find it.
         a->add_ports()->set_porttype(vsd::PORT_HTTP);
         return Own(u);
     },
     false},
    {"VsdAddDataSetWithoutTypeSet",
     [] {
         // Reading the type would give the default USER, yet a default does not satisfy a required
         // field. The next row differs just by setting it.
         vsd::AddDataSetInput in;
         *in.mutable_session() = Session();
         in.set_userid(1);
         in.set_datasetname("Notes");
         return Own(in);
     },
     false},
    {"VsdAddDataSetWithType",
     [] {
         vsd::AddDataSetInput in;
         *in.mutable_session() = Session();
         in.set_userid(1);
         in.set_datasetname("Notes");
         in.set_datasettypeid(vsd::USER_CONTENT_METADATA);
         return Own(in);
     },
     true},
    {"VsdAddDataSetWithIncompleteSession",
     [] {
         vsd::AddDataSetInput in;
         // mutable_session() makes the session present, but without a ticket it is incomplete, and
         // so is the input around it.
         in.mutable_session()->set_sessionhandle(1);
         in.set_userid(1);
         in.set_datasetname("Notes");
         in.set_datasettypeid(vsd::USER);
         return Own(in);
     },
     false},
    {"VsdDeleteDataSetWithSessionAndUser",
     [] {
         vsd::DeleteDataSetInput in;
         *in.mutable_session() = Session();
         in.set_userid(1);
         return Own(in);
     },
     true},
    {"VsdOutputWithoutError",
     [] {
         vsd::AddDataSetOutput out;
         // The result value is there, but an output is complete only with its error record, even
         // when the call succeeded.
         out.set_datasetid(3);
         return Own(out);
     },
     false},
    {"VsdCloudInfoWithErrorAndEmptySubscription",
     [] {
         vsd::GetCloudInfoOutput out;
         // Error code 0 is written out to make the required field present; leaving it at its
         // default would fail the check.
         out.mutable_error()->set_errorcode(0);
         // An empty subscription entry does no harm since that record has no required fields,
         // unlike the empty app entry above.
         out.add_subscriptions();
         return Own(out);
     },
     true},
    {"VsdCloudInfoWithIncompleteDevice",
     [] {
         vsd::GetCloudInfoOutput out;
         out.mutable_error()->set_errorcode(0);
         // An incomplete device nested in a reply counts against the reply: it has an id but no
         // class.
         out.add_devices()->set_deviceid(1);
         return Own(out);
     },
     false},
    {"VsdListOwnedWithDatasetWithoutLastUpdated",
     [] {
         vsd::ListOwnedDataSetsOutput out;
         out.mutable_error()->set_errorcode(0);
         auto* d = out.add_datasets();
         d->set_datasetid(1);
         d->set_datasetname("a");
         d->set_contenttype("b");
         return Own(out);
     },
     false},
    {"VsdLinkStateWithoutLinked",
     [] {
         vsd::GetDeviceLinkStateOutput out;
         out.mutable_error()->set_errorcode(0);
         return Own(out);
     },
     false},
    {"VsdLinkStateWithLinkedFalse",
     [] {
         vsd::GetDeviceLinkStateOutput out;
         out.mutable_error()->set_errorcode(0);
         // Setting false is different from not setting: the value equals what an unset field
         // reads, but the field is now present, and that turns the previous row's result around.
         out.set_linked(false);
         return Own(out);
     },
     true},
    {"VsdLinkedDevicesInputNeedsNoDevice",
     [] {
         vsd::GetLinkedDevicesInput in;
         *in.mutable_session() = Session();
         in.set_userid(1);
         return Own(in);
     },
     true},
    {"VsdUpdatedDatasetsWithoutCount",
     [] {
         vsd::GetUpdatedDatasetsInput in;
         in.set_version("1");
         in.set_clusterid(1);
         in.set_starttime(1);
         in.set_endtime(2);
         return Own(in);
     },
     false},
    {"VsdStorageUnitWithoutStorageId",
     [] {
         vsd::StorageUnitDetail s;
         // A list entry cannot stand in for the missing storage id; lists themselves are never
         // required.
         s.add_mssids(7);
         return Own(s);
     },
     false},
    {"VsdEventInputWithEventWithoutStartTime",
     [] {
         vsd::StoreDeviceEventInput in;
         *in.mutable_session() = Session();
         in.set_userid(1);
         in.set_deviceid(2);
         auto* e = in.add_eventinfos();
         e->set_appid("a");
         e->set_eventid("e");
         return Own(in);
     },
     false},
    {"VsdSendMessageWithEmptyMessage",
     [] {
         vsd::SendMessageToPSNInput in;
         in.set_clusterid(1);
         // An empty string that has been set is present, so it satisfies a required string field.
         in.set_message("");
         return Own(in);
     },
     true},
    {"VsdArchiveInputWithIncompleteSession",
     [] {
         vsd::RemoveDatasetArchiveStorageDeviceInput in;
         in.set_datasetid(1);
         in.set_userid(2);
         in.mutable_session()->set_serviceticket("t");
         return Own(in);
     },
     false},
    {"VsdUserStorageAddressAlways", [] { return Own(vsd::UserStorageAddress()); }, true},
    // Identity service.
    {"IasLoginResponseHeaderWithoutTimeStamp",
     [] {
         ias::LoginResponseType r;
         *r.mutable_header() = IasHeader();
         // The header is copied in whole and then loses one field, so the timestamp is the sole
         // difference from a complete header.
         r.mutable_header()->clear_timestamp();
         r.set_sessionhandle(1);
         r.set_sessionsecret("s");
         r.set_userid(2);
         return Own(r);
     },
     false},
    {"IasExternalLoginResponseEmpty", [] { return Own(ias::ExternalLoginResponseType()); }, true},
    {"IasExternalLoginResponseWithEmptyHeader",
     [] {
         ias::ExternalLoginResponseType r;
         // Calling mutable_header() without using its result still creates the header. The row
         // above, with no header, is complete; this one has a header whose required fields are
         // unset, so an optional sub-message is checked as soon as it exists.
         r.mutable_header();
         return Own(r);
     },
     false},
    {"IasCreateAccountWithoutHeader",
     [] {
         ias::CreateUserAndAccountRequestType q;
         q.set_username("u");
         // The trailing underscore comes from the protobuf generator, which adds it where a field
         // name is a C++ keyword.
         q.set_namespace_("orvo");
         q.set_password("p");
         q.set_registerregion("US");
         auto* a = q.add_userattributes();
         a->set_attributeid("1");
         a->set_attributevalue("v");
         return Own(q);
     },
     true},
    {"IasSessionKeyAttributeWithoutValue",
     [] {
         ias::GetSessionKeyRequestType q;
         q.mutable_header()->set_version("2.0");
         q.mutable_header()->set_messageid("m");
         q.set_type("ANS");
         // The attribute has a name but no value, which makes the entry and therefore the request
         // incomplete.
         q.add_keyattributes()->set_attributename("DeviceType");
         return Own(q);
     },
     false},
    {"IasRenewalRequestWithHeaderAndTokenOnly",
     [] {
         ias::RenewVirtualDeviceCredentialsRequestType q;
         q.mutable_header()->set_version("2.0");
         q.mutable_header()->set_messageid("m");
         q.set_renewaltoken("r");
         return Own(q);
     },
     false},
    {"IasRenewalResponseWithoutCredentialBytes",
     [] {
         ias::RenewVirtualDeviceCredentialsResponseType r;
         *r.mutable_header() = IasHeader();
         // The response is complete without the credential bytes, so a client cannot rely on
         // IsInitialized() to know that they arrived.
         r.set_issuedate(1);
         r.set_serialnumber(2);
         return Own(r);
     },
     true},
    {"IasBlobWithoutSessionSecret",
     [] {
         ias::DeviceSessionInfoBlob b;
         // The user credentials miss their session secret; the gap is inside one of two nested
         // records, and the blob as a whole is refused for it.
         auto* u = b.mutable_usercreds();
         *u->mutable_header() = IasHeader();
         u->set_sessionhandle(1);
         u->set_userid(2);
         auto* d = b.mutable_devicecreds();
         *d->mutable_header() = IasHeader();
         d->set_issuedate(1);
         d->set_serialnumber(2);
         return Own(b);
     },
     false},
    // Notification service, common records.
    {"AnsPairingWithoutAttributes",
     [] {
         ans::PairingRequestDetails p;
         p.set_request_id("r");
         return Own(p);
     },
     true},
    {"AnsPairingAttributeWithoutValue",
     [] {
         ans::PairingRequestDetails p;
         p.set_request_id("r");
         // The pairing record of the previous row is complete with no attributes at all; adding
         // one without its value is what breaks it.
         p.add_attributes()->set_attribute_name("n");
         return Own(p);
     },
     false},
    {"AnsSessionExpiredEmpty", [] { return Own(ans::SessionExpiredDetails()); }, true},
    {"CommonContentRatingEmpty", [] { return Own(rudiz::common::ContentRating()); }, true},
};

class Initialization : public ::testing::TestWithParam<InitCase> {};

// Runs once for each row of the table. The message is checked through its base class, as generic
// service code would see it.
TEST_P(Initialization, RequiredFieldsDecide)
{
    std::unique_ptr<MessageLite> m = GetParam().build();
    EXPECT_EQ(m->IsInitialized(), GetParam().initialized);
    // Lite messages carry no field descriptors, so the library cannot name what is missing and
    // gives one fixed text. The text is checked for incomplete rows only.
    if (!GetParam().initialized) {
        // The text the service clients log for an incomplete response.
        EXPECT_EQ(m->InitializationErrorString(), "(cannot determine missing fields for lite message)");
    }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(Schemas, Initialization, ::testing::ValuesIn(kInit),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

// A getter gives the schema default while the field is absent, and clearing has to bring that
// default back rather than an empty string or zero.
TEST(MessageDefaults, NonZeroDefaultsReadWithoutPresence)
{
    vsd::APIVersion v;
    EXPECT_FALSE(v.has_version());
    EXPECT_EQ(v.version(), "1.0");
    v.set_version("2.0");
    v.clear_version();
    EXPECT_EQ(v.version(), "1.0");
    v.set_version("3.0");
    v.Clear();
    EXPECT_EQ(v.version(), "1.0");
    // Defaults are not written: the version reads "1.0" but the field is absent, so the serialized
    // form has no bytes.
    EXPECT_EQ(v.SerializePartialAsString(), "");

    // An unset enum must read as a real member. For the dataset type that cannot be 0, which the
    // enum does not contain (see the setter tests below), so a zeroed field would be wrong here.
    EXPECT_EQ(vsd::DatasetDetail().datasettype(), vsd::USER);
    EXPECT_EQ(vsd::UpdatedDataset().datasettype(), vsd::USER);
    EXPECT_EQ(vsd::StoredDataset().datasettype(), vsd::USER);
    EXPECT_EQ(vsd::AddDataSetInput().datasettypeid(), vsd::USER);
    EXPECT_EQ(vsd::StorageAccess().routetype(), vsd::INVALID_ROUTE);
    EXPECT_EQ(vsd::StorageAccess().protocol(), vsd::INVALID_PROTOCOL);
    EXPECT_EQ(vsd::StorageAccessPort().porttype(), vsd::INVALID_PORT);
    EXPECT_EQ(ans::UserDeviceMsg_t().type(), ans::REMOTE_SW_UPDATE_REQUEST);

    // Clear() must put USER back after another value was stored; wiping the memory to zero would
    // leave a number outside the enum.
    vsd::GetDatasetStatusOutput status;
    status.set_datasettype(vsd::MEDIA);
    status.Clear();
    EXPECT_FALSE(status.has_datasettype());
    EXPECT_EQ(status.datasettype(), vsd::USER);
}

// Reading an absent sub-message gives a reference to the shared default instance and creates
// nothing, so has_base() stays false. Comparing addresses proves this, where comparing contents
// would not.
TEST(MessageDefaults, UnsetSubMessageReadsTheDefaultInstance)
{
    nus::GetSystemUpdateRequestType q;
    EXPECT_FALSE(q.has_base());
    EXPECT_EQ(&q.base(), &nus::AbstractRequestType::default_instance());
    EXPECT_FALSE(q.base().has_version());
    // The output is a temporary, but the address obtained belongs to the static default instance
    // and does not depend on the temporary's lifetime.
    EXPECT_EQ(&vsd::GetDatasetDetailsOutput().datasetdetail(), &vsd::DatasetDetail::default_instance());
}

// ProtoCheckTypeAndMergeFrom compares these names to decide whether two messages have the same
// type, so they must be distinct and include the package.
TEST(MessageTypeNames, PackagePlusMessageName)
{
    const std::pair<const MessageLite*, const char*> names[] = {
        {&vsd::APIVersion::default_instance(), "rudiz.vsDirectory.APIVersion"},
        {&vsd::StorageAccess::default_instance(), "rudiz.vsDirectory.StorageAccess"},
        {&vsd::RemoveDatasetArchiveStorageDeviceOutput::default_instance(),
         "rudiz.vsDirectory.RemoveDatasetArchiveStorageDeviceOutput"},
        {&nus::GetSystemUpdateResponseType::default_instance(), "rudiz.nus.GetSystemUpdateResponseType"},
        {&notifier::DatasetUpdate::default_instance(), "rudiz.syncagent.notifier.DatasetUpdate"},
        {&ias::LoginResponseType::default_instance(), "rudiz.ias.LoginResponseType"},
        {&ans::UserDeviceMsg_t::default_instance(), "rudiz.ans.UserDeviceMsg_t"},
        {&rudiz::common::ContentRating::default_instance(), "rudiz.common.ContentRating"},
    };
    for (const auto& [msg, name] : names) {
        EXPECT_EQ(msg->GetTypeName(), name);
    }
}

// A complete response with one entry per id, in the order given. The version is the same
// throughout, so entries are told apart by title id.
nus::GetSystemUpdateResponseType WithTitles(std::initializer_list<const char*> ids)
{
    auto r = NusResponse();
    for (const char* id : ids) {
        auto* t = r.add_titleversion();
        t->set_titleid(id);
        t->set_version(1);
    }
    return r;
}

// Merging joins lists instead of replacing them: three entries plus two give five, with the
// target's own first and the source's order kept.
TEST(MessageMerge, AppendsEntriesAfterTheOldOnes)
{
    auto target = WithTitles({"a", "b", "c"});
    const auto source = WithTitles({"d", "e"});
    rudiz::ProtoMergeFrom(&target, source);
    ASSERT_EQ(target.titleversion_size(), 5);
    const char* expected[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(target.titleversion(i).titleid(), expected[i]);
    }
}

// Covers the guard templates first and then the generated operations. The serialized bytes serve
// as the measure, so a doubled list entry or a lost field would both show.
TEST(MessageMerge, IntoItselfChangesNothing)
{
    auto r = WithTitles({"a", "b"});
    r.set_pcsprefiurl("u");
    const std::string before = r.SerializePartialAsString();

    rudiz::ProtoMergeFrom(&r, r);
    EXPECT_EQ(r.SerializePartialAsString(), before);
    rudiz::ProtoCopyFrom(&r, r);
    EXPECT_EQ(r.SerializePartialAsString(), before);
    // A plain copy clears the target before merging; without a self check the message would wipe
    // its own source and come out empty.
    r.CopyFrom(r);
    EXPECT_EQ(r.SerializePartialAsString(), before);
    EXPECT_TRUE(rudiz::ProtoCheckTypeAndMergeFrom(&r, r));
    EXPECT_EQ(r.SerializePartialAsString(), before);

    // The generated operations themselves, called by code that does not go
    // through the guards above: no stop, no entry appended to its own list.
    r.MergeFrom(r);
    EXPECT_EQ(r.SerializePartialAsString(), before);
    r.CheckTypeAndMergeFrom(r);
    EXPECT_EQ(r.SerializePartialAsString(), before);
    // From here on, one message from each of the other schemas. Where it has a list, the list
    // holds one entry, so a merge that appended to itself would give size 2; the login response is
    // checked by a scalar.
    notifier::SyncAgentNotification n;
    n.add_devicelinked()->set_userid(1);
    n.MergeFrom(n);
    EXPECT_EQ(n.devicelinked_size(), 1);
    vsd::DatasetDetail d;
    d.add_archivestoragedeviceid(5);
    d.MergeFrom(d);
    EXPECT_EQ(d.archivestoragedeviceid_size(), 1);
    rudiz::common::ContentRating c;
    c.add_content_descriptors("x");
    c.MergeFrom(c);
    EXPECT_EQ(c.content_descriptors_size(), 1);
    ias::LoginResponseType l;
    l.set_sessionhandle(1);
    l.MergeFrom(l);
    EXPECT_EQ(l.sessionhandle(), 1u);
    ans::PairingRequestDetails p;
    p.add_attributes()->set_attribute_name("n");
    p.MergeFrom(p);
    EXPECT_EQ(p.attributes_size(), 1);
}

// A source of another type must not reach the target, whether the caller uses the guard, which
// reports false, or the generated operation, which returns nothing.
TEST(MessageMerge, OtherTypeIsRefusedAndLeavesTargetAlone)
{
    vsd::Error target;
    target.set_errorcode(5);
    vsd::SessionInfo other = Session();
    EXPECT_FALSE(rudiz::ProtoCheckTypeAndMergeFrom(&target, other));
    // The bytes are tag 08 (field 1, varint) and 0A: the error code 5 is zigzag-coded, so it is
    // written as 2 * 5 = 10. Comparing bytes also shows that nothing from the session was added.
    EXPECT_EQ(Hex(target.SerializePartialAsString()), "08 0A");
    // Also through the generated operation itself.
    static_cast<MessageLite&>(target).CheckTypeAndMergeFrom(other);
    EXPECT_EQ(Hex(target.SerializePartialAsString()), "08 0A");
    nus::GetSystemUpdateResponseType response = NusResponse();
    const std::string responseBytes = response.SerializePartialAsString();
    // Request and response belong to the same package, so this shows that sharing a package is not
    // enough; the full type must match.
    response.CheckTypeAndMergeFrom(nus::GetSystemUpdateRequestType());
    EXPECT_EQ(response.SerializePartialAsString(), responseBytes);

    // The accepted case: the source has a detail but no error code, and a merge carries over just
    // the fields that are present, so the target keeps its 5.
    vsd::Error source;
    source.set_errordetail("d");
    EXPECT_TRUE(rudiz::ProtoCheckTypeAndMergeFrom(&target, source));
    EXPECT_EQ(target.errorcode(), 5);
    EXPECT_EQ(target.errordetail(), "d");
}

TEST(MessageMerge, NotificationMergedIntoEmptyGivesTheSameBytes)
{
    notifier::SyncAgentNotification n;
    // Two nested records in different lists, fields 3 and 7. Each has length 12 hex, that is 18
    // bytes: two fixed 64-bit fields of one tag byte and eight value bytes.
    ASSERT_TRUE(n.ParseFromString(Bytes("1A 12 09 05 00 00 00 00 00 00 00 11 07 00 00 00 00 00 00 00 "
                                        "3A 12 09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00")));
    notifier::SyncAgentNotification empty;
    // Merging into an empty message must act as a copy, with both lists landing in their own
    // fields.
    rudiz::ProtoMergeFrom(&empty, n);
    EXPECT_EQ(Hex(empty.SerializePartialAsString()), Hex(n.SerializePartialAsString()));
}

// Clear() empties a list but keeps its entry objects for later use. Two things follow: a pointer
// to an entry may later refer to new content, and a reused entry must come back without its old
// fields.
TEST(MessageClear, EmptiesEverythingAndReusesEntries)
{
    auto r = WithTitles({"a", "b"});
    r.set_isqa(true);
    // Taken before the clear, to compare addresses afterwards; the entry object stays owned by the
    // message.
    const auto* first = &r.titleversion(0);
    r.Clear();
    EXPECT_EQ(r.ByteSizeLong(), 0u);
    EXPECT_EQ(r.SerializePartialAsString(), "");
    EXPECT_FALSE(r.has_base());
    EXPECT_EQ(r.titleversion_size(), 0);

    auto* reused = r.add_titleversion();
    EXPECT_EQ(reused, first);
    // The entry held title "a" before; if the old id were still present, data from an earlier
    // message would leak into the next one.
    EXPECT_FALSE(reused->has_titleid());

    r.Clear();
    // A merge draws on the kept entries as well, so the new title "x" ends up in the same object.
    rudiz::ProtoMergeFrom(&r, WithTitles({"x"}));
    EXPECT_EQ(&r.titleversion(0), first);
    EXPECT_EQ(r.titleversion(0).titleid(), "x");
}

// Tries both edges of the dataset type: 23 is accepted, while 0, 24 and -1 are refused.
TEST(MessageEnums, SetterGuardRefusesNumbersOutsideTheEnum)
{
    vsd::AddDataSetInput in;
    EXPECT_FALSE(rudiz::ProtoSetEnum(&in, &vsd::AddDataSetInput::set_datasettypeid, &vsd::DatasetType_IsValid, 0));
    EXPECT_FALSE(rudiz::ProtoSetEnum(&in, &vsd::AddDataSetInput::set_datasettypeid, &vsd::DatasetType_IsValid, 24));
    // Refused numbers must not even mark the field as present.
    EXPECT_FALSE(in.has_datasettypeid());
    EXPECT_TRUE(rudiz::ProtoSetEnum(&in, &vsd::AddDataSetInput::set_datasettypeid, &vsd::DatasetType_IsValid, 23));
    EXPECT_EQ(in.datasettypeid(), vsd::CVR);
    EXPECT_FALSE(rudiz::ProtoSetEnum(&in, &vsd::AddDataSetInput::set_datasettypeid, &vsd::DatasetType_IsValid, -1));
    // After a refusal the earlier valid value stands; it is neither cleared nor reset to the
    // default.
    EXPECT_EQ(in.datasettypeid(), vsd::CVR);
}

TEST(MessageEnums, GeneratedSetterLeavesTheFieldOnNumbersOutsideTheEnum)
{
    // Code that skips the check above: no stop, and the field keeps what it
    // had, as when such a number arrives on the wire.
    vsd::DatasetDetail d;
    // The static_cast compiles for a number outside the enum, so the compiler gives no protection
    // here; the setter itself has to ignore it.
    d.set_datasettype(static_cast<vsd::DatasetType>(24));
    EXPECT_FALSE(d.has_datasettype());
    d.set_datasettype(vsd::SBM);
    // With a value already stored, an ignored number must leave SBM in place. The call above
    // covers the field that was absent before.
    d.set_datasettype(static_cast<vsd::DatasetType>(0));
    EXPECT_EQ(d.datasettype(), vsd::SBM);

    vsd::StorageAccess a;
    a.set_routetype(static_cast<vsd::RouteType>(4));
    a.set_protocol(static_cast<vsd::ProtocolType>(-1));
    a.add_ports()->set_porttype(static_cast<vsd::PortType>(5));
    EXPECT_FALSE(a.has_routetype());
    EXPECT_FALSE(a.has_protocol());
    EXPECT_FALSE(a.ports(0).has_porttype());
    // The port entry was appended before its setter ignored the 5, so it exists but is empty: tag
    // 22 (field 4, length-delimited) and length 00. The refused route and protocol leave no bytes.
    EXPECT_EQ(a.SerializePartialAsString(), Bytes("22 00"));

    ans::UserDeviceMsg_t m;
    m.set_type(static_cast<ans::UserDeviceMsgType_t>(2));
    EXPECT_FALSE(m.has_type());
}

// Builds the same record with its setters called forwards or backwards, so tests can show that
// call order does not affect the bytes. The ids include one with the top bit set, which must
// survive as unsigned 64-bit.
vsd::DatasetDetail FullDataset(bool reverse)
{
    vsd::DatasetDetail d;
    // The steps capture `d` by reference, so they must run before it is returned. Each sets a
    // different field, which is what makes their order free to change.
    std::function<void()> steps[] = {
        [&] { d.set_datasetid(0x1122334455667788ULL); },
        [&] { d.set_datasetname("Notes"); },
        [&] { d.set_contenttype("c"); },
        [&] { d.set_createdfor("d_00ff"); },
        [&] { d.set_lastupdated(1700000000); },
        [&] { d.set_storageclusterhostname("h.example"); },
        [&] { d.set_storageclusterport(443); },
        [&] { d.set_datasettype(vsd::QUILLET); },
        [&] { d.set_suspendedflag(false); },
        [&] { d.set_producerdeviceid(0x8000000000000001ULL); },
    };
    if (reverse) {
        for (auto it = std::rbegin(steps); it != std::rend(steps); ++it) {
            (*it)();
        }
    } else {
        for (auto& s : steps) {
            s();
        }
    }
    // Kept out of the reversible steps because in a list the order of additions is content. The
    // same id twice checks that duplicates are kept.
    d.add_archivestoragedeviceid(5);
    d.add_archivestoragedeviceid(5);
    return d;
}

TEST(MessageEnums, InvalidNumberOnTheWireKeepsTheOldValue)
{
    vsd::DatasetDetail d = FullDataset(false);
    d.set_displayname("x");
    // Field 12 arrives as 0 and then as 24 (hex 18), both outside the enum, followed by field 20
    // with the one-character text "y". MergeFromString does not clear first, so the earlier
    // dataset type is still there to be kept.
    ASSERT_TRUE(d.MergeFromString(Bytes("60 00 60 18 A2 01 01 79")));
    EXPECT_EQ(d.datasettype(), vsd::QUILLET);
    // The new display name shows that parsing went on past the bad numbers instead of stopping at
    // them.
    EXPECT_EQ(d.displayname(), "y");
}

// Reaches the same content by several routes (setter order, copy, reuse after a clear, parsing)
// and expects identical bytes, which any hash or byte comparison of the record depends on.
TEST(DatasetDetailBytes, SameContentGivesSameBytes)
{
    const vsd::DatasetDetail a = FullDataset(false);
    const vsd::DatasetDetail b = FullDataset(true);
    const std::string bytes = a.SerializePartialAsString();
    EXPECT_EQ(Hex(b.SerializePartialAsString()), Hex(bytes));
    EXPECT_EQ(a.SerializePartialAsString(), bytes); // and again, from the cached sizes

    vsd::DatasetDetail copy(a);
    EXPECT_EQ(copy.SerializePartialAsString(), bytes);

    vsd::DatasetDetail reused = FullDataset(false);
    // The external id is not part of the reference record; if Clear() left it behind, the bytes
    // would differ.
    reused.set_externalid("gone");
    reused.Clear();
    rudiz::ProtoMergeFrom(&reused, b);
    EXPECT_EQ(reused.SerializePartialAsString(), bytes);

    vsd::DatasetDetail parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.SerializePartialAsString(), bytes);
}

TEST(DatasetDetailBytes, OnlyKnownFieldsReachTheBytes)
{
    // Whatever a reply carries beyond the schema (a field of a later schema,
    // an enum number without a name), at the top or inside a nested record,
    // the record written again holds the known fields alone: the hash taken
    // of it cannot change for anything else.
    const std::string canonical = FullDataset(false).SerializePartialAsString();
    // The extras are, in turn, field 30 as a varint 7, field 31 as two bytes of text, and field
    // 12, the dataset type, as 99 (hex 63), which is no member.
    struct Case {
        const char* name;
        std::string extra; // bytes read ahead of the known ones
    } cases[] = {
        {"field of a later schema", Bytes("F0 01 07")},
        {"length-delimited unknown field", Bytes("FA 01 02 61 62")},
        {"enum number without a name", Bytes("60 63")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vsd::DatasetDetail d;
        // The valid fields follow the extra bytes, so this also requires the parser to skip each
        // extra by exactly its own length; otherwise the known fields would be misread.
        ASSERT_TRUE(d.ParsePartialFromString(c.extra + canonical));
        EXPECT_EQ(Hex(d.SerializePartialAsString()), Hex(canonical));

        // The same record nested in a reply (field 3, length-delimited).
        auto asDatasets = [](const std::string& record) {
            std::string out = Bytes("1A");
            // Writes the record length as a varint: seven bits per byte, lowest first, with the
            // high bit set while more follow. A length of 130 gives 82 01: 130 & 7F is 2, plus 80,
            // then 130 >> 7 is 1. The exit test comes after the write, so a length of 0 still
            // gives one byte.
            for (size_t n = record.size();; n >>= 7) {
                out += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
                if (n <= 0x7F)
                    break;
            }
            return out + record;
        };
        vsd::GetCloudInfoOutput reply;
        // Partial parsing because the reply carries nothing but the dataset, with no error record.
        ASSERT_TRUE(reply.ParsePartialFromString(asDatasets(c.extra + canonical)));
        ASSERT_EQ(reply.datasets_size(), 1);
        // The expected bytes are built from the record without the extra, so the nested length
        // must be computed afresh; writing back the length that was read would fail here.
        EXPECT_EQ(Hex(reply.SerializePartialAsString()), Hex(asDatasets(canonical)));
    }
}

} // namespace
