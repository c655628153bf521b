// Percent-encoding, URI and query splitting and Range headers, shared by the
// HTTP client and the server-side parsers, which must not link the client.
#ifndef VPL_HTTP_URI_H
#define VPL_HTTP_URI_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

std::string VPLHttp_EncodeUri(const std::string& text, const char* extraKeep);
int VPLHttp_DecodeUri(const std::string& encoded, std::string& decoded);
std::string VPLHttp_DecodeUriOrEmpty(const std::string& encoded);
void VPLHttp_GetUriPath(const std::string& uri, std::string& path);
void VPLHttp_SplitUri(const std::string& uri, std::vector<std::string>& segments);
void VPLHttp_SplitQueryString(const std::string& uri, std::map<std::string, std::string>& params);
void VPLHttp_Trim(std::string& text);
// Whether a Range value names a unit other than "bytes" (compared without
// regard to case); such a Range is ignored, as if the request had none.
bool VPLHttp_RangeUnitUnknown(const std::string& value);
// Pairs of (first, last) decimal texts, either possibly empty.
void VPLHttp_ParseRangeHeader(const std::string& value, std::vector<std::pair<std::string, std::string>>& ranges);
int VPLHttp_GetRangeInterval(const std::pair<std::string, std::string>& range, uint64_t entitySize,
                             uint64_t& firstOffset, uint64_t& lastOffset);

#endif
