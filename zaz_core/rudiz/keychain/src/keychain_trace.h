// The trace subgroup of the keychain's log lines.
#pragma once

inline constexpr int kKeychainTraceSubgroup = 13;
