// How the commander writes values into paths and queries.
#pragma once

#include <cstdint>
#include <string>

#include "vq_utility.h"

namespace ccdlh_text {

inline std::string decimal(uint64_t value)
{
    return std::to_string(value);
}

// One path segment: "/" encoded, and a segment of dots alone written as
// "%2E" each, so no URL resolution turns it into a step up.
inline std::string segment(const std::string& value)
{
    return VQUtility::urlEncodedSegment(value);
}

// One query value: "&" encoded too, so it cannot start another pair.
inline std::string component(const std::string& value)
{
    return VQUtility::urlEncodedQueryValue(value);
}

} // namespace ccdlh_text
