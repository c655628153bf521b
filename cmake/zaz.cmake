# Build rules shared by every module: libraries, tests, benchmarks, fuzzers
# and message schemas.

set(ZAZ_WARNINGS -Wall -Wextra)
# GCC 12's optimiser reports overlapping copies inside std::string's own
# operator+ (a known false positive of that release, only at -O2 and above);
# it names the library's code, not ours, and would bury real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZAZ_WARNINGS -Wno-restrict)
  # The same release takes std::char_traits' copies inside std::string for
  # ones past any object's size at -O3 (another false positive in library code).
  list(APPEND ZAZ_WARNINGS -Wno-stringop-overflow)
  # And, inlining the same copies, it takes a string's length for one that may
  # be negative and reports bounds and reads past objects no code makes (in
  # every program that builds strings from pieces); the sanitizer tree checks
  # bounds as the code runs.
  list(APPEND ZAZ_WARNINGS -Wno-array-bounds -Wno-stringop-overread)
endif()
# GCC counts a member a designated initializer leaves out as missing; the
# interface structs are built that way on purpose, every member having its
# default.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ZAZ_WARNINGS -Wno-missing-field-initializers)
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
  set_property(GLOBAL PROPERTY ZAZ_MODULE_ROOTS ${ARGN})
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

# Unity builds of test programs: a program's sources are compiled a few at a
# time, each batch as one file that includes them, so the headers they share
# (the test framework, the message classes, the standard library) are read
# and their templates compiled once per batch rather than once per file. A
# file's own helpers therefore meet those of the other files of its batch:
# names at file scope (static, in an unnamed namespace) must differ between
# the files of a program, a file must not leave a macro or a using-directive
# behind that changes how the next one reads, and a type outside the unnamed
# namespace must not hold one from inside it (GCC takes the batch's files for
# headers). A file that cannot join (rare) is named in its folder's
# CMakeLists.txt with
#   set_source_files_properties(x.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# ZAZ_UNITY=OFF compiles every file on its own (to find such a clash, or to
# rebuild one file alone while working on it).
# Libraries are compiled in batches too, unless one says NO_UNITY
# (zaz_library): a test program links an archive's members one by one and may
# bring fakes of its own in place of some, and a batch pulls in the files
# beside the one it needs (and their references to modules the program does
# not link), so a library some of whose members a test program replaces is
# compiled file by file. A program that ends up with two definitions of a
# name, or with a reference to a module it does not link, fails to link, which
# tells such a library; the few members that a test replaces or that reach
# further than their neighbours can instead stay out of the batches on their
# own (SKIP_UNITY_BUILD_INCLUSION, as above), as long as the batch of the rest
# reaches none of them. The library's CMakeLists.txt says which tests stand
# in the way.
# The sanitizer tree's batches hold 16 files, the others' 8: at -O0 under
# the sanitizers most of a batch's time is code generation for the inline
# functions and templates it uses (the standard library's, the test
# framework's), generated again in every batch, so a test program of 26 files
# took a third less CPU time in 2 batches than in 4. A target two of whose
# files clash in the larger batches says UNITY_BATCH 8 (zaz_library,
# zaz_test); ZAZ_UNITY_BATCH_SIZE bounds every target's batches.
option(ZAZ_UNITY "Compile each test program's and library's sources in batches" ON)
if(ZAZ_SANITIZE)
  set(ZAZ_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")
else()
  set(ZAZ_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")
endif()
# zaz_unity(target [batch]): batch, when given, bounds the batches further.
function(zaz_unity target)
  if(ZAZ_UNITY)
    set(size ${ZAZ_UNITY_BATCH_SIZE})
    if(ARGC GREATER 1 AND ARGV1 AND ARGV1 LESS size)
      set(size ${ARGV1})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# zaz_library(name [NO_UNITY] [UNITY_BATCH n] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...]
#             [INCLUDES ...] [PRECOMPILE_HEADERS ...])
# A static library of the module in the current folder, built from the
# sources it lists (relative to the folder); without SOURCES, a header-only
# library. The folder itself is the public include directory. Its sources are
# compiled in batches (see zaz_unity) of at most n files if it says
# UNITY_BATCH n, unless it says NO_UNITY.
# PRECOMPILE_HEADERS names headers of the folder that nearly every library
# linking this one reads: they go into the precompiled header of those
# libraries (see zaz_precompile_headers).
function(zaz_library name)
  cmake_parse_arguments(A "NO_UNITY" "UNITY_BATCH" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDES;PRECOMPILE_HEADERS" ${ARGN})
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
    if(NOT A_NO_UNITY)
      zaz_unity(${name} ${A_UNITY_BATCH})
    endif()
    set_property(GLOBAL APPEND PROPERTY ZAZ_PCH_LIBRARY_TARGETS ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  if(A_PRECOMPILE_HEADERS)
    list(TRANSFORM A_PRECOMPILE_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(GLOBAL APPEND PROPERTY ZAZ_PCH_WIDE_LIBRARIES ${name})
    set_property(GLOBAL PROPERTY ZAZ_PCH_WIDE_HEADERS_${name} ${A_PRECOMPILE_HEADERS})
  endif()
endfunction()

# zaz_proto_library(name PROTOS a.proto ... [DEPS other_proto_libraries] [PRECOMPILE])
# Compiles the schemas (proto2, lite runtime) into a static library whose
# generated headers are included as "a.pb.h". The generated code is edited
# twice, and each edit fails the build rather than miss a place: readers skip
# fields and enum numbers the schema does not know
# (zaz_proto_known_fields.cmake), and no merge or enum setter can stop the
# program (zaz_proto_guards.cmake). PRECOMPILE puts the generated headers into
# the precompiled header of every library and test program that links this
# one (see zaz_precompile_headers): for schemas whose headers much of the
# engine includes.
set(ZAZ_PROTO_KNOWN_FIELDS ${CMAKE_CURRENT_LIST_DIR}/zaz_proto_known_fields.cmake)
function(zaz_proto_library name)
  cmake_parse_arguments(A "PRECOMPILE" "" "PROTOS;DEPS" ${ARGN})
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
  if(A_PRECOMPILE)
    foreach(p ${A_PROTOS})
      get_filename_component(base ${p} NAME_WE)
      set_property(GLOBAL APPEND PROPERTY ZAZ_PCH_MESSAGE_HEADERS ${out}/${base}.pb.h)
    endforeach()
    set_property(GLOBAL APPEND PROPERTY ZAZ_PCH_MESSAGE_LIBRARIES ${name})
  endif()
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf-lite ${A_DEPS})
  # protoc's output is the largest code we compile, and undefined-behaviour
  # checks there cost half of its build time while finding nothing of ours:
  # the message code keeps AddressSanitizer, our callers keep both.
  if(ZAZ_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# zaz_test(name LABELS sN [module ...] [SOURCES ...] [DEPS ...] [SHARDS n] [PER_CASE]
#          [UNITY_BATCH n] [SUITE_LABELS label:Suite,Suite ...])
# One GoogleTest program for a module, run by ctest as one test carrying the
# given labels (the framework names every failing case in the output; run a
# few cases with GTEST_FILTER). Starting a sanitized program and scanning it
# for leaks at exit costs far more than most cases, so the cases share one
# process: SHARDS n splits a long program into n tests of its own (named
# name.0 .. name.n-1) that run side by side; PER_CASE keeps a process per
# case, for a program whose cases cannot share one. Without SOURCES it takes
# the folder's .cpp files. SUITE_LABELS (with PER_CASE) gives the cases of the
# named suites a label more, for a program whose suites belong to two
# subsystems. UNITY_BATCH n compiles its sources in batches of at most n
# (see zaz_unity).
function(zaz_test name)
  cmake_parse_arguments(A "PER_CASE" "SHARDS;UNITY_BATCH" "LABELS;SOURCES;DEPS;SUITE_LABELS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  # The C++ runtime is named right after the test framework: the framework's
  # string functions then come from it, rather than from whichever engine
  # archive first holds an inline copy, which would pull that module (and the
  # symbols a test's fakes define) into the program.
  target_link_libraries(${name} PRIVATE ${A_DEPS} zaz_test_support zaz_test_resolver_guard GTest::gmock GTest::gtest
                                        GTest::gtest_main stdc++ Threads::Threads)
  # No test looks a name up through the machine's resolver (testing/support).
  target_link_options(${name} PRIVATE "LINKER:--undefined=zazTestResolverGuard")
  zaz_warnings(${name})
  zaz_unity(${name} ${A_UNITY_BATCH})
  set_property(GLOBAL APPEND PROPERTY ZAZ_PCH_TEST_TARGETS ${name})
  if(A_PER_CASE)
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
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\n")
    foreach(entry IN LISTS A_SUITE_LABELS)
      string(REPLACE ":" ";" parts "${entry}")
      list(GET parts 0 extra)
      list(GET parts 1 suites)
      string(REPLACE "," "|" suites "${suites}")
      file(APPEND ${label_file}
           "  foreach(t IN LISTS ${name}_TESTS)\n"
           "    if(t MATCHES \"^(${suites})\\\\.\")\n"
           "      set_tests_properties(\${t} PROPERTIES LABELS \"${A_LABELS};${extra}\")\n"
           "    endif()\n"
           "  endforeach()\n")
    endforeach()
    file(APPEND ${label_file} "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
    return()
  endif()
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 900)
    return()
  endif()
  # A program is sharded because it is long: its shards start first (COST)
  # when ctest has no timings of an earlier run, so that they do not end a
  # parallel run alone.
  math(EXPR last "${A_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}.${i} COMMAND ${name})
    set_tests_properties(${name}.${i} PROPERTIES
      LABELS "${A_LABELS}" TIMEOUT 900 COST 30
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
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

# ---- precompiled headers ---------------------------------------------------
#
# Parsing the same large headers again in every file was most of the build:
# the test framework costs each test file seconds, the call interface's
# message header (megabytes of generated code) more. So each test program
# (zaz_test) takes a precompiled header of the test framework, and every
# library and test program that links a PRECOMPILE schema takes one with that
# schema's message headers too. A module gets this by declaring its targets
# with those functions; nothing in its own CMakeLists.txt. ZAZ_PCH=OFF builds
# without.
#
# The user-interface libraries read the view framework's headers (and the
# application's the views of each other) in every file, a second or two of
# parsing each: a library that links one declaring PRECOMPILE_HEADERS
# (zaz_library) and takes no message header precompiles those headers
# instead, the union of every such library it links. Test programs keep the
# test framework's header (with the standard headers below): their time is in
# code generation, and one holding the view framework too saved them nothing.
#
# Loading a precompiled header is not free (a second or two for these), so
# they hold only headers that cost much more than that to parse.
#
# The standard library's headers are most of what a file of our own parses:
# at -O0 under the sanitizers a small file spent two thirds of its time on
# them, about a second, and a third of that with them precompiled (the
# build's files without another header took 0.6-0.8 of their time). So every precompiled header starts with the widely used ones
# (ZAZ_PCH_STANDARD_HEADERS), and every C++ target left without one of the
# above (the libraries that read neither the schemas nor the view framework,
# the programs and tools) takes one of these alone.
#
# A precompiled header is used only with the flags it was built with, so each
# comes from a target of its own with the flags of those that use it (library
# code position-independent, programs PIE). A target whose flags differ all
# the same gets a warning and parses the headers as usual (with GCC; clang
# refuses, so a target that turns a sanitizer on or off takes none).
option(ZAZ_PCH "Precompile the test framework and the widely included message headers" ON)
# Headers that most of the project's files include, directly or through
# ours: none of them changes with a macro a file may define first.
set(ZAZ_PCH_STANDARD_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
    <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)

# The targets a target links, directly or through others (LINK_ONLY
# wrappers and non-targets left out).
function(zaz_link_closure target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(type ${t} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(TARGET ${l} AND NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# zaz_pch_host(name PIE|PIC headers...): the target that builds one
# precompiled header.
function(zaz_pch_host name code)
  set(src ${CMAKE_BINARY_DIR}/zaz_pch/${name}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Builds the precompiled header ${name}; holds nothing else.\n")
  endif()
  add_library(${name} OBJECT ${src})
  if(code STREQUAL "PIE")
    # Objects of programs, built as the programs' own are.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  set(headers ${ZAZ_PCH_STANDARD_HEADERS} ${ARGN})
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(zaz_use_pch target host)
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${host})
  add_dependencies(${target} ${host})
  # A header the compiler cannot use is parsed instead: slower, not wrong.
  target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-error=invalid-pch>)
endfunction()

# Which sources read a message header. Loading the message header's
# precompiled form costs a file seconds, so a library source that reaches no
# generated message header (*.pb.h) through its quoted includes is compiled
# without it. The includes are followed by file name among the project's own
# headers (the including file's folder first, else every header of that
# name), when CMake runs. A file the walk misreads (or whose includes changed
# since) builds slower or faster, never differently, as long as it includes
# the message headers whose types it uses: the precompiled header no longer
# stands in for a missing include.
function(zaz_header_index)
  get_property(done GLOBAL PROPERTY ZAZ_HEADER_INDEX_BUILT)
  if(done)
    return()
  endif()
  get_property(roots GLOBAL PROPERTY ZAZ_MODULE_ROOTS)
  set(headers)
  foreach(root ${roots})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${root})
      file(GLOB_RECURSE found ${CMAKE_SOURCE_DIR}/${root}/*.h ${CMAKE_SOURCE_DIR}/${root}/*.hpp)
      list(APPEND headers ${found})
    endif()
  endforeach()
  foreach(h ${headers})
    get_filename_component(name ${h} NAME)
    set_property(GLOBAL APPEND PROPERTY "ZAZ_HEADERS_NAMED_${name}" ${h})
  endforeach()
  set_property(GLOBAL PROPERTY ZAZ_HEADER_INDEX_BUILT TRUE)
endfunction()

# The project files a file includes with quotes (read once per file); a
# generated message header is given as the marker "<pb>".
function(zaz_quoted_includes file out)
  get_property(known GLOBAL PROPERTY "ZAZ_INCLUDES_OF_${file}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "ZAZ_INCLUDES_OF_${file}")
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  get_filename_component(dir ${file} DIRECTORY)
  set(result)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" inc "${line}")
    if(inc MATCHES "\\.pb\\.h$")
      set(result "<pb>")
      break()
    endif()
    if(line MATCHES "include[ \t]*<")
      continue()
    endif()
    if(EXISTS ${dir}/${inc} AND NOT IS_DIRECTORY ${dir}/${inc})
      get_filename_component(abs ${dir}/${inc} ABSOLUTE)
      list(APPEND result ${abs})
      continue()
    endif()
    get_filename_component(name ${inc} NAME)
    get_property(candidates GLOBAL PROPERTY "ZAZ_HEADERS_NAMED_${name}")
    foreach(c ${candidates})
      string(LENGTH "${c}" clen)
      string(LENGTH "/${inc}" ilen)
      if(clen GREATER_EQUAL ilen)
        math(EXPR start "${clen} - ${ilen}")
        string(SUBSTRING "${c}" ${start} -1 tail)
        if(tail STREQUAL "/${inc}")
          list(APPEND result ${c})
        endif()
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY "ZAZ_INCLUDES_OF_${file}" "${result}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# True in out when the source reaches a generated message header.
function(zaz_reads_messages source out)
  zaz_header_index()
  set(seen)
  set(todo ${source})
  while(todo)
    list(POP_FRONT todo f)
    if(f IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${f})
    zaz_quoted_includes(${f} incs)
    if("<pb>" IN_LIST incs)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    list(APPEND todo ${incs})
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The sources of a target, as absolute paths (generated ones included).
function(zaz_target_sources_abs target out)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(result)
  foreach(s ${srcs})
    if(s MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${dir})
    list(APPEND result ${abs})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# True in out when the target links one of the PRECOMPILE schemas.
function(zaz_links_pch_messages target out)
  get_property(message_libs GLOBAL PROPERTY ZAZ_PCH_MESSAGE_LIBRARIES)
  set(found FALSE)
  if(message_libs)
    zaz_link_closure(${target} closure)
    foreach(m ${message_libs})
      if(m IN_LIST closure)
        set(found TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once every module is in.
function(zaz_precompile_headers)
  if(NOT ZAZ_PCH)
    return()
  endif()
  get_property(message_headers GLOBAL PROPERTY ZAZ_PCH_MESSAGE_HEADERS)
  get_property(message_libs GLOBAL PROPERTY ZAZ_PCH_MESSAGE_LIBRARIES)
  get_property(libraries GLOBAL PROPERTY ZAZ_PCH_LIBRARY_TARGETS)
  get_property(tests GLOBAL PROPERTY ZAZ_PCH_TEST_TARGETS)
  # The macros the framework's package defines must be defined alike
  # wherever its precompiled header is used: the host links it as tests do.
  set(test_headers <gtest/gtest.h>)

  zaz_pch_host(zaz_pch_test PIE ${test_headers})
  target_link_libraries(zaz_pch_test PRIVATE GTest::gtest)
  if(message_libs)
    zaz_pch_host(zaz_pch_library_messages PIC ${message_headers})
    target_link_libraries(zaz_pch_library_messages PRIVATE ${message_libs})
    zaz_pch_host(zaz_pch_test_messages PIE ${test_headers} ${message_headers})
    target_link_libraries(zaz_pch_test_messages PRIVATE GTest::gtest ${message_libs})
  endif()

  # A library compiled in batches takes the header for all of them when one
  # of its sources reads the messages, and none otherwise.
  set(with_messages)
  foreach(t ${libraries})
    zaz_links_pch_messages(${t} messages)
    if(NOT messages)
      continue()
    endif()
    get_target_property(unity ${t} UNITY_BUILD)
    zaz_target_sources_abs(${t} srcs)
    set(readers)
    set(others)
    foreach(s ${srcs})
      if(s MATCHES "\\.(cpp|cc|cxx)$")
        zaz_reads_messages(${s} reads)
        if(reads)
          list(APPEND readers ${s})
        else()
          list(APPEND others ${s})
        endif()
      endif()
    endforeach()
    if(NOT readers)
      continue()
    endif()
    zaz_use_pch(${t} zaz_pch_library_messages)
    list(APPEND with_messages ${t})
    if(NOT unity)
      foreach(s ${others})
        set_source_files_properties(${s} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endforeach()
    endif()
  endforeach()
  # The other libraries take the headers of the PRECOMPILE_HEADERS libraries
  # they link, one precompiled header for each set of those libraries.
  get_property(wide GLOBAL PROPERTY ZAZ_PCH_WIDE_LIBRARIES)
  set(hosts)
  foreach(t ${libraries})
    if(t IN_LIST with_messages OR NOT wide)
      continue()
    endif()
    zaz_link_closure(${t} closure)
    set(linked)
    foreach(w ${wide})
      if(w IN_LIST closure)
        list(APPEND linked ${w})
      endif()
    endforeach()
    if(NOT linked)
      continue()
    endif()
    string(JOIN "_" key ${linked})
    set(host zaz_pch_library_${key})
    if(NOT host IN_LIST hosts)
      set(headers)
      foreach(w ${linked})
        get_property(h GLOBAL PROPERTY ZAZ_PCH_WIDE_HEADERS_${w})
        list(APPEND headers ${h})
      endforeach()
      zaz_pch_host(${host} PIC ${headers})
      target_link_libraries(${host} PRIVATE ${linked})
      list(APPEND hosts ${host})
    endif()
    zaz_use_pch(${t} ${host})
  endforeach()
  # A test program takes the framework with the message headers only when
  # one of its sources reads them (its sources share one header, in batches).
  foreach(t ${tests})
    zaz_links_pch_messages(${t} messages)
    if(messages)
      set(messages FALSE)
      zaz_target_sources_abs(${t} srcs)
      foreach(s ${srcs})
        zaz_reads_messages(${s} reads)
        if(reads)
          set(messages TRUE)
          break()
        endif()
      endforeach()
    endif()
    if(messages)
      zaz_use_pch(${t} zaz_pch_test_messages)
    else()
      zaz_use_pch(${t} zaz_pch_test)
    endif()
  endforeach()
  # Every other C++ target takes the standard headers alone.
  zaz_pch_host(zaz_pch_standard PIE)
  zaz_pch_host(zaz_pch_standard_pic PIC)
  zaz_all_targets(${CMAKE_SOURCE_DIR} all)
  get_directory_property(tree_options DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    if(t MATCHES "^zaz_pch_")
      continue()
    endif()
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    if(reuse OR own)
      continue()
    endif()
    # A target that turns a sanitizer on or every one off is compiled apart
    # from the header's flags (leaving UBSan's checks out changes no code it
    # reads).
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${tree_options})
    endif()
    if(options MATCHES "-fsanitize=|-fno-sanitize=all")
      continue()
    endif()
    zaz_target_sources_abs(${t} srcs)
    set(cxx ${srcs})
    list(FILTER cxx INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT cxx)
      continue()
    endif()
    # The header is C++ only; a target's C files are compiled without it.
    set(c ${srcs})
    list(FILTER c INCLUDE REGEX "\\.c$")
    foreach(s ${c})
      set_source_files_properties(${s} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
    if(type STREQUAL "EXECUTABLE")
      zaz_use_pch(${t} zaz_pch_standard)
    else()
      zaz_use_pch(${t} zaz_pch_standard_pic)
    endif()
  endforeach()
endfunction()

# The targets defined in dir and the folders below it.
function(zaz_all_targets dir out)
  get_property(result DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zaz_all_targets(${sub} below)
    list(APPEND result ${below})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
