# The Qt renderer of the view tree, on Qt's offscreen platform: no X server, no buses.
lumerest_test(renderer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewTreeWidgetTest.cpp ${CMAKE_CURRENT_LIST_DIR}/KeyCaptureTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SymbolsTest.cpp
  LIBS lumerest_platform_linux lumerest_app lumerest_platform_sim)
# The model headers use emit() as a name; Qt must not turn it into a keyword here.
target_compile_definitions(renderer_tests PRIVATE QT_NO_KEYWORDS)

# Renders the popover to PNG files in light and dark palettes (screenshots without a display).
add_executable(lumerest-render-popover ${CMAKE_CURRENT_LIST_DIR}/RenderPopover.cpp)
target_link_libraries(lumerest-render-popover PRIVATE lumerest_platform_linux lumerest_app lumerest_platform_sim
  lumerest_warnings)
target_include_directories(lumerest-render-popover PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(lumerest-render-popover PRIVATE QT_NO_KEYWORDS
  LUMEREST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME render_popover_pictures
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/render_popover_check.sh $<TARGET_FILE:lumerest-render-popover>)
