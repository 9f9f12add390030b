# Warnings are set per target so that third-party code keeps its own flags.
function(gifconv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports std::string concatenation and std::vector inserts,
    # once inlined at -O2, as overlapping, overflowing, overreading or out of bounds (GCC
    # bugs 105329, 106199, 107852): false positives on correct code. The
    # sanitizer builds check those accesses for real.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow
      -Wno-stringop-overread -Wno-array-bounds)
  endif()
endfunction()
