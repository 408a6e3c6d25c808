# The canvas and the two drawings of the preview window, on QtGui alone so
# that the command line can draw them without widgets or a display.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_library(tarnwell_drawings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_curve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/level_chart.cpp)
target_link_libraries(tarnwell_drawings PUBLIC tarnwell_core Qt6::Gui PRIVATE tarnwell_options)
