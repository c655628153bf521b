// The photo orders of the catalogue's reads, shared by the catalogue and the
// photo facade that asks it: a caller names an order, never statement text.
#pragma once

#include <cstdint>

enum class PhotoOrder {
    // Album photos newest first, and the album cover:
    // "DATE_TIME DESC, TITLE COLLATE NOCASE DESC, OBJECT_ID DESC".
    AlbumNewest,
    // Album photos oldest first, and sort value 1:
    // "DATE_TIME, TITLE COLLATE NOCASE, OBJECT_ID".
    Oldest,
    // All photos and the library cover newest first, and sort value 0:
    // "DATE_TIME DESC, TITLE COLLATE NOCASE, OBJECT_ID".
    AllNewest,
    // Downloaded and downloading photos:
    // "DATE_TIME, TITLE COLLATE NOCASE DESC, OBJECT_ID DESC".
    Downloads,
    // Sort value 2: "TITLE COLLATE NOCASE, DATE_TIME DESC, OBJECT_ID".
    TitleAscending,
    // Sort value 3: "TITLE COLLATE NOCASE DESC, DATE_TIME DESC, OBJECT_ID".
    TitleDescending,
};

// The screens' sort values: 1 oldest first, 2 title A to Z, 3 title Z to A,
// 0 and every other value newest first.
inline PhotoOrder photoOrderForSortValue(int32_t sortValue)
{
    switch (sortValue) {
    case 1:
        return PhotoOrder::Oldest;
    case 2:
        return PhotoOrder::TitleAscending;
    case 3:
        return PhotoOrder::TitleDescending;
    default:
        return PhotoOrder::AllNewest;
    }
}
