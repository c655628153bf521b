/*
 * Pins down what device and dataset records keep through an archive, how damaged archives decode,
 * and how the manual-login flag is consumed. The record checks send a record through the archiver
 * and back, and some edit the archive text in between to reach inputs the encoder does not
 * produce. They share a fixture because unarchiving depends on the classes being registered; the
 * flag test needs none.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine_manager_view.h"
#include "fw_json.h"
#include "vq_records.h"

namespace {

class RecordsTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture; the registration itself happens once per process.
    void SetUp() override { registerRecordClasses(); }
};

// Gives null when the archive does not decode or its root is no device, so callers assert on the
// pointer before using it.
std::shared_ptr<VQDevice> roundTrip(const std::shared_ptr<VQDevice>& device)
{
    const fw::Data data = fw::KeyedArchiver::archivedDataWithRootObject(device);
    auto root = fw::KeyedUnarchiver::unarchiveObjectWithData(data);
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, which does not compile in
    // a function that returns a pointer.
    EXPECT_TRUE(root.has_value());
    return root ? root->objectAs<VQDevice>() : nullptr;
}

// Archived flags are set to true and texts to non-empty values, so a field lost on the way would
// show as its default.
TEST_F(RecordsTest, DeviceKeepsArchivedFieldsAndDropsLiveState)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceClass("Phone");
    // 18446744073709551615 needs all 64 bits: as a signed number it would turn into -1, and a
    // double would round it.
    device->setDeviceId(UINT64_MAX);
    device->setDeviceName("Alice's phone");
    device->setHasCamera(true);
    device->setIsOrvo(true);
    device->setIsStorageNode(true);
    device->setIsUpdating(true);
    device->setOsVersion("6.1");
    device->setProtocolVersion("12");
    device->setDeviceLocale("en_US");
    device->setIsCameraRollUploadEnabled(true);
    device->setIsDeviceLinked(true);
    device->setPlaylistPath("/music/list");
    device->setIsMediaServer(true);
    device->setRfDatasetId(0); // a present 0 stays present
    device->setRfUploadPath("/up");
    device->setRfAccessEnabled(true);
    device->setIsLanUpdating(true);
    // From here on the values are live state, set to non-zero so that their loss in the round trip
    // can be seen.
    device->setConnectionState(2);
    device->setLanConnectionState(2);
    device->setStandbySince(5);
    device->setLanStandbySince(6);
    device->setPowerMode(3);

    auto back = roundTrip(device);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->deviceClass(), "Phone");
    EXPECT_EQ(back->deviceId(), UINT64_MAX);
    EXPECT_EQ(back->deviceName(), "Alice's phone");
    EXPECT_TRUE(back->hasCamera() && back->isOrvo() && back->isStorageNode() && back->isUpdating());
    EXPECT_EQ(back->osVersion(), "6.1");
    EXPECT_EQ(back->protocolVersion(), "12");
    EXPECT_EQ(back->deviceLocale(), "en_US");
    EXPECT_TRUE(back->isCameraRollUploadEnabled() && back->isDeviceLinked() && back->isMediaServer());
    EXPECT_EQ(back->playlistPath(), "/music/list");
    EXPECT_EQ(back->rfDatasetId(), std::optional<uint64_t>(0));
    EXPECT_EQ(back->rfUploadPath(), std::optional<std::string>("/up"));
    EXPECT_TRUE(back->rfAccessEnabled());
    EXPECT_TRUE(back->isLanUpdating());
    EXPECT_EQ(back->connectionState(), 0);
    EXPECT_EQ(back->lanConnectionState(), 0);
    EXPECT_EQ(back->standbySince(), 0u);
    EXPECT_EQ(back->lanStandbySince(), 0u);
    // 0, not the 3 set above: the encoder writes no power mode, and the decoder then falls back to
    // 0.
    EXPECT_EQ(back->powerMode(), 0);

    // No remote-file dataset stays none.
    auto plain = roundTrip(std::make_shared<VQDevice>());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->rfDatasetId(), std::nullopt);
    EXPECT_EQ(plain->rfUploadPath(), std::nullopt);
}

// The stored form stands for the archive: a change to any archived field
// changes both, a change to live state changes neither.
TEST_F(RecordsTest, StoredFormChangesExactlyWhenTheArchiveDoes)
{
    // One change to one field, and whether the archive is expected to notice it.
    struct Case {
        const char* name;
        std::function<void(VQDevice&)> change;
        bool archived;
    };
    // Each change has to differ from the base record built in the loop, or an archived row would
    // fail: the camera goes to false because the base has true, the dataset id to 5 or none
    // because the base has 0. A new device field needs a row here.
    const Case cases[] = {
        {"device class", [](VQDevice& d) { d.setDeviceClass("Orbe"); }, true},
        {"device id", [](VQDevice& d) { d.setDeviceId(8); }, true},
        {"device name", [](VQDevice& d) { d.setDeviceName("other"); }, true},
        {"camera", [](VQDevice& d) { d.setHasCamera(false); }, true},
        {"orvo", [](VQDevice& d) { d.setIsOrvo(true); }, true},
        {"storage node", [](VQDevice& d) { d.setIsStorageNode(true); }, true},
        {"updating", [](VQDevice& d) { d.setIsUpdating(true); }, true},
        {"os version", [](VQDevice& d) { d.setOsVersion("7"); }, true},
        {"protocol", [](VQDevice& d) { d.setProtocolVersion("2"); }, true},
        {"locale", [](VQDevice& d) { d.setDeviceLocale("fr_FR"); }, true},
        {"camera roll upload", [](VQDevice& d) { d.setIsCameraRollUploadEnabled(true); }, true},
        {"linked", [](VQDevice& d) { d.setIsDeviceLinked(false); }, true},
        {"playlist", [](VQDevice& d) { d.setPlaylistPath("/other"); }, true},
        {"media server", [](VQDevice& d) { d.setIsMediaServer(true); }, true},
        {"remote-file dataset", [](VQDevice& d) { d.setRfDatasetId(5); }, true},
        {"remote-file dataset gone", [](VQDevice& d) { d.setRfDatasetId(std::nullopt); }, true},
        {"upload path", [](VQDevice& d) { d.setRfUploadPath("/else"); }, true},
        {"upload path gone", [](VQDevice& d) { d.setRfUploadPath(std::nullopt); }, true},
        {"remote access", [](VQDevice& d) { d.setRfAccessEnabled(false); }, true},
        {"lan updating", [](VQDevice& d) { d.setIsLanUpdating(true); }, true},
        {"connection state", [](VQDevice& d) { d.setConnectionState(2); }, false},
        {"standby", [](VQDevice& d) { d.setStandbySince(9); }, false},
        {"power mode", [](VQDevice& d) { d.setPowerMode(3); }, false},
        {"lan connection", [](VQDevice& d) { d.setLanConnectionState(1); }, false},
        {"lan standby", [](VQDevice& d) { d.setLanStandbySince(4); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each row keeps the changes from adding up.
        auto device = std::make_shared<VQDevice>();
        device->setDeviceClass("Phone");
        device->setDeviceId(7);
        device->setDeviceName("phone");
        device->setHasCamera(true);
        device->setIsDeviceLinked(true);
        // With 0 as the base, the row that removes the dataset also proves that none and 0 are
        // stored differently.
        device->setRfDatasetId(0);
        device->setRfUploadPath("/up");
        device->setRfAccessEnabled(true);
        // Both snapshots have to be taken before the change.
        const VQDevice::StoredForm form = device->storedForm();
        const fw::Data archive = fw::KeyedArchiver::archivedDataWithRootObject(device);
        c.change(*device);
        // The two checks together are what lets a comparison of stored forms replace one of
        // archives: for "locale" both differ, for "standby" neither does.
        EXPECT_EQ(device->storedForm() != form, c.archived);
        EXPECT_EQ(fw::KeyedArchiver::archivedDataWithRootObject(device) != archive, c.archived);
    }
}

// Covers the one device key that the decoder reads and the encoder does not write, by putting it
// into the text by hand.
TEST_F(RecordsTest, PowerModeIsReadWhenAnArchiveCarriesIt)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(9);
    const fw::Data data = fw::KeyedArchiver::archivedDataWithRootObject(device);
    std::string text = data.bytes();
    const auto at = text.find("\"deviceId\"");
    ASSERT_NE(at, std::string::npos);
    // Goes in before an existing member and brings its own comma, so the text stays well formed:
    // "deviceId":9 becomes "powerMode":2,"deviceId":9.
    text.insert(at, "\"powerMode\":2,");
    auto root = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::Data(text));
    ASSERT_TRUE(root.has_value()) << text;
    auto back = root->template objectAs<VQDevice>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->powerMode(), 2);
    EXPECT_EQ(back->deviceId(), 9u);
    // The name starts one character after the insertion point, behind the opening quote; an
    // earlier match would mean the encoder had written the key itself.
    EXPECT_EQ(text.find("powerMode"), at + 1); // written only by our edit
}

// Guards the difference between the two blank states: 0 in a record just made, 1 after a reset.
TEST_F(RecordsTest, ResetGivesNoSyncPowerModeWhileANewRecordHasZero)
{
    VQDevice fresh;
    EXPECT_EQ(fresh.powerMode(), 0);
    VQDevice device;
    device.setDeviceName("x");
    device.setRfDatasetId(4);
    device.setConnectionState(2);
    device.reset();
    EXPECT_EQ(device.powerMode(), 1);
    EXPECT_EQ(device.deviceName(), "");
    EXPECT_EQ(device.rfDatasetId(), std::nullopt);
    EXPECT_EQ(device.connectionState(), 0);
}

TEST_F(RecordsTest, DatasetRoundTripAndMissingKeys)
{
    auto dataset = std::make_shared<VQDataset>();
    dataset->setContentType("media");
    // 9223372036854775809 is above the signed 64-bit range and would lose its last 1 in a double,
    // so only an exact unsigned path brings it back.
    dataset->setDatasetId((1ull << 63) + 1);
    dataset->setDatasetName("Media MetaData");
    dataset->setDatasetType(19);
    dataset->setClusterId(77);
    const fw::Data data = fw::KeyedArchiver::archivedDataWithRootObject(dataset);
    auto root = fw::KeyedUnarchiver::unarchiveObjectWithData(data);
    ASSERT_TRUE(root.has_value());
    auto back = root->objectAs<VQDataset>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->contentType(), "media");
    EXPECT_EQ(back->datasetId(), (1ull << 63) + 1);
    EXPECT_EQ(back->datasetName(), "Media MetaData");
    EXPECT_EQ(back->datasetType(), 19);
    EXPECT_EQ(back->clusterId(), 77u);
}

// Every cut of an archive and values of the wrong kind: no crash, and each
// value either whole or absent.
TEST_F(RecordsTest, TornOrWrongTypedArchivesDecodeAsAbsent)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(123456789);
    device->setDeviceName("name");
    device->setRfDatasetId(55);
    // Archived as a one-entry list, so the decoder also meets a torn container around the record.
    const std::vector<fw::CodingPtr> list{device};
    const fw::Data data = fw::KeyedArchiver::archivedDataWithRootObject(list);
    // Tries each length from 0 up to one byte short of the whole archive.
    for (size_t cut = 0; cut < data.length(); ++cut) {
        auto root = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::Data(data.bytes().substr(0, cut)));
        // A cut may give no root, no array or an empty one; all three are accepted, and only a
        // decoded entry is checked further.
        if (root && root->array && !root->array->empty()) {
            auto back = std::dynamic_pointer_cast<VQDevice>(root->array->front());
            ASSERT_NE(back, nullptr);
            // A cut inside the number could leave 12345, which looks like an id; only the whole
            // 123456789 or the default 0 may come out.
            EXPECT_TRUE(back->deviceId() == 0 || back->deviceId() == 123456789u) << cut;
        }
    }

    struct Case {
        const char* field;
        const char* wrong;
    };
    // The wrong values are well formed in themselves, so the text still parses and one field alone
    // is off: a text for a number, a number for a text, a negative for an unsigned id, an object
    // for a number.
    const Case cases[] = {
        {"\"deviceId\":", "\"text\""}, {"\"deviceName\":", "12"}, {"\"rfDatasetId\":", "true"},
        {"\"isOrvo\":", "\"yes\""},    {"\"deviceId\":", "-1"},   {"\"rfDatasetId\":", "{\"$data\":\"AA==\"}"},
    };
    const fw::Data one = fw::KeyedArchiver::archivedDataWithRootObject(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + c.wrong);
        std::string text = one.bytes();
        const auto at = text.find(c.field);
        ASSERT_NE(at, std::string::npos) << text;
        const auto valueStart = at + std::string(c.field).size();
        // The value ends at the next comma or closing brace, which works because none of the
        // values replaced here contains either. In the name row, "deviceName":"name" becomes
        // "deviceName":12.
        const auto valueEnd = text.find_first_of(",}", valueStart);
        text.replace(valueStart, valueEnd - valueStart, c.wrong);
        auto root = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::Data(text));
        // The archive as a whole still has to decode: a bad field costs that field alone.
        ASSERT_TRUE(root.has_value()) << text;
        auto back = root->template objectAs<VQDevice>();
        ASSERT_NE(back, nullptr);
        // As a std::string it is compared by its text below; two plain character pointers would be
        // compared by address.
        const std::string field = c.field;
        if (field == "\"deviceId\":") {
            EXPECT_EQ(back->deviceId(), 0u);
        } else if (field == "\"deviceName\":") {
            EXPECT_EQ(back->deviceName(), "");
        } else if (field == "\"rfDatasetId\":") {
            // None rather than 0, since 0 would pass for a real dataset id.
            EXPECT_EQ(back->rfDatasetId(), std::nullopt);
        } else {
            EXPECT_FALSE(back->isOrvo());
        }
    }
}

TEST(ManualLoginFlag, SwallowsOnlyTheLoginItWasSetFor)
{
    struct Case {
        std::optional<uint64_t> forUser;
        uint64_t event;
        bool taken;
    };
    // Armed for 7 and asked by 7: taken. Armed for 7 and asked by 8: refused. Armed for no user:
    // the first to ask, 8, takes it.
    const Case cases[] = {{7, 7, true}, {7, 8, false}, {std::nullopt, 8, true}};
    for (const Case& c : cases) {
        ManualLoginFlag flag;
        flag.set(true, c.forUser);
        EXPECT_EQ(flag.take(c.event), c.taken);
        // A refused take has to leave the flag set for the right user, and a successful one clears
        // it.
        EXPECT_EQ(flag.isSet(), !c.taken);
        // Counts for the rows whose first take succeeded: the flag is spent, so the same user is
        // now refused.
        EXPECT_FALSE(flag.take(c.event) && c.taken); // taken once only
    }
    // A flag that was not set refuses any user; without the check of set_, its empty user would
    // match every id.
    ManualLoginFlag unset;
    EXPECT_FALSE(unset.take(1));
}

} // namespace
