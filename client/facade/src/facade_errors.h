// The layer's error codes that the facade's calls answer with.
#pragma once

#include <cstdint>

namespace facade_errors {

// Names the negative codes that the facade's sources turn into error objects with YUBErrorManager;
// being inline, each constant is one shared definition however many sources include the header,
// with no source file of its own.
inline constexpr int64_t kErrorUnspecified = -50000;
inline constexpr int64_t kErrorIdInvalid = -50001;
inline constexpr int64_t kErrorCriticalUpdate = -50002;
inline constexpr int64_t kErrorNotStarted = -50003;
inline constexpr int64_t kErrorStarted = -50004;
inline constexpr int64_t kErrorNotLoggedIn = -50005;
inline constexpr int64_t kErrorLoggedIn = -50006;
inline constexpr int64_t kErrorNotAvailable = -50007;
inline constexpr int64_t kErrorInvalidParameter = -50009;
inline constexpr int64_t kErrorNotSupported = -50012;

} // namespace facade_errors
