# Run after protoc on one generated message source (-DFILE=<x.pb.cc>).
# A service message merged into itself must stay as it is; the generated
# MergeFrom only asserts on it (and appends a repeated field to itself when
# assertions are off). The guard goes at the start of every MergeFrom.
file(READ "${FILE}" text)
string(REPLACE "GOOGLE_DCHECK_NE(&from, _this);" "if (&from == _this) return;" guarded "${text}")
if(NOT guarded STREQUAL text)
  file(WRITE "${FILE}" "${guarded}")
endif()
