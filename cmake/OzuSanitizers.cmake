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
if(OZU_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
