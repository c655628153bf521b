// JSON reply bodies of the REST resources, written by the JSON library.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace HttpSvc {
namespace Ccd {

// Compact text; invalid UTF-8 in a value is replaced, never sent as is.
inline std::string JsonText(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace Ccd
} // namespace HttpSvc
