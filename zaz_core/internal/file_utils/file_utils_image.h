// MIME types of image files by extension, for the content type of images the
// local service sends.
#pragma once

#include <string>

// The MIME type for an extension (any letter case), or a shared empty string.
const std::string& Util_GetImageMimeType(const std::string& extension);
