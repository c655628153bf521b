// The cache monitor's part, faked for the local service's tests: the user's
// open-platform and application credentials held in memory, a dataset list
// with the IoT dataset, and the default partner's namespace.
#pragma once

#include <cstdint>
#include <string>

namespace http_test {

// The stored open-platform credential ("" for none).
void SetYubCredential(const std::string& credential);
std::string YubCredential();
// The id the dataset list gives the user's IoT dataset; a non-zero failure
// makes the listing fail with it.
constexpr uint64_t kIotDatasetId = 7777;
void FailDatasetListing(int rv);

} // namespace http_test
