// One request through the local service's dispatcher in memory.
#pragma once

#include <string>

#include "http_test_client.h"

namespace http_test {

Answer Dispatched(const std::string& request);

} // namespace http_test
