# kevra_check_listed_subdirectories(): called after a list's add_subdirectory
# lines.  A directory with its own CMakeLists.txt that the list leaves out
# would never build or run, and nothing else would say so.
function(kevra_check_listed_subdirectories)
  get_property(registered DIRECTORY PROPERTY SUBDIRECTORIES)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(EXISTS ${entry}/CMakeLists.txt AND NOT entry IN_LIST registered)
      message(FATAL_ERROR "${entry}: a directory not listed in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
