/*
 * Maps the directory schema's enum numbers to XML names and element texts back to values, over the
 * generated validity, name and parse functions. The exported functions are thin wrappers: each
 * picks an enum's generated functions, and on the reading side also an error prefix and a
 * fallback, and passes them to one of two shared templates. Nothing is kept between calls.
 */
#include "rudiz_vsds_enum_names.h"

namespace rudiz::vsDirectory {
namespace {

// The generated name functions answer "" for a number outside the enum, which
// is exactly what a request writer puts in the element.
template <class E>
const char* XmlName(int value, bool (*isValid)(int), const std::string& (*name)(E))
{
    // The check comes before the cast, so the name function sees nothing but members of the enum.
    if (!isValid(value)) {
        return "";
    }
    // The pointer outlives this call because the name function returns a reference to a string it
    // keeps; a name returned by value would leave it dangling.
    return name(static_cast<E>(value)).c_str();
}

// On success `*errorText` is not touched, so a caller that reuses one string must empty it before
// each call to tell a new error from an old one.
template <class E>
E FromXmlText(const std::string& text, bool (*parse)(const std::string&, E*), const char* prefix, E fallback,
              std::string* errorText)
{
    E value = fallback;
    if (parse(text, &value)) {
        return value;
    }
    if (errorText != nullptr) {
        *errorText = std::string(prefix) + text;
    }
    return fallback;
}

} // namespace

const char* DatasetTypeXmlName(int value)
{
    return XmlName<DatasetType>(value, &DatasetType_IsValid, &DatasetType_Name);
}

const char* RouteTypeXmlName(int value)
{
    return XmlName<RouteType>(value, &RouteType_IsValid, &RouteType_Name);
}

const char* ProtocolTypeXmlName(int value)
{
    return XmlName<ProtocolType>(value, &ProtocolType_IsValid, &ProtocolType_Name);
}

const char* PortTypeXmlName(int value)
{
    return XmlName<PortType>(value, &PortType_IsValid, &PortType_Name);
}

DatasetType DatasetTypeFromXmlText(const std::string& text, std::string* errorText)
{
    return FromXmlText<DatasetType>(text, &DatasetType_Parse, "Invalid rudiz.vsDirectory.DatasetType: ", USER,
                                    errorText);
}

RouteType RouteTypeFromXmlText(const std::string& text, std::string* errorText)
{
    return FromXmlText<RouteType>(text, &RouteType_Parse, "Invalid rudiz.vsDirectory.RouteType: ", INVALID_ROUTE,
                                  errorText);
}

ProtocolType ProtocolTypeFromXmlText(const std::string& text, std::string* errorText)
{
    return FromXmlText<ProtocolType>(text, &ProtocolType_Parse,
                                     "Invalid rudiz.vsDirectory.ProtocolType: ", INVALID_PROTOCOL, errorText);
}

PortType PortTypeFromXmlText(const std::string& text, std::string* errorText)
{
    return FromXmlText<PortType>(text, &PortType_Parse, "Invalid rudiz.vsDirectory.PortType: ", INVALID_PORT,
                                 errorText);
}

} // namespace rudiz::vsDirectory
