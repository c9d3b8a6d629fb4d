# Writes the link graph of our desktop targets to target-graph.txt in the build folder, one
# "target: library;library;…" line each (direct PUBLIC, PRIVATE and INTERFACE libraries), so the
# test over the target graph can check which way the dependencies go.
set(lumerest_graph_targets
  lumerest_platform lumerest_platform_xkb lumerest_platform_freedesktop lumerest_platform_x11
  lumerest_platform_wayland lumerest_platform_qt lumerest_platform_linux lumerest_app LumerestCore ddc ddc_linux)
set(lumerest_graph_text "")
foreach(target ${lumerest_graph_targets})
  if(TARGET ${target})
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(all "")
    foreach(library ${direct} ${interface})
      # Private dependencies of static libraries show up wrapped as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
      if(library AND NOT library MATCHES "NOTFOUND$" AND NOT library STREQUAL "lumerest_warnings")
        list(APPEND all "${library}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES all)
    string(APPEND lumerest_graph_text "${target}: ${all}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/target-graph.txt "${lumerest_graph_text}")
