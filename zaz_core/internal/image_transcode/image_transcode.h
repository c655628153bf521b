// Image files turned into JPEG or PNG pictures that fit a box, for the local
// HTTP service: each result is kept in memory under a handle until erased.
#pragma once

#include <stdint.h>

// A plain integer: the format to produce, or the type a file was found to be.
typedef int ImageTranscodeFormat;
#define IMAGE_FORMAT_JPEG 0
#define IMAGE_FORMAT_PNG 1
#define IMAGE_FORMAT_TIFF 2
#define IMAGE_FORMAT_BMP 3
#define IMAGE_FORMAT_GIF 4
#define IMAGE_FORMAT_UNKNOWN 5 // as a request: keep the source's type

#define IMAGE_TRANSCODE_ERR_NO_HANDLE (-4)
#define IMAGE_TRANSCODE_ERR_FAILED (-6)

// Transcodes the file at path (pathLen bytes of text) into the format, fitted
// into width x height (never enlarged, upright). On success stores a new
// handle and returns 0; on failure sets the handle to -1 and returns -6 (or
// -9007, handle untouched, when neither a path nor an in-memory image is
// given; in-memory images are not transcoded).
int Transcode(const char* path, uint32_t pathLen, const void* image, uint32_t imageLen, ImageTranscodeFormat format,
              uint32_t width, uint32_t height, int32_t* handle);

// The byte count of the handle's image; 0, or -4 for an unknown handle.
int GetTranscodedSize(int32_t handle, uint32_t* size);

// Copies up to len bytes of the handle's image from offset on; returns the
// count copied (0 at or past the end), or -4 for an unknown handle.
int ReadTranscodedAt(int32_t handle, void* buf, uint32_t len, uint32_t offset);

// Frees the handle's image; 0, or -4 for an unknown handle.
int TranscodeHandleMap_erase(int32_t handle);
