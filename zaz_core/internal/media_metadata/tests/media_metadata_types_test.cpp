// Wire form and schema rules of the media metadata messages.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "media_metadata_types.pb.h"

namespace {

namespace mm = media_metadata;

// Takes int because byte values above 0x7F would not fit a signed char in a braced list. Appending
// one byte at a time also keeps zero bytes, which a C string would end at.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// A negative int32 is sign-extended to 64 bits before it is written as a varint of 7 bits per
// byte: nine bytes of 0xFF carry 63 bits and the last 0x01 carries the remaining one. It must stay
// above kGolden, whose initialiser reads it.
const std::string kMinusOne = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});

struct GoldenCase {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to, so each message is
    // built when its test runs.
    std::unique_ptr<google::protobuf::MessageLite> (*build)();
    std::string bytes;
};

// The expected bytes start each field with a tag of field number * 8 + wire type, where 0 is a
// varint and 2 is length-delimited. So 0x28 is field 5 as a varint and 0x0A is field 1 with a
// length.
const GoldenCase kGolden[] = {
    {"NegativeTrackNumberIsTenBytes",
     [] {
         auto t = std::make_unique<mm::MusicTrackFields>();
         t->set_track_number(-1);
         return std::unique_ptr<google::protobuf::MessageLite>(std::move(t));
     },
     Bytes({0x28}) + kMinusOne},
    {"GenreTrackCountIsField2",
     [] {
         auto g = std::make_unique<mm::MusicGenreFields>();
         g->set_genre("g");
         g->set_track_count(3);
         g->set_album_count(2);
         // An explicitly set zero is still written, as the closing 0x20 0x00.
         g->set_total_size(0);
         return std::unique_ptr<google::protobuf::MessageLite>(std::move(g));
     },
     Bytes({0x0A, 0x01, 'g', 0x10, 0x03, 0x18, 0x02, 0x20, 0x00})},
    {"ArtistTrackCountIsField3",
     [] {
         // Same values as the genre case, but here field 2 holds the albums and field 3 the
         // tracks. Swapping the two numbers in either message would change the bytes.
         auto a = std::make_unique<mm::MusicArtistFields>();
         a->set_artist("g");
         a->set_track_count(3);
         a->set_album_count(2);
         a->set_total_size(0);
         return std::unique_ptr<google::protobuf::MessageLite>(std::move(a));
     },
     Bytes({0x0A, 0x01, 'g', 0x10, 0x02, 0x18, 0x03, 0x20, 0x00})},
    {"CollectionTimestampsUnpacked",
     [] {
         auto l = std::make_unique<mm::ListCollectionsOutput>();
         l->add_collection_id("a");
         l->add_collection_id("b");
         l->add_timestamp(1);
         // 300 is 2 * 128 + 44, so it is written as 0xAC (44 with the continuation bit) and 0x02.
         // Each timestamp has a 0x10 tag of its own.
         l->add_timestamp(300);
         return std::unique_ptr<google::protobuf::MessageLite>(std::move(l));
     },
     Bytes({0x0A, 0x01, 'a', 0x0A, 0x01, 'b', 0x10, 0x01, 0x10, 0xAC, 0x02})},
    {"ObjectWithImageAlbumAtField9",
     [] {
         auto o = std::make_unique<mm::ContentDirectoryObject>();
         o->set_object_id("o");
         o->set_media_source(mm::MEDIA_SOURCE_2);
         // 0x4A is field 9 with a length. Its 0x0B counts 11 bytes: three for the name, one for
         // the timestamp's tag and seven for its value.
         o->mutable_image_album()->set_album_name("n");
         o->mutable_image_album()->set_timestamp(20240102030405ULL);
         return std::unique_ptr<google::protobuf::MessageLite>(std::move(o));
     },
     Bytes({0x0A, 0x01, 'o', 0x18, 0x02, 0x4A, 0x0B, 0x12, 0x01, 'n', 0x30, 0xC5, 0xF8, 0xDD, 0xA0, 0x88, 0xCD, 0x04})},
    {"QueryObjectUrlsAfterUnusedNumber6",
     [] {
         auto q = std::make_unique<mm::MCAMetadataQueryObject>();
         // Set in reverse on purpose of the check: output follows field numbers, giving 2, 7 and 8
         // as 0x12, 0x3A and 0x42.
         q->set_thumbnail_url("t");
         q->set_content_url("c");
         q->set_collection_id("k");
         return std::unique_ptr<google::protobuf::MessageLite>(std::move(q));
     },
     Bytes({0x12, 0x01, 'k', 0x3A, 0x01, 'c', 0x42, 0x01, 't'})},
};

class MediaMetadataGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(MediaMetadataGolden, ExactBytesAndBack)
{
    auto built = GetParam().build();
    // The partial calls are needed because some cases, such as the track with only a number, leave
    // required fields unset.
    EXPECT_EQ(built->SerializePartialAsString(), GetParam().bytes);
    // Makes an empty message of the same concrete type, which the base pointer alone does not
    // reveal.
    std::unique_ptr<google::protobuf::MessageLite> back(built->New());
    ASSERT_TRUE(back->ParsePartialFromString(GetParam().bytes));
    EXPECT_EQ(back->SerializePartialAsString(), GetParam().bytes);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Schema, MediaMetadataGolden, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST(MediaMetadataRead, PackedAndUnpackedTimestampsGiveTheSameList)
{
    mm::ListCollectionsOutput packed;
    // Tag 0x12 is field 2 with a length: three bytes hold both values, 1 and 300. The other form
    // repeats the varint tag 0x10, and both are written back alike.
    ASSERT_TRUE(packed.ParseFromString(Bytes({0x12, 0x03, 0x01, 0xAC, 0x02})));
    mm::ListCollectionsOutput unpacked;
    ASSERT_TRUE(unpacked.ParseFromString(Bytes({0x10, 0x01, 0x10, 0xAC, 0x02})));
    ASSERT_EQ(packed.timestamp_size(), 2);
    EXPECT_EQ(packed.timestamp(1), 300u);
    EXPECT_EQ(packed.SerializeAsString(), unpacked.SerializeAsString());
}

TEST(MediaMetadataRead, MediaSourceOutsideTheEnumLeavesObjectIncomplete)
{
    // The numbers just outside 1 to 3. Parsing succeeds, but the field counts as missing and its
    // getter returns the default; as the object id is present, that alone makes the object
    // incomplete.
    for (int source : {0, 4}) {
        mm::ContentDirectoryObject o;
        ASSERT_TRUE(o.ParsePartialFromString(Bytes({0x0A, 0x01, 'o', 0x18, source})));
        EXPECT_FALSE(o.has_media_source()) << source;
        EXPECT_EQ(o.media_source(), mm::MEDIA_SOURCE_1);
        EXPECT_FALSE(o.IsInitialized());
    }
}

TEST(MediaMetadataSchema, GeneratedSettersLeaveTheFieldOnNumbersOutsideTheEnum)
{
    // Code that skips the validity check: in every build type no stop, and
    // the field keeps what it had, as the reader above does with such a number.
    mm::ContentDirectoryObject o;
    o.set_object_id("o");
    o.set_media_source(static_cast<mm::MediaSource_t>(4));
    EXPECT_FALSE(o.has_media_source());
    o.set_media_source(mm::MEDIA_SOURCE_2);
    // A refused number does not clear the field: the 2 set just before is still written.
    o.set_media_source(static_cast<mm::MediaSource_t>(0));
    EXPECT_EQ(o.SerializePartialAsString(), Bytes({0x0A, 0x01, 'o', 0x18, 0x02}));

    mm::GetObjectMetadataInput in;
    in.set_catalog_type(static_cast<mm::CatalogType_t>(-1));
    EXPECT_FALSE(in.has_catalog_type());
    EXPECT_EQ(in.catalog_type(), mm::CATALOG_TYPE_MUSIC);
}

TEST(MediaMetadataRead, UnusedNumberIsSkipped)
{
    mm::ImageAlbumFields a;
    // Field 1 has no meaning in this message, so its "x" is passed over and only field 2 is read.
    ASSERT_TRUE(a.ParseFromString(Bytes({0x0A, 0x01, 'x', 0x12, 0x01, 'n'})));
    EXPECT_EQ(a.album_name(), "n");
    EXPECT_TRUE(a.IsInitialized());
}

TEST(MediaMetadataRead, TruncatedInputFails)
{
    mm::ContentDirectoryObject o;
    // The length says five bytes but one follows. The partial parse rules out missing required
    // fields as the reason for the failure.
    EXPECT_FALSE(o.ParsePartialFromString(Bytes({0x0A, 0x05, 'o'})));
}

TEST(MediaMetadataSchema, RequiredFieldsAndDefaults)
{
    mm::ContentDirectoryObject o;
    EXPECT_EQ(o.media_source(), mm::MEDIA_SOURCE_1);
    o.set_object_id("o");
    EXPECT_FALSE(o.IsInitialized());
    o.set_media_source(mm::MEDIA_SOURCE_3);
    EXPECT_TRUE(o.IsInitialized()); // no kind sub-message needed
    // Creating the sub-message brings in its own required fields; with only a title set, the
    // enclosing object becomes incomplete too.
    o.mutable_image_item()->set_title("t");
    EXPECT_FALSE(o.IsInitialized());

    mm::MCAMetadataQueryObject q;
    EXPECT_TRUE(q.IsInitialized());
    // Reading an unset sub-message returns the shared default instance and does not create one,
    // hence the comparison of addresses.
    EXPECT_EQ(&q.cdo(), &mm::ContentDirectoryObject::default_instance());
    q.mutable_music_artist()->set_artist("a");
    EXPECT_FALSE(q.IsInitialized());

    EXPECT_EQ(mm::GetMetadataSyncStateOutput().sync_state(), mm::METADATA_SYNC_STATE_1);
    EXPECT_EQ(mm::GetObjectMetadataInput().catalog_type(), mm::CATALOG_TYPE_MUSIC);
    EXPECT_EQ(mm::GetObjectMetadataOutput().media_type(), mm::MEDIA_TYPE_1);
    EXPECT_EQ(o.GetTypeName(), "media_metadata.ContentDirectoryObject");
}

TEST(MediaMetadataSchema, ValidityTestsCoverExactlyTheRanges)
{
    struct Range {
        bool (*isValid)(int);
        int max;
    };
    const Range ranges[] = {{&mm::MediaSource_t_IsValid, 3},
                            {&mm::CatalogType_t_IsValid, 3},
                            {&mm::DBFilterType_t_IsValid, 8},
                            {&mm::MediaType_t_IsValid, 6},
                            {&mm::MetadataSyncStateType_t_IsValid, 4}};
    for (const Range& r : ranges) {
        // Runs one step past both ends: for a maximum of 3 it tries -1 to 4, and only 1, 2 and 3
        // may pass.
        for (int v = -1; v <= r.max + 1; ++v) {
            EXPECT_EQ(r.isValid(v), v >= 1 && v <= r.max) << v;
        }
    }
}

} // namespace
