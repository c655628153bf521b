# Build rules shared by every module: libraries, tests, benchmarks, fuzzers
# and message schemas.

set(ZAZ_WARNINGS -Wall -Wextra)
# GCC 12's optimiser reports overlapping copies inside std::string's own
# operator+ (a known false positive of that release, only at -O2 and above);
# it names the library's code, not ours, and would bury real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZAZ_WARNINGS -Wno-restrict)
endif()
if(ZAZ_WERROR)
  list(APPEND ZAZ_WARNINGS -Werror)
endif()

function(zaz_warnings target)
  target_compile_options(${target} PRIVATE ${ZAZ_WARNINGS})
endfunction()

set(ZAZ_PROTO_GUARDS ${CMAKE_CURRENT_LIST_DIR}/zaz_proto_guards.cmake)

# Every folder that holds .proto files is on the import path of every schema,
# so a schema imports another by its file name alone.
function(zaz_collect_proto_dirs)
  set(files)
  foreach(root ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${root})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*.proto)
      list(APPEND files ${found})
    endif()
  endforeach()
  set(dirs)
  foreach(f ${files})
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  list(SORT dirs)
  set(args)
  foreach(d ${dirs})
    list(APPEND args -I${d})
  endforeach()
  set_property(GLOBAL PROPERTY ZAZ_PROTO_FILES "${files}")
  set_property(GLOBAL PROPERTY ZAZ_PROTO_IMPORT_ARGS "${args}")
endfunction()

function(zaz_add_modules)
  zaz_collect_proto_dirs(${ARGN})
  set(lists)
  foreach(root ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${root})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
      list(APPEND lists ${found})
    endif()
  endforeach()
  list(SORT lists)
  set(modules)
  foreach(f ${lists})
    get_filename_component(dir ${f} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(rel MATCHES "(^|/)(tests|bench|fuzz|data)(/|$)")
      continue()
    endif()
    set(nested FALSE)
    foreach(m ${modules})
      if(rel MATCHES "^${m}/")
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      list(APPEND modules ${rel})
    endif()
  endforeach()
  foreach(m ${modules})
    add_subdirectory(${m})
  endforeach()
endfunction()

# Adds the testing/, tests/, bench/ and fuzz/ folders of the current module
# (fuzz/ in every build: outside a fuzz build its targets replay their corpus).
# testing/ holds what the tests of this and other modules link besides the
# module (fakes, scripted peers); the engine never links it.
macro(zaz_module_extras)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/testing/CMakeLists.txt)
    add_subdirectory(testing)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
  if(ZAZ_BENCH AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/CMakeLists.txt)
    add_subdirectory(fuzz)
  endif()
endmacro()

# At the end of a folder that declares libraries: every .c/.cpp file of the
# folder and of its src/ subfolder belongs to one of them, so a file is never
# left out of the build, or added to a library, without a word.
function(zaz_check_listed_sources)
  file(GLOB present CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  get_property(listed DIRECTORY PROPERTY ZAZ_LISTED_SOURCES)
  foreach(f ${present})
    if(NOT f IN_LIST listed)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      message(FATAL_ERROR "${rel} is in no library's SOURCES: list it in ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# zaz_library(name [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...] [INCLUDES ...])
# A static library of the module in the current folder, built from the
# sources it lists (relative to the folder); without SOURCES, a header-only
# library. The folder itself is the public include directory.
function(zaz_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDES" ${ARGN})
  set(listed)
  foreach(f ${A_SOURCES})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND listed ${abs})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY ZAZ_LISTED_SOURCES ${listed})
  get_property(checking DIRECTORY PROPERTY ZAZ_CHECKING_SOURCES)
  if(NOT checking)
    set_property(DIRECTORY PROPERTY ZAZ_CHECKING_SOURCES TRUE)
    cmake_language(DEFER CALL zaz_check_listed_sources)
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    zaz_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# zaz_proto_library(name PROTOS a.proto ... [DEPS other_proto_libraries])
# Compiles the schemas (proto2, lite runtime) into a static library whose
# generated headers are included as "a.pb.h". The generated code is edited
# twice, and each edit fails the build rather than miss a place: readers skip
# fields and enum numbers the schema does not know
# (zaz_proto_known_fields.cmake), and no merge or enum setter can stop the
# program (zaz_proto_guards.cmake).
set(ZAZ_PROTO_KNOWN_FIELDS ${CMAKE_CURRENT_LIST_DIR}/zaz_proto_known_fields.cmake)
function(zaz_proto_library name)
  cmake_parse_arguments(A "" "" "PROTOS;DEPS" ${ARGN})
  get_property(import_args GLOBAL PROPERTY ZAZ_PROTO_IMPORT_ARGS)
  get_property(all_protos GLOBAL PROPERTY ZAZ_PROTO_FILES)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/proto_gen)
  file(MAKE_DIRECTORY ${out})
  set(srcs)
  foreach(p ${A_PROTOS})
    get_filename_component(abs ${p} ABSOLUTE)
    get_filename_component(base ${p} NAME_WE)
    get_filename_component(dir ${abs} DIRECTORY)
    add_custom_command(
      OUTPUT ${out}/${base}.pb.cc ${out}/${base}.pb.h
      COMMAND protobuf::protoc --cpp_out=${out} -I${dir} ${import_args} ${abs}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${out}/${base}.pb.cc -P ${ZAZ_PROTO_KNOWN_FIELDS}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${out}/${base}.pb.cc -DHEADER=${out}/${base}.pb.h
              -P ${ZAZ_PROTO_GUARDS}
      DEPENDS ${abs} ${all_protos} protobuf::protoc ${ZAZ_PROTO_KNOWN_FIELDS} ${ZAZ_PROTO_GUARDS}
      COMMENT "Generating messages of ${base}.proto"
      VERBATIM)
    list(APPEND srcs ${out}/${base}.pb.cc ${out}/${base}.pb.h)
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} SYSTEM PUBLIC ${out})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf-lite ${A_DEPS})
  # protoc's output is the largest code we compile, and undefined-behaviour
  # checks there cost half of its build time while finding nothing of ours:
  # the message code keeps AddressSanitizer, our callers keep both.
  if(ZAZ_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# zaz_test(name LABELS sN [module ...] [SOURCES ...] [DEPS ...])
# One GoogleTest program for a module; every test case becomes a ctest test
# carrying the given labels. Without SOURCES it takes the folder's .cpp files.
function(zaz_test name)
  cmake_parse_arguments(A "" "" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  # The C++ runtime is named right after the test framework: the framework's
  # string functions then come from it, rather than from whichever engine
  # archive first holds an inline copy, which would pull that module (and the
  # symbols a test's fakes define) into the program.
  target_link_libraries(${name} PRIVATE ${A_DEPS} zaz_test_support GTest::gmock GTest::gtest GTest::gtest_main stdc++
                                        Threads::Threads)
  zaz_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # The labels are set on this program's tests once ctest has discovered
  # them: a list passed through the discovery properties keeps only its
  # first entry, and labels on the folder would reach every program in it.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# zaz_bench(name [SOURCES ...] [DEPS ...]): a benchmark program, built but
# not run by the tests. Programs that compare with a reference bring their own
# main and the side-by-side timing of testing/support/zaz_bench_compare.h;
# the others use Google Benchmark's. Every one joins the target zaz_benches,
# which scripts/bench builds and runs.
if(ZAZ_BENCH AND NOT TARGET zaz_benches)
  add_custom_target(zaz_benches)
endif()
function(zaz_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/support)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  zaz_warnings(${name})
  add_dependencies(zaz_benches ${name})
endfunction()

# zaz_fuzzer(name SOURCES ... [DEPS ...] [LABELS ...]): a fuzz target of the
# module, with its seed inputs (and every crash input found) in
# fuzz/corpus/<name>/ (or fuzz/corpus/ when that folder is missing). In a fuzz build (ZAZ_FUZZ, clang) it is a libFuzzer
# program that scripts/fuzz runs; in every other build it is linked with the
# replay driver and its corpus replays as a test labelled "fuzz" and LABELS.
function(zaz_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  # A folder of one target may keep its inputs in corpus/ itself.
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT EXISTS ${corpus} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zaz_fuzz_support)
  zaz_warnings(${name})
  if(ZAZ_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    set_property(GLOBAL APPEND PROPERTY ZAZ_FUZZERS "${name} $<TARGET_FILE:${name}> ${corpus}")
  else()
    target_link_libraries(${name} PRIVATE zaz_fuzz_replay)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz;${A_LABELS}" TIMEOUT 300)
  endif()
endfunction()

# Called once every module is in: the list of fuzz targets scripts/fuzz
# reads (name, program, corpus folder; one a line).
function(zaz_write_fuzz_manifest)
  get_property(fuzzers GLOBAL PROPERTY ZAZ_FUZZERS)
  string(REPLACE ";" "\n" lines "${fuzzers}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}\n")
endfunction()
