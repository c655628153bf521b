/*
 * Checks that an album's copy carries its fields over, keeps unset apart from empty, and owns its
 * song list while sharing the songs, and that a playlist keeps the order of adding. The tests work
 * on plain records, with no fixture or shared state.
 */
#include <gtest/gtest.h>

#include "vq_media_records.h"

namespace media_records_test {
namespace {

TEST(MediaRecordsTest, CopyOfAnUnsetAlbumStaysUnset)
{
    // Left untouched so that its optional fields are empty; a copy that filled in "" or 0 would
    // fail below.
    const VQMusicAlbum album;
    const std::shared_ptr<VQMusicAlbum> copy = album.copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->id);
    EXPECT_FALSE(copy->collection_id);
    EXPECT_FALSE(copy->name);
    EXPECT_FALSE(copy->artist);
    EXPECT_FALSE(copy->trackCount);
    EXPECT_FALSE(copy->trackSize);
    EXPECT_FALSE(copy->thumbnail);
    EXPECT_FALSE(copy->thumbnailUrl);
    EXPECT_FALSE(copy->url);
    EXPECT_FALSE(copy->songs);
    EXPECT_EQ(copy->totalDuration, 0);
}

TEST(MediaRecordsTest, CopyHasItsOwnSongListOfTheSameSongs)
{
    VQMusicAlbum album;
    album.id = "a1";
    album.collection_id = "c1";
    album.name = "Blue";
    // An empty artist is a present value and must not come back as unset.
    album.artist = "";
    album.trackCount = 12;
    // The largest 64-bit value would show a copy that passes through a narrower type.
    album.trackSize = UINT64_MAX;
    album.thumbnail = "cover.jpg";
    album.thumbnailUrl = fw::URL::fromString("http://127.0.0.1:8080/mm/t/1");
    album.url = fw::URL::fromString("http://127.0.0.1:8080/mm/c/1");
    album.totalDuration = -7;
    auto song = std::make_shared<VQMusic>();
    album.songs.emplace({song});

    const std::shared_ptr<VQMusicAlbum> copy = album.copy();
    EXPECT_EQ(copy->id, album.id);
    EXPECT_EQ(copy->collection_id, album.collection_id);
    EXPECT_EQ(copy->name, album.name);
    EXPECT_EQ(copy->artist, std::optional<std::string>(""));
    EXPECT_EQ(copy->trackCount, album.trackCount);
    EXPECT_EQ(copy->trackSize, album.trackSize);
    EXPECT_EQ(copy->thumbnail, album.thumbnail);
    EXPECT_EQ(copy->thumbnailUrl, album.thumbnailUrl);
    EXPECT_EQ(copy->url, album.url);
    EXPECT_EQ(copy->totalDuration, -7);
    ASSERT_TRUE(copy->songs);
    ASSERT_EQ(copy->songs->size(), 1u);
    EXPECT_EQ(copy->songs->front(), song); // the same record, not a copy of it

    // Growing the copy's list and blanking its first entry must leave the original with its one
    // song; a shared list would now have two entries and a null in front.
    copy->songs->push_back(std::make_shared<VQMusic>());
    copy->songs->front() = nullptr;
    ASSERT_EQ(album.songs->size(), 1u);
    EXPECT_EQ(album.songs->front(), song);
}

TEST(MediaRecordsTest, PlaylistStartsEmptyAndKeepsSongsInOrder)
{
    VQMusicPlayList playlist;
    EXPECT_TRUE(playlist.musics.empty());
    auto first = std::make_shared<VQMusic>();
    auto second = std::make_shared<VQMusic>();
    playlist.addMusic(first);
    playlist.addMusic(second);
    ASSERT_EQ(playlist.musics.size(), 2u);
    EXPECT_EQ(playlist.musics[0], first);
    EXPECT_EQ(playlist.musics[1], second);
    // Adding songs leaves id and count unset; the number of songs is musics.size(), 2 here.
    EXPECT_FALSE(playlist.id);
    EXPECT_FALSE(playlist.count);
}

} // namespace
} // namespace media_records_test
