# The canvas and the two drawings of the preview window, on QtGui alone so
# that the command line can draw them without widgets or a display.
find_package(Qt6 REQUIRED COMPONENTS Gui)

# The level overview's curves as bare pixels, without Qt, for a command line
# that scans before it loads the toolkit.
add_library(tarnwell_level_curves STATIC ${CMAKE_CURRENT_LIST_DIR}/level_curves.cpp)
target_link_libraries(tarnwell_level_curves PUBLIC tarnwell_core PRIVATE tarnwell_options)

add_library(tarnwell_drawings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_curve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/level_chart.cpp)
target_link_libraries(tarnwell_drawings PUBLIC tarnwell_core tarnwell_level_curves Qt6::Gui
                                        PRIVATE tarnwell_options)
