/*
 * Copies an album field by field and appends songs to a playlist; a field added to the album needs
 * a line in the copy too, or it stays unset there.
 */
#include "vq_media_records.h"

std::shared_ptr<VQMusicAlbum> VQMusicAlbum::copy() const
{
    auto album = std::make_shared<VQMusicAlbum>();
    album->id = id;
    album->collection_id = collection_id;
    album->name = name;
    album->artist = artist;
    album->trackCount = trackCount;
    album->trackSize = trackSize;
    album->thumbnail = thumbnail;
    album->thumbnailUrl = thumbnailUrl;
    album->url = url;
    // Copies the list but shares the songs, so a change inside a song shows in both albums.
    album->songs = songs;
    album->totalDuration = totalDuration;
    return album;
}

void VQMusicPlayList::addMusic(std::shared_ptr<VQMusic> music)
{
    musics.push_back(std::move(music));
}
