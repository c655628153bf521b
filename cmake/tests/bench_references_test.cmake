# Configures the source tree as the README's Release build does, benchmarks
# on, with the benchmark references hidden (whether this machine has them or
# not), and checks which benchmarks the tree then holds.

# The references scripts/bootstrap --bench installs that CMake finds as
# packages; hidden, each find_package of them fails as on a fresh machine (and
# one that says REQUIRED stops the configure).
set(hidden_packages Boost spdlog)
# Benchmarks that need a hidden reference, and ones that need none, so the
# check also sees that the benchmarks are on at all.
set(left_out fw_dispatch_bench fw_notification_bench zaz_log_bench client_log_bench)
set(kept fw_json_bench vplex_base64_bench)

# The precompiled headers' include walk has nothing to do with the benchmarks
# and takes much of a configure's time: left off.
set(args -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
         -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
         -DCMAKE_BUILD_TYPE=Release -DZAZ_BENCH=ON -DZAZ_PCH=OFF
         -DZAZ_LLHTTP_DIR=${BINARY_DIR}/no-llhttp)
foreach(p ${hidden_packages})
  list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_${p}=ON)
endforeach()

file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  list(JOIN hidden_packages ", " names)
  message(FATAL_ERROR "the tree does not configure without ${names}:\n${out}\n${err}")
endif()

# Every target of the tree, one a line.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target help
                RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no target list from the configured tree:\n${err}")
endif()
set(faults)
foreach(t ${kept})
  if(NOT targets MATCHES "(^|\n)${t}:")
    list(APPEND faults "${t} is missing")
  endif()
endforeach()
foreach(t ${left_out})
  if(targets MATCHES "(^|\n)${t}:")
    list(APPEND faults "${t} is built without its reference")
  endif()
endforeach()
if(faults)
  list(JOIN faults "; " text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${BINARY_DIR})
