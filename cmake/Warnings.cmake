# Warnings are set per target so that third-party code keeps its own flags.
function(gifconv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
