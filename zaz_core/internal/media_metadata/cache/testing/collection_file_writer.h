// Writes collection files the way the media servers publish them: the format
// version, the entry count, and each entry's size and serialised object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_metadata_types.pb.h"

namespace mm_testing {

// The bytes of a collection file over raw entries, so that a test can damage
// one; count is written as given.
std::string CollectionFileBytes(const std::vector<std::string>& entries, uint64_t count, uint32_t version = 1);
// The bytes of a well-formed file holding objects.
std::string CollectionFileBytes(const std::vector<media_metadata::ContentDirectoryObject>& objects);
// Writes bytes as root/<type>/i/ca<device>/m_<collection>_<timestamp>,
// making the folders; the file's path.
std::string PutCollectionFile(const std::string& root, int catalogType, uint64_t deviceId,
                              const std::string& collectionId, uint64_t timestamp, const std::string& bytes);

} // namespace mm_testing
