// The tunnel's local information for engine tests that record one or two of
// its calls: the tunnel's test implementation with no ids, no credentials
// and no devices. A test derives from it and overrides what it records.
#pragma once

#include "TestLocalInfo.h"

class QuietLocalInfo : public Ts2::TestLocalInfo {
public:
    QuietLocalInfo() : Ts2::TestLocalInfo(0, 0, 0) {}
};
