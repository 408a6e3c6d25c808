# The preview window (QtWidgets); the drawings it shows come from their own
# library.
add_library(tarnwell_preview STATIC
  ${CMAKE_CURRENT_LIST_DIR}/preview_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap_view.cpp)
set_target_properties(tarnwell_preview PROPERTIES AUTOMOC ON)
target_link_libraries(tarnwell_preview
  PUBLIC tarnwell_progress tarnwell_core Qt6::Widgets
  PRIVATE tarnwell_drawings tarnwell_options)
