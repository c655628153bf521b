// The backup stream's catalogue as photos, and the upload trigger.
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace backup_objects_test {
namespace {

namespace fs = std::filesystem;

using BackupObjectsTest = command_test::CommandFixture;

// The three entries cover a complete item, one without item fields, and one whose title has no
// extension.
TEST_F(BackupObjectsTest, ItemsAreAppendedAfterTheCallersPhotos)
{
    ccd::CCDIQueryVistrelObjectsOutput answer;
    ccd::VistrelQueryObject* full = answer.add_objects();
    full->set_url("u");
    full->set_low_resolution_url("l");
    full->set_thumbnail_url("t");
    full->mutable_item()->set_comp_id("c");
    ccd::VistrelItemFields* fields = full->mutable_item()->mutable_item_fields();
    fields->set_identifier("id1");
    fields->set_title("beach.JPG");
    fields->set_album_name("Summer");
    fields->set_date_time(20240102030405u);
    fields->set_file_size(1234);
    // Larger than a signed 64-bit number can hold, so a conversion to a signed or narrower type on
    // the way would show.
    fields->set_origin_device_id(0xFFFFFFFFFFFFFFF0ull);
    answer.add_objects(); // an item without item fields
    answer.add_objects()->mutable_item()->mutable_item_fields()->set_title("noextension");
    ccdi_->script("CCDIQueryVistrelObjects", 0, answer);

    auto mine = std::make_shared<VQPhoto>();
    std::vector<std::shared_ptr<VQPhoto>> photos{mine};
    ASSERT_EQ(commander_->queryVistrelObjects(photos), 0);
    // The caller's one photo plus three items. The caller's photo stays first, and the new ones
    // follow in the engine's order.
    ASSERT_EQ(photos.size(), 4u);
    EXPECT_EQ(photos[0], mine);
    const VQPhoto& first = *photos[1];
    EXPECT_EQ(first.title, "beach.JPG");
    // The format is the text after the dot with its case kept, "JPG" and not "jpg". A title
    // without a dot, such as "noextension", gives an empty format.
    EXPECT_EQ(first.fileFormat, "JPG");
    EXPECT_EQ(first.compId, "c");
    EXPECT_EQ(first.url, "u");
    EXPECT_EQ(first.lowResolutioinUrl, "l");
    EXPECT_EQ(first.thumbnailUrl, "t");
    EXPECT_EQ(first.albumName, "Summer");
    EXPECT_EQ(first.identifier, "id1");
    EXPECT_EQ(first.dateTime, 20240102030405u);
    // The catalogue's single time fills both date fields, with its digits unchanged.
    EXPECT_EQ(first.dateTimeUpdate, 20240102030405u);
    EXPECT_EQ(first.fileSize, 1234u);
    EXPECT_EQ(first.originalDeviceId, 0xFFFFFFFFFFFFFFF0ull);
    // An entry without item fields is not skipped: it becomes a photo with empty texts and zeros,
    // so the positions still match the answer.
    const VQPhoto& empty = *photos[2];
    EXPECT_EQ(empty.title, "");
    EXPECT_EQ(empty.url, "");
    EXPECT_EQ(empty.fileSize, 0u);
    EXPECT_EQ(empty.dateTime, 0u);
    EXPECT_EQ(photos[3]->fileFormat, "");
    EXPECT_EQ(ccdi_->inputs<ccd::CCDIQueryVistrelObjectsInput>("CCDIQueryVistrelObjects")[0].filter_type(), 1);

    // The failing call carries the same three objects, and none may be appended: the size stays 4.
    ccdi_->script("CCDIQueryVistrelObjects", -14141, answer);
    EXPECT_EQ(commander_->queryVistrelObjects(photos), -14141);
    EXPECT_EQ(photos.size(), 4u);
}

TEST_F(BackupObjectsTest, TriggerHandsOverEveryFileAndAnswersTheFirstFailure)
{
    const std::string upload = commander_->getVistrelUploadPath();
    for (const char* name : {"1.jpg", "2.mov", "3.jpg"}) {
        ASSERT_TRUE(zaz::test::WriteFile(upload + "/" + name, "x"));
    }
    // The subfolder must be passed over; only the three files are sent.
    ASSERT_TRUE(fs::create_directory(upload + "/sub"));
    ccdi_->script("CCDIUpdateSyncSettings", 0);
    // The second file fails with 1, yet the third is still sent. The final 0 doesn't hide the
    // failure: the result is the first code that isn't 0.
    ccdi_->script("CCDIUpdateSyncSettings", 1);
    ccdi_->script("CCDIUpdateSyncSettings", 0);
    EXPECT_EQ(commander_->triggerVistrelUpload(), 1);
    std::vector<std::string> sent;
    for (const auto& input : ccdi_->inputs<ccd::UpdateSyncSettingsInput>("CCDIUpdateSyncSettings")) {
        sent.push_back(input.send_file_to_camera_roll());
    }
    // The files are expected in the order of their names.
    EXPECT_EQ(sent, (std::vector<std::string>{upload + "/1.jpg", upload + "/2.mov", upload + "/3.jpg"}));

    // A missing upload folder counts as nothing to do and answers 0.
    fs::remove_all(upload);
    EXPECT_EQ(commander_->triggerVistrelUpload(), 0);
}

// Whether the engine holds a sent picture: the engine's one answer; a
// failed query, or one without the answer, is never "held".
TEST_F(BackupObjectsTest, TheEngineSaysWhetherItHoldsASentPicture)
{
    // "answers" is what the engine puts into its output; "result" and "held" are what the caller
    // must get. The last case pairs a failure with a true answer, which must be ignored.
    struct Case {
        const char* name;
        int32_t code;
        std::vector<bool> answers;
        int32_t result;
        bool held;
    } cases[] = {
        {"held", 0, {true}, 0, true},
        {"not held", 0, {false}, 0, false},
        {"no answer", 0, {}, YUBCCDICommander::kErrorMissingObject, false},
        {"engine failure", -14141, {true}, -14141, false},
    };
    for (const Case& c : cases) {
        ccd::GetSyncStateOutput answer;
        for (bool a : c.answers) {
            answer.add_camera_roll_sent_files_held(a);
        }
        ccdi_->script("CCDIGetSyncState", c.code, answer);
        // Starts as the opposite of the expected value, so each case, failures included, proves
        // that the out value is written.
        bool held = !c.held;
        EXPECT_EQ(commander_->vistrelHoldsSentFile("/up/IMG_1.JPG", 4321, held), c.result) << c.name;
        EXPECT_EQ(held, c.held) << c.name;
        // Requests add up over the cases, so the latest one belongs to this case.
        const ccd::GetSyncStateInput asked = ccdi_->inputs<ccd::GetSyncStateInput>("CCDIGetSyncState").back();
        ASSERT_EQ(asked.get_camera_roll_sent_files_size(), 1) << c.name;
        EXPECT_EQ(asked.get_camera_roll_sent_files(0).path(), "/up/IMG_1.JPG") << c.name;
        EXPECT_EQ(asked.get_camera_roll_sent_files(0).size(), 4321u) << c.name;
    }
}

} // namespace
} // namespace backup_objects_test
