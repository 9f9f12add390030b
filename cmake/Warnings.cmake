# Warnings are set per target so that third-party code keeps its own flags.
function(gifconv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports std::string concatenation and inlined copies as
    # overlapping or overflowing at -O2 (GCC bugs 105329 and 106199): false
    # positives on correct code.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow)
  endif()
endfunction()
