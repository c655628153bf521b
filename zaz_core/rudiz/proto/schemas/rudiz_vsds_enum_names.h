// The directory schema's enum value names as they appear in its SOAP XML, in
// both directions, with the error text and fallback value of a bad name.
#pragma once

#include <string>

#include "rudiz_vs_directory_service_types.pb.h"

namespace rudiz::vsDirectory {

// XML text of a value: its name, or "" for a number without one (a request
// writer then writes an empty element).
const char* DatasetTypeXmlName(int value);
const char* RouteTypeXmlName(int value);
const char* ProtocolTypeXmlName(int value);
const char* PortTypeXmlName(int value);

// Value of an element text, compared whole and byte-wise with the names (no
// trimming, letter case counts). With no match, `*errorText` (when not null)
// becomes "Invalid rudiz.vsDirectory.<Enum>: " followed by the text, and the
// result is the enum's fallback: USER, INVALID_ROUTE, INVALID_PROTOCOL or
// INVALID_PORT. The fallback is a valid value, so storing it is always safe.
DatasetType DatasetTypeFromXmlText(const std::string& text, std::string* errorText);
RouteType RouteTypeFromXmlText(const std::string& text, std::string* errorText);
ProtocolType ProtocolTypeFromXmlText(const std::string& text, std::string* errorText);
PortType PortTypeFromXmlText(const std::string& text, std::string* errorText);

} // namespace rudiz::vsDirectory
