# One switch for the whole tree, so every target and test of a sanitizer build is instrumented.
if(OZU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(OZU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OZU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OZU_SANITIZE must be '', 'address' or 'thread'")
endif()
# A fuzz build gives libFuzzer coverage feedback from all the code under
# test, not just from the harnesses.
# A coverage-report build turns it off: without a sanitizer runtime nothing
# would define the hooks it calls in the programs that do not link libFuzzer.
option(OZU_FUZZ_FEEDBACK "Instrument the code for libFuzzer's coverage feedback" ON)
if(OZU_BUILD_FUZZ AND OZU_FUZZ_FEEDBACK)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
