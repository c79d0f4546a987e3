# The fuzz targets, declared once for both ways of building them:
#   ozu_fuzz_target(<target> <harness> FUZZER|REPLAY [DEFINES ...])
# FUZZER links libFuzzer (clang); REPLAY links replay_main.cpp, a main that runs
# the files and folders named on its command line, for any compiler.
set(OZU_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(ozu_fuzz_target target harness mode)
  cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
  set(sources ${OZU_FUZZ_DIR}/${harness} ${OZU_FUZZ_DIR}/fuzz_env.cpp ${OZU_FUZZ_DIR}/alloc_meter.cpp
              ${OZU_FUZZ_DIR}/rle_reference.cpp)
  if(mode STREQUAL "REPLAY")
    list(APPEND sources ${OZU_FUZZ_DIR}/replay_main.cpp)
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ozu_test_support ozu_bmp_core)
  target_include_directories(${target} PRIVATE ${OZU_FUZZ_DIR})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  if(mode STREQUAL "FUZZER")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  endif()
  ozu_warnings(${target})
endfunction()

# Name, harness and defines of every target: the libFuzzer binaries are
# ozu-fuzz-<name>, the replay programs ozu-replay-<name>.
set(OZU_FUZZ_TARGETS read is_bmp rle8 rle4 write embedded)
set(OZU_FUZZ_HARNESS_read read_fuzz.cpp)
set(OZU_FUZZ_HARNESS_is_bmp is_bmp_fuzz.cpp)
set(OZU_FUZZ_HARNESS_rle8 rle_fuzz.cpp)
set(OZU_FUZZ_HARNESS_rle4 rle_fuzz.cpp)
set(OZU_FUZZ_DEFINES_rle4 OZU_FUZZ_RLE4=1)
set(OZU_FUZZ_HARNESS_write write_fuzz.cpp)
set(OZU_FUZZ_HARNESS_embedded embedded_fuzz.cpp)

# The seed corpus, generated at build time into <build>/fuzz-seeds/<name>.
function(ozu_fuzz_seeds)
  if(TARGET ozu-fuzz-seeds)
    return()
  endif()
  add_executable(ozu-fuzz-seeds ${OZU_FUZZ_DIR}/make_seeds.cpp)
  target_link_libraries(ozu-fuzz-seeds PRIVATE ozu_test_support)
  ozu_warnings(ozu-fuzz-seeds)
  add_executable(ozu-fuzz-embedded-seeds ${OZU_FUZZ_DIR}/make_embedded_seeds.cpp)
  target_link_libraries(ozu-fuzz-embedded-seeds PRIVATE ozu_test_support)
  ozu_warnings(ozu-fuzz-embedded-seeds)
  set(stamp ${PROJECT_BINARY_DIR}/fuzz-seeds/.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/fuzz-seeds
    COMMAND ozu-fuzz-seeds ${PROJECT_BINARY_DIR}/fuzz-seeds
    COMMAND ozu-fuzz-embedded-seeds ${PROJECT_BINARY_DIR}/fuzz-seeds/embedded
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ozu-fuzz-seeds ozu-fuzz-embedded-seeds
    COMMENT "Generating the fuzz seed corpus")
  add_custom_target(ozu_fuzz_corpus ALL DEPENDS ${stamp})
endfunction()
set(OZU_FUZZ_SEEDS ${PROJECT_BINARY_DIR}/fuzz-seeds)
