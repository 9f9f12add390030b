# The engine is built in layers, one folder each, every layer depending only
# on the ones below it:
#
#   platform -> picture -> codec -> wmf
#   platform -> lzw;  picture -> color
#   color, lzw, codec, wmf -> frame -> gif -> draw
#
# gifengine_layer(<name> <sources...>) makes the OBJECT library
# gifengine_<name> (alias gifengine::<name>) for one folder. Its dependencies
# are declared beside it, in that folder's CMakeLists.txt, with
# target_link_libraries(gifengine_<name> PUBLIC|PRIVATE gifengine::<layer>...);
# scripts/check_layers.py reads them from there and refuses any include of a
# folder that is not declared. The layers' objects are combined into the one
# library users link, gifengine.
function(gifengine_layer name)
  add_library(gifengine_${name} OBJECT ${ARGN})
  add_library(gifengine::${name} ALIAS gifengine_${name})
  target_include_directories(gifengine_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  gifconv_warnings(gifengine_${name})
  set_property(GLOBAL APPEND PROPERTY GIFENGINE_LAYERS gifengine_${name})
endfunction()
