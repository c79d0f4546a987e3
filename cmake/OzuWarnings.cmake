# Warnings for our own targets only: dependencies' headers are system headers.
function(ozu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wpedantic)
  if(OZU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
