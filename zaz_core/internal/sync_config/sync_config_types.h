// The sync engine's records that its callers fill: sync types and the sync
// policy every sync configuration is created with.
#pragma once

#include <cstdint>

// Sync types of a configuration.
enum SyncType {
    SYNC_TYPE_TWO_WAY = 0,
    SYNC_TYPE_ONE_WAY_UPLOAD = 1,
    SYNC_TYPE_ONE_WAY_DOWNLOAD = 2,
    SYNC_TYPE_ONE_WAY_UPLOAD_PURE_VIRTUAL_SYNC = 3,
    SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC = 4,
    SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC = 5,
    SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE = 6,
};

// How a two-way conflict's losing side is treated.
enum SyncLoserAction {
    SYNC_LOSER_DELETE = 0,
    SYNC_LOSER_CONFLICT_COPY = 2,
};

// Copied whole into the sync configuration.
struct SyncPolicy {
    int how_to_determine_winner = 0; // 0: the remote side wins
    int what_to_do_with_loser = SYNC_LOSER_DELETE;
    int file_compare_policy = 0;
    uint32_t reserved[4] = {0, 0, 0, 0}; // carried, read by no operation
    uint64_t max_error_count = 0;
    uint64_t error_retry_interval = 0; // microseconds
    uint8_t case_insensitive_compare = 0;
};
