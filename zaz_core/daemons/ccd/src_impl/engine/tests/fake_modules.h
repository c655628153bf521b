// Recording fakes of the modules the engine start calls: each call is
// appended to one ordered record, and a call named in the failure table
// returns that code instead of succeeding.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ccd_fake {

std::vector<std::string> Calls();
void Reset();
// The named call returns code; VirtualDevice_LoadCredentials returns it in
// every case (its default is "no credentials yet").
void FailWith(const std::string& call, int code);
// The arguments of the last Cache_Init: namespace and re-activate flag.
std::string CacheNamespace();
bool CacheReactivate();

} // namespace ccd_fake
