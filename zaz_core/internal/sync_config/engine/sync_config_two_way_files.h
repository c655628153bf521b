// The files of two-way sync that stand on their own: conflict-copy names,
// content and hash comparisons, and the staging metadata file that sits
// beside a file staged on the archive storage device.
#pragma once

#include <cstdint>
#include <string>

#include "vplex_time.h"

namespace google::protobuf::io {
class CodedInputStream;
class CodedOutputStream;
} // namespace google::protobuf::io

// The device name as one safe part of a file name: separators, control bytes
// and NUL become '_', at most 64 bytes (never a split character), "Unknown"
// when empty.
std::string conflictDeviceName(const std::string& deviceName);

// The sibling path a losing local file moves to:
// base + "_CONFLICT_(" + device + "-YYYY-MM-DD-hh.mm.ss.mmm)" + extension,
// the extension being the text from the last '.' after the last '/'. The
// base's last name is shortened (between two UTF-8 characters) so that the
// copy's name is at most 255 bytes.
std::string conflictCopyPath(const std::string& path, const std::string& deviceName,
                             const VPLTime_CalendarTime_t& localTime);

// True only when both are regular files of the same size whose every byte
// was read and compared; a file that ends early or fails to read is unequal.
bool isFileContentsEqual(const std::string& path1, const std::string& path2);

// The file's MD5 as 32 lower-case hexadecimal characters: 0, -1 when the
// file cannot be opened or read, or the failing digest step's code.
int computeMD5(const std::string& path, std::string& hexDigest);

// 0 when the local file has the recorded size and MD5; -1 otherwise (the
// file is not read when the sizes differ or no hash is recorded).
int compareHash(uint64_t dbFileSize, const std::string& dbHash, uint64_t localFileSize, const std::string& localPath);

// The staging metadata fields, untagged: hasCompId (varint32), with it the
// comp id and the revision (varint64 each), then the relative path to the
// end. 0, or -1 after logging the field that failed.
int writeStagingMetadataFile(google::protobuf::io::CodedOutputStream& out, uint64_t compId, uint64_t revision,
                             const std::string& relPath);
int writeStagingMetadataFile(google::protobuf::io::CodedOutputStream& out, const std::string& relPath);
// hasCompId counts only when exactly 1; the path is read to the end, at
// most 1024 bytes.
int readStagingMetadataFile(google::protobuf::io::CodedInputStream& in, bool& compIdKnown, uint64_t& compId,
                            uint64_t& revision, std::string& relPath);

// The text after the last '/' (all of it without one).
std::string lastUrlSegment(const std::string& url);
