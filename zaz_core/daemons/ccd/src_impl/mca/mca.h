// The media metadata agent: mirrors the collection files of the signed-in
// user's media servers into the user's media catalogue and answers the
// catalogue's queries. One process-wide agent, opened lazily on first use.
//
// Every call but MCASetUser stops the process when the calling thread holds
// the cache lock: the agent's mutex is always taken after the cache lock is
// released, never the other way round. Results are 0 or a negative code.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/repeated_field.h>

#include "media_metadata_types.pb.h"

class McaRowSink;

// The user whose catalogue the next use opens (called at each start of the
// user's modules). Opens nothing.
int MCASetUser(uint64_t userId);
// Opens or creates the user's catalogue and brings it up to date: populated
// when new, upgraded when older. -14402 when already open. The agent calls
// it itself on first use.
int MCAInit(uint64_t userId);
// Mirrors every collection file of one catalogue type (1 music, 2 photo,
// 3 video) into the catalogue. -14401 when the catalogue was closed meanwhile.
int MCAUpdateMetadataDB(int catalogType);
// Brings the photo part of an older catalogue up to the current version.
int MCAUpgradePhotoDBforVersion10to12(bool& needPhotoUpdate, bool& needAlbumUpdate);
// One catalogue query (1 music tracks, 2 music albums, 3 artists, 4 genres,
// 5 photos, 6 photo albums, 7 videos, 8 video albums), appended to out;
// -14468 for another query type (out untouched). A sink is told of the
// objects as the catalogue reads them (see McaRowSink), on this thread.
int MCAQueryMetadataObjects(uint64_t cloudPcId, int queryType, const std::string& search, const std::string& sort,
                            google::protobuf::RepeatedPtrField<media_metadata::MCAMetadataQueryObject>* out,
                            McaRowSink* sink = nullptr);
// Closes the catalogue at sign-out; the stored user id stays.
int MCALogout(void);
