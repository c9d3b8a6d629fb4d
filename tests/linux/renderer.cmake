# The Qt renderer of the view tree, on Qt's offscreen platform: no X server, no buses.
lumerest_test(renderer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewTreeWidgetTest.cpp ${CMAKE_CURRENT_LIST_DIR}/KeyCaptureTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SymbolsTest.cpp
  LIBS lumerest_platform_linux lumerest_app lumerest_platform_sim)
# The model headers use emit() as a name; Qt must not turn it into a keyword here.
target_compile_definitions(renderer_tests PRIVATE QT_NO_KEYWORDS)
