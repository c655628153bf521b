/*
 * Checks how media queries are sent to the engine and how the records in the answer become media
 * objects. Tests that go through the commander script an answer and look at the recorded request,
 * the returned code and the refilled list. The others call the static parser directly with a built
 * answer, a media type and a fixed time zone. Much of the checking is about the difference between
 * a value that is absent and one that is present but empty or 0, which depends on the media type
 * and on which part of the record was there.
 */
#include <functional>

#include "command_fixture.h"

namespace media_query_test {
namespace {

using command_test::loggedLine;
using Objects = std::vector<std::shared_ptr<VQMediaObject>>;
using Item = media_metadata::MCAMetadataQueryObject;

constexpr const char* kQuery = "CCDIMCAQueryMetadataObjects";
// Two hours east of UTC, so a date read in UTC or in the machine's zone
// comes out wrong.
const fw::TimeZone kZone = fw::TimeZone::fixed(2 * 3600);

class MediaQueryTest : public command_test::CommandFixture {
protected:
    std::vector<ccd::MCAQueryMetadataObjectsInput> queries() const
    {
        return ccdi_->inputs<ccd::MCAQueryMetadataObjectsInput>(kQuery);
    }
};

// Keeps the items in the order given, which the tests on positions depend on.
ccd::MCAQueryMetadataObjectsOutput answer(std::initializer_list<Item> items)
{
    ccd::MCAQueryMetadataObjectsOutput output;
    for (const Item& item : items) {
        *output.add_objects() = item;
    }
    return output;
}

// Expects a list of exactly one object of type T. A wrong count is reported and gives null without
// reading the list, and an object of another type gives null through the cast, so callers assert
// the pointer before they use it.
template <class T>
std::shared_ptr<T> only(const Objects& objects)
{
    EXPECT_EQ(objects.size(), 1u);
    return objects.size() == 1 ? std::dynamic_pointer_cast<T>(objects[0]) : nullptr;
}

// Gives the absent text its full type, so it can stand opposite a VQText in the conditional
// expressions further down.
std::optional<std::string> none()
{
    return std::nullopt;
}

TEST_F(MediaQueryTest, RefusedArgumentsReachNoEngine)
{
    // A null list has its own code, different from the one for an unknown type, and the begin line
    // is logged before the refusal.
    EXPECT_EQ(commander_->getMetadataObjects(nullptr, 5, 7, std::nullopt, std::nullopt), -14001);
    EXPECT_TRUE(loggedLine("Begin testMCAQueryMetadataObjects for type: 5"));
    for (const int32_t type : {0, 9, -1}) {
        SCOPED_TRACE(type);
        Objects objects;
        EXPECT_EQ(commander_->getMetadataObjects(&objects, type, 7, std::nullopt, std::nullopt), -14101);
    }
    EXPECT_EQ(ccdi_->count(kQuery), 0u);
}

TEST_F(MediaQueryTest, SendsServerTypeAndAlwaysASearch)
{
    Objects objects;
    // The largest 64-bit id shows that the value is sent in full width, without passing through a
    // smaller or signed number.
    EXPECT_EQ(commander_->getMetadataObjects(&objects, 6, UINT64_MAX, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(commander_->getMetadataObjects(&objects, 7, 12, "album_name = 'x'", "date_time"), 0);
    const auto sent = queries();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cloud_pc_id(), UINT64_MAX);
    // The caller's type numbers are translated for the server: 6 becomes the photo album filter
    // and 7 the video item filter.
    EXPECT_EQ(sent[0].filter_type(), media_metadata::DB_FILTER_PHOTO_ALBUM);
    // An absent search is sent as a present, empty text, whereas an absent sort is left out.
    EXPECT_TRUE(sent[0].has_search());
    EXPECT_EQ(sent[0].search(), "");
    EXPECT_FALSE(sent[0].has_sort());
    EXPECT_EQ(sent[1].cloud_pc_id(), 12u);
    EXPECT_EQ(sent[1].filter_type(), media_metadata::DB_FILTER_VIDEO_ITEM);
    EXPECT_EQ(sent[1].search(), "album_name = 'x'");
    EXPECT_EQ(sent[1].sort(), "date_time");
}

TEST_F(MediaQueryTest, ListIsRefilledWhateverTheCode)
{
    Item photo;
    photo.mutable_cdo()->set_object_id("p1");
    // The list starts with two old photos, so the failing query below has to empty it and not
    // merely leave it alone.
    Objects objects{std::make_shared<VQPhoto>(), std::make_shared<VQPhoto>()};

    ccdi_->script(kQuery, -14401, ccd::MCAQueryMetadataObjectsOutput());
    EXPECT_EQ(commander_->getMetadataObjects(&objects, 5, 1, none(), none()), -14401);
    EXPECT_TRUE(objects.empty());

    // A failed URL step still hands over the objects found.
    ccdi_->script(kQuery, -14409, answer({photo}));
    EXPECT_EQ(commander_->getMetadataObjects(&objects, 5, 1, none(), none()), -14409);
    const auto parsed = only<VQPhoto>(objects);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->id, "p1");
}

TEST_F(MediaQueryTest, EachTypeFollowsItsRules)
{
    // Both addresses must come out of the parser exactly as they went in, whether the record keeps
    // them as text or as a URL object.
    const std::string content = "http://127.0.0.1:4000/mm/00000000000000ff/c/cDE=/cDE=.jpg";
    const std::string thumb = "http://127.0.0.1:4000/mm/00000000000000ff/t/cDE=/YzE=/jpg";
    struct Case {
        const char* what;
        int32_t type;
        // Fills a single item that starts empty; `check` then gets the whole parsed list, since
        // some rows expect no object at all.
        std::function<void(Item&)> build;
        std::function<void(const Objects&)> check;
    };
    const Case cases[] = {
        {"track without catalogue object", VQMediaTypeMusicTrack,
         [&](Item& item) {
             // The item has a collection id and URLs but no catalogue object. A record is still
             // made, with empty ids, and the track's own fields stay absent.
             item.set_collection_id("c1");
             item.set_content_url(content);
             item.set_thumbnail_url(thumb);
         },
         [&](const Objects& objects) {
             const auto music = only<VQMusic>(objects);
             ASSERT_NE(music, nullptr);
             EXPECT_EQ(music->id, "");
             EXPECT_EQ(music->index, 0u);
             EXPECT_EQ(music->albumID, "");
             EXPECT_EQ(music->collection_id, "c1");
             EXPECT_FALSE(music->title);
             EXPECT_FALSE(music->artist);
             EXPECT_FALSE(music->trackNumber);
             EXPECT_FALSE(music->fileSize);
             ASSERT_TRUE(music->url);
             EXPECT_EQ(music->url->absoluteString(), content);
             ASSERT_TRUE(music->thumbnailUrl);
             EXPECT_EQ(music->thumbnailUrl->absoluteString(), thumb);
         }},
        {"track with a length and no track number", VQMediaTypeMusicTrack,
         [](Item& item) { item.mutable_cdo()->mutable_music_track()->set_length(321); },
         [](const Objects& objects) {
             // One track field is enough to make the track part present, and unset fields then
             // read as defaults: track number 0 and an empty title, where the row before had them
             // absent. The date is different and stays absent.
             const auto music = only<VQMusic>(objects);
             ASSERT_NE(music, nullptr);
             EXPECT_EQ(music->length, 321u);
             EXPECT_EQ(music->trackNumber, 0);
             EXPECT_EQ(music->title, "");
             EXPECT_EQ(music->collection_id, "");
             EXPECT_FALSE(music->dateTime);
             EXPECT_EQ(music->year, "");
         }},
        {"track number -1", VQMediaTypeMusicTrack,
         [](Item& item) {
             auto* track = item.mutable_cdo()->mutable_music_track();
             // The track number is signed, so -1 must come back as -1 and not as a large unsigned
             // number.
             track->set_track_number(-1);
             track->set_date_time(20140521093012);
         },
         [](const Objects& objects) {
             const auto music = only<VQMusic>(objects);
             ASSERT_NE(music, nullptr);
             EXPECT_EQ(music->trackNumber, -1);
             EXPECT_EQ(music->dateTime, 20140521093012u);
         }},
        {"album fields without track count", VQMediaTypeMusicAlbum,
         [](Item& item) { item.mutable_cdo()->mutable_music_album()->set_album_name("Blue"); },
         [](const Objects& objects) { EXPECT_TRUE(objects.empty()); }},
        {"album item without album fields", VQMediaTypeMusicAlbum,
         [](Item& item) { item.mutable_cdo()->set_object_id("a1"); },
         [](const Objects& objects) {
             // An item without any album fields still gives an album with zero counts. The row
             // before has album fields but no track count, and that item is dropped from the list.
             const auto album = only<VQMusicAlbum>(objects);
             ASSERT_NE(album, nullptr);
             EXPECT_EQ(album->id, "a1");
             EXPECT_EQ(album->trackCount, 0u);
             EXPECT_EQ(album->trackSize, 0u);
             EXPECT_EQ(album->name, "");
         }},
        {"artist counts", VQMediaTypeMusicArtist,
         [](Item& item) {
             // Artist and genre parts sit directly on the item, with no catalogue object, so the
             // record's id is empty. The counts differ from one another, which would show a
             // mix-up.
             auto* artist = item.mutable_music_artist();
             artist->set_artist("Ann");
             artist->set_album_count(2);
             artist->set_track_count(30);
             artist->set_total_size(5000);
         },
         [](const Objects& objects) {
             const auto artist = only<VQMusicArtist>(objects);
             ASSERT_NE(artist, nullptr);
             EXPECT_EQ(artist->id, "");
             EXPECT_EQ(artist->artist, "Ann");
             EXPECT_EQ(artist->albumCount, 2u);
             EXPECT_EQ(artist->trackCount, 30u);
             EXPECT_EQ(artist->itemTotalSize, 5000u);
         }},
        {"genre counts, tracks first", VQMediaTypeMusicGenre,
         [](Item& item) {
             auto* genre = item.mutable_music_genre();
             genre->set_genre("Jazz");
             // Tracks are set before albums here, the reverse of the artist row; 30 and 2 must
             // still end up in the right fields.
             genre->set_track_count(30);
             genre->set_album_count(2);
             genre->set_total_size(5000);
         },
         [](const Objects& objects) {
             const auto genre = only<VQMusicGenre>(objects);
             ASSERT_NE(genre, nullptr);
             EXPECT_EQ(genre->genre, "Jazz");
             EXPECT_EQ(genre->trackCount, 30u);
             EXPECT_EQ(genre->albumCount, 2u);
             EXPECT_EQ(genre->itemTotalSize, 5000u);
         }},
        {"photo without image fields", VQMediaTypePhotoItem,
         [](Item& item) { item.mutable_cdo()->set_object_id("p1"); },
         [](const Objects& objects) {
             const auto photo = only<VQPhoto>(objects);
             ASSERT_NE(photo, nullptr);
             // Without image fields the texts are empty and the sizes and counts are 0, but
             // component id, orientation and URL stay absent.
             EXPECT_EQ(photo->title, "");
             EXPECT_EQ(photo->albumName, "");
             EXPECT_EQ(photo->dimension, "");
             EXPECT_EQ(photo->fileFormat, "");
             EXPECT_EQ(photo->fileSize, 0u);
             EXPECT_EQ(photo->albumTotalCount, 0u);
             EXPECT_EQ(photo->albumTotalSize, 0u);
             EXPECT_FALSE(photo->compId);
             EXPECT_FALSE(photo->orientation);
             EXPECT_FALSE(photo->url);
         }},
        {"photo with its album id", VQMediaTypePhotoItem,
         [](Item& item) {
             auto* image = item.mutable_cdo()->mutable_image_item();
             image->set_album_id("al7");
             // For photos and tracks the date stays the plain number with its fourteen digits;
             // videos turn the same kind of number into a point in time.
             image->set_date_time(20140521093012);
             image->set_special_format_flag(4);
             image->set_comp_id("99");
         },
         [](const Objects& objects) {
             const auto photo = only<VQPhoto>(objects);
             ASSERT_NE(photo, nullptr);
             EXPECT_EQ(photo->albumID, "al7");
             EXPECT_EQ(photo->dateTime, 20140521093012u);
             // The image part is present here, so the update date and orientation that were not
             // set read as 0.
             EXPECT_EQ(photo->dateTimeUpdate, 0u);
             EXPECT_EQ(photo->specialFormatFlag, 4);
             EXPECT_EQ(photo->compId, "99");
             EXPECT_EQ(photo->orientation, 0u);
             EXPECT_FALSE(photo->albumTotalCount); // only set without image fields
         }},
        {"photo image fields without album id", VQMediaTypePhotoItem,
         [](Item& item) { item.mutable_cdo()->mutable_image_item()->set_title("a.jpg"); },
         [](const Objects& objects) {
             const auto photo = only<VQPhoto>(objects);
             ASSERT_NE(photo, nullptr);
             EXPECT_EQ(photo->albumID, "");
             EXPECT_EQ(photo->title, "a.jpg");
             EXPECT_FALSE(photo->id); // the catalogue object came without its id
         }},
        {"photo URLs stay text", VQMediaTypePhotoItem,
         [&](Item& item) {
             item.set_content_url(content);
             // A photo keeps its addresses as text without parsing them, so even this one is
             // handed on unchanged.
             item.set_thumbnail_url("not a URL");
         },
         [&](const Objects& objects) {
             const auto photo = only<VQPhoto>(objects);
             ASSERT_NE(photo, nullptr);
             EXPECT_EQ(photo->url, content);
             EXPECT_EQ(photo->thumbnailUrl, "not a URL");
         }},
        {"photo album without album fields", VQMediaTypePhotoAlbum,
         [&](Item& item) {
             item.mutable_cdo()->set_object_id("al1");
             item.set_thumbnail_url(thumb);
         },
         [&](const Objects& objects) {
             const auto album = only<VQPhotoAlbum>(objects);
             ASSERT_NE(album, nullptr);
             EXPECT_EQ(album->id, "al1");
             // Without album fields the name and count are absent; the next row has the album
             // part, and there the unset name is empty and the unset size 0.
             EXPECT_FALSE(album->name);
             EXPECT_FALSE(album->totalCount);
             EXPECT_EQ(album->thumbnailUrl, thumb);
         }},
        {"photo album with album fields", VQMediaTypePhotoAlbum,
         [](Item& item) { item.mutable_cdo()->mutable_image_album()->set_photo_count(3); },
         [](const Objects& objects) {
             const auto album = only<VQPhotoAlbum>(objects);
             ASSERT_NE(album, nullptr);
             EXPECT_EQ(album->name, "");
             EXPECT_EQ(album->totalCount, 3u);
             EXPECT_EQ(album->totalSize, 0u);
         }},
        {"video without video fields, bad URL", VQMediaTypeVideoItem,
         [](Item& item) {
             item.mutable_cdo()->set_object_id("v1");
             // The opening bracket is not closed, so this does not parse as a URL. The video is
             // kept and just its url stays absent.
             item.set_content_url("http://[bad");
         },
         [](const Objects& objects) {
             const auto video = only<VQVideo>(objects);
             ASSERT_NE(video, nullptr);
             EXPECT_EQ(video->title, "");
             EXPECT_EQ(video->durationSec, 0u);
             EXPECT_EQ(video->fileSize, 0u);
             EXPECT_FALSE(video->dateTime);
             EXPECT_FALSE(video->url);
         }},
        {"video album without fields", VQMediaTypeVideoAlbum,
         [](Item& item) { item.set_collection_id("va"); },
         [](const Objects& objects) {
             const auto album = only<VQVideoAlbum>(objects);
             ASSERT_NE(album, nullptr);
             // The item has neither a catalogue object nor album fields. The album is still made,
             // with an empty id and its collection id.
             EXPECT_EQ(album->id, "");
             EXPECT_EQ(album->collection_id, "va");
             EXPECT_FALSE(album->name);
             EXPECT_FALSE(album->totalCount);
         }},
        {"video album fields", VQMediaTypeVideoAlbum,
         [](Item& item) {
             item.mutable_cdo()->set_object_id("va1");
             // The fields of a video album sit on the item itself, while those of a photo album
             // are inside the catalogue object. The id comes from the catalogue object in both.
             auto* fields = item.mutable_video_album();
             fields->set_album_name("Trips");
             fields->set_video_count(4);
             // 2 to the power of 40 does not fit into 32 bits, so a narrower size on the way would
             // lose it.
             fields->set_total_size(1ull << 40);
         },
         [](const Objects& objects) {
             const auto album = only<VQVideoAlbum>(objects);
             ASSERT_NE(album, nullptr);
             EXPECT_EQ(album->id, "va1");
             EXPECT_EQ(album->name, "Trips");
             EXPECT_EQ(album->totalCount, 4u);
             EXPECT_EQ(album->totalSize, 1ull << 40);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh item for each row keeps fields of one row out of the next.
        Item item;
        c.build(item);
        c.check(YUBCCDICommander::parseMediaObjects(answer({item}), c.type, kZone));
    }
}

TEST_F(MediaQueryTest, VideoDatesAreCalendarTimesInTheZone)
{
    struct Case {
        uint64_t digits;
        std::optional<double> expected;
    };
    // The digits read as year, month, day, hour, minute and second: 2014-05-21 09:30:12, two hours
    // east of UTC, is 07:30:12 UTC or 1400657412 seconds. A 0 gives no date, nor does month 13
    // with day 32 and hour 25, nor a number with more than fourteen digits.
    const Case cases[] = {
        {20140521093012, 1400657412.0}, // 07:30:12 UTC
        {0, std::nullopt},
        {20141332250000, std::nullopt},
        {99999999999999999, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        Item item;
        auto* video = item.mutable_cdo()->mutable_video_item();
        video->set_date_time(c.digits);
        // Both dates get the same digits, so the loop below can hold them to one expectation.
        video->set_date_time_updated(c.digits);
        const auto parsed = only<VQVideo>(YUBCCDICommander::parseMediaObjects(answer({item}), 7, kZone));
        ASSERT_NE(parsed, nullptr);
        for (const std::optional<fw::Date>& date : {parsed->dateTime, parsed->dateTimeUpdate}) {
            // Presence is compared first, so the expected value is read only where there is one.
            ASSERT_EQ(date.has_value(), c.expected.has_value());
            if (date) {
                EXPECT_EQ(date->timeIntervalSince1970(), *c.expected);
            }
        }
    }
}

TEST_F(MediaQueryTest, TypeLineIsWrittenForKnownTypesOnly)
{
    // An empty answer of a known type still writes its type line, with a count of 0.
    EXPECT_TRUE(YUBCCDICommander::parseMediaObjects(answer({}), 6, kZone).empty());
    EXPECT_TRUE(loggedLine("VQMediaTypePhotoAlbum: count: 0"));
    Item item;
    item.mutable_cdo()->set_object_id("x");
    for (const int32_t type : {0, 9}) {
        EXPECT_TRUE(YUBCCDICommander::parseMediaObjects(answer({item}), type, kZone).empty());
    }
    const std::string log = command_test::clientLogText();
    const size_t line = log.find("]:VQMediaType");
    EXPECT_NE(line, std::string::npos);
    // The search goes on behind the first match. Finding nothing there shows that the two unknown
    // types wrote no type line of their own.
    EXPECT_EQ(log.find("]:VQMediaType", line + 1), std::string::npos);
}

TEST_F(MediaQueryTest, TextThatIsNotUtf8CountsAsMissing)
{
    Item item;
    // These two bytes are not valid UTF-8 in any position, so the id is treated as if it had not
    // been set.
    item.mutable_cdo()->set_object_id("\xff\xfe");
    item.mutable_cdo()->mutable_image_item()->set_title("caf\xe9.jpg"); // Latin-1, not UTF-8
    const auto photo = only<VQPhoto>(YUBCCDICommander::parseMediaObjects(answer({item}), 5, kZone));
    ASSERT_NE(photo, nullptr);
    // Both texts are unreadable but end differently: the title falls back to empty text because
    // the image part is present, while the id is absent.
    EXPECT_EQ(photo->title, "");
    EXPECT_FALSE(photo->id);
}

// A list's photos each carry their own item's texts, also those long enough
// to live on the heap, and a text one item lacks stays missing on its record
// alone.
TEST_F(MediaQueryTest, EachPhotoOfAListKeepsItsOwnTexts)
{
    // Builds an item whose texts all carry its number, so a text that strayed to another record is
    // recognised. With `whole` false the thumbnail, album name and component id are left out.
    auto photoItem = [](int i, bool whole) {
        Item item;
        const std::string n = std::to_string(i);
        item.set_collection_id("collection-number-" + n);
        item.set_content_url("http://127.0.0.1:4000/mm/00000000000000ff/c/photo-" + n + ".jpg");
        item.mutable_cdo()->set_object_id("object-identifier-" + n);
        auto* image = item.mutable_cdo()->mutable_image_item();
        image->set_title("a title long enough for the heap " + n);
        image->set_album_id("album-identifier-" + n);
        if (whole) {
            item.set_thumbnail_url("http://127.0.0.1:4000/mm/00000000000000ff/t/photo-" + n + "/jpg");
            image->set_album_name("an album name for the heap " + n);
            image->set_comp_id("component-" + n);
        }
        return item;
    };
    Objects objects;
    // The incomplete item stands between two whole ones. A text carried over from item 0 would
    // show on item 1, and a gap carried on from item 1 would show on item 2.
    ccdi_->script(kQuery, 0, answer({photoItem(0, true), photoItem(1, false), photoItem(2, true)}));
    ASSERT_EQ(commander_->getMetadataObjects(&objects, VQMediaTypePhotoItem, 1, none(), none()), 0);
    ASSERT_EQ(objects.size(), 3u);
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        const auto photo = std::dynamic_pointer_cast<VQPhoto>(objects[i]);
        ASSERT_NE(photo, nullptr);
        const std::string n = std::to_string(i);
        const bool whole = i != 1;
        EXPECT_EQ(photo->collection_id, "collection-number-" + n);
        EXPECT_EQ(photo->url, "http://127.0.0.1:4000/mm/00000000000000ff/c/photo-" + n + ".jpg");
        EXPECT_EQ(photo->id, "object-identifier-" + n);
        EXPECT_EQ(photo->title, "a title long enough for the heap " + n);
        EXPECT_EQ(photo->albumID, "album-identifier-" + n);
        EXPECT_EQ(photo->thumbnailUrl,
                  whole ? VQText("http://127.0.0.1:4000/mm/00000000000000ff/t/photo-" + n + "/jpg") : none());
        // A missing album name reads as empty text because the image part is there, whereas a
        // missing thumbnail or component id stays absent.
        EXPECT_EQ(photo->albumName, whole ? "an album name for the heap " + n : "");
        EXPECT_EQ(photo->compId, whole ? VQText("component-" + n) : none());
    }
}

TEST_F(MediaQueryTest, IndexIsThePositionInTheAnswer)
{
    Item a, b, c;
    a.mutable_cdo()->set_object_id("a");
    b.mutable_cdo()->set_object_id("b");
    c.mutable_cdo()->set_object_id("c");
    Objects objects;
    // The ids follow the order of the answer, so position and id checked together show that
    // neither the order nor the numbering changed.
    ccdi_->script(kQuery, 0, answer({a, b, c}));
    ASSERT_EQ(commander_->getMetadataObjects(&objects, 7, 1, none(), none()), 0);
    ASSERT_EQ(objects.size(), 3u);
    const char* ids[] = {"a", "b", "c"};
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto video = std::dynamic_pointer_cast<VQVideo>(objects[i]);
        ASSERT_NE(video, nullptr);
        // Counted from 0: the item "c" comes third and has index 2.
        EXPECT_EQ(video->index, i);
        EXPECT_EQ(video->id, ids[i]);
    }
}

} // namespace
} // namespace media_query_test
