# The engine is built in layers, one folder each, every layer depending only
# on the ones below it:
#
#   platform -> picture -> codec -> wmf
#   platform -> lzw;  picture -> color
#   color, lzw, codec, wmf -> frame -> gif -> draw -> api
#
# gifengine_layer(<name> <sources...>) makes the OBJECT library
# gifengine_<name> (alias gifengine::<name>) for one folder. Its dependencies
# are declared beside it, in that folder's CMakeLists.txt, with
# target_link_libraries(gifengine_<name> PUBLIC|PRIVATE gifengine::<layer>...);
# scripts/check_layers.py reads them from there and refuses any include of a
# folder that is not declared. The layers' objects are combined into the one
# library users link, gifengine, and into gifengine_internal, which the
# program, the tests, the fuzzers and the benchmarks link.
#
# Every layer is compiled with hidden symbols: a shared gifengine exports
# only what include/gifengine/ marks GIFENGINE_API (the api layer).
function(gifengine_layer name)
  add_library(gifengine_${name} OBJECT ${ARGN})
  add_library(gifengine::${name} ALIAS gifengine_${name})
  target_include_directories(gifengine_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  set_target_properties(gifengine_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  gifconv_warnings(gifengine_${name})
  gifconv_sections(gifengine_${name})
  set_property(GLOBAL APPEND PROPERTY GIFENGINE_LAYERS gifengine_${name})
endfunction()
