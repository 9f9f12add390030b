# A small conversion costs little more than the pages the program touches on
# the way: each page of code read for the first time is a page fault, and a
# fault costs more than all the instructions a 1 x 1 picture runs. So the
# engine and the front end put every function and object in a section of its
# own, and the program's link drops the ones nothing calls and, with lld,
# lays out the functions a small conversion runs side by side
# (frontend/startup_order.txt, remade by scripts/startup_order.sh), where
# they would otherwise be strewn over the whole 2 MiB of code.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" GIFCONV_HAVE_LLD)

function(gifconv_sections target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
endfunction()

# Links the program with its unused sections dropped and, where lld is at
# hand, the functions named in `order_file` first, in that order (names that
# no longer exist are skipped: a stale list only costs speed).
function(gifconv_startup_layout target order_file)
  if(GIFCONV_SANITIZE OR GIFCONV_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  if(GIFCONV_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld
      LINKER:--symbol-ordering-file=${order_file} LINKER:--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order_file})
  endif()
endfunction()

# The program is linked whole, C library included: loading shared objects
# (the dynamic loader mapping and relocating them, the pages that touches) is
# most of what a small conversion costs. It stays position independent, so
# its addresses are still randomised. Metafiles, whose rasteriser is loaded at
# run time, are played by a dynamic helper program (gifconv-metafile). Where
# the toolchain cannot link so, the program carries at least its own C++
# runtime.
check_linker_flag(CXX "-static-pie" GIFCONV_HAVE_STATIC_PIE)
function(gifconv_static_program target)
  if(GIFCONV_SANITIZE OR GIFCONV_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  # Only with the codecs as archives: a program linked whole cannot take
  # the shared ones in.
  if(GIFCONV_HAVE_STATIC_PIE AND GIFCONV_CODECS_ARCHIVED)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
