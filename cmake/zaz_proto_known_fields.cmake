# Run after protoc on one generated message source (-DSOURCE=<x.pb.cc>).
# Reading a message keeps only what its schema knows: fields of unknown
# numbers and enum numbers outside their enum are skipped instead of being
# kept and written back. Bytes written from a parsed message (the dataset
# records hashed to detect changes, records stored again) then depend on the
# known fields alone, in every message of every schema, nested ones included,
# whichever reader parsed it.
file(READ "${SOURCE}" text)
# Unknown field numbers: the runtime's skipper with nowhere to keep them.
string(REPLACE
  "ptr = UnknownFieldParse(\n        tag,\n        _internal_metadata_.mutable_unknown_fields<std::string>(),"
  "ptr = UnknownFieldParse(\n        tag,\n        static_cast<std::string*>(nullptr),"
  known "${text}")
# A single enum value outside the enum.
string(REGEX REPLACE
  "::PROTOBUF_NAMESPACE_ID::internal::WriteVarint\\([0-9]+, val, mutable_unknown_fields\\(\\)\\);"
  "(void)val;"
  known "${known}")
# A packed run of enum values: the valid ones are added, the others skipped.
string(REGEX REPLACE
  "::PROTOBUF_NAMESPACE_ID::internal::PackedEnumParser<std::string>\\(([A-Za-z0-9_]+)\\(\\), ptr, ctx, ([:A-Za-z0-9_]+_IsValid), &_internal_metadata_, [0-9]+\\)"
  "ctx->ReadPackedVarint(ptr, [field = \\1()](uint64_t v) { if (\\2(static_cast<int>(v))) field->Add(static_cast<int>(v)); })"
  known "${known}")
if(known MATCHES "mutable_unknown_fields<std::string>\\(\\),\n|WriteVarint\\([0-9]+, val|PackedEnumParser<")
  message(FATAL_ERROR "${SOURCE}: a reader form that would keep unknown values was left unchanged")
endif()
if(NOT known STREQUAL text)
  file(WRITE "${SOURCE}" "${known}")
endif()
