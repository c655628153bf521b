// The storage nodes the directory stand-in reports for a user.
#include "identity_directory.h"

namespace familysvc {

void IdentityDirectory::SetStorage(uint64_t userId, const std::vector<StorageRecord>& records)
{
    std::lock_guard<std::mutex> lock(mutex_);
    storage_[userId] = records;
}

} // namespace familysvc
