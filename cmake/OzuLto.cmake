# Link-time optimisation for the whole tree. GCC checks the one-definition
# rule across units only when it sees them all at link time; make that an error.
if(OZU_LTO)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "OZU_LTO checks the one-definition rule with GCC's link-time optimiser; use g++")
  endif()
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  add_compile_options(-Wodr)
  add_link_options(-Werror=odr -Werror=lto-type-mismatch)
endif()
