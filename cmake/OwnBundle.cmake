# A second bundle of the downloader, built from the same sources with settings of its own
# (download port, system root), so that it shares nothing fixed with the demo or the
# default bundle's tests:
#   lumidesk_add_own_bundle(DIR <dir> PORT <port> EXECUTABLE <target> BUNDLE <target> [EXCLUDE_FROM_ALL])
# makes <dir>/LumideskDownloader.app with the executable, the resources, the statistics
# tool and the askpass helper beside it, all behind the BUNDLE target. Its forum is on PORT + 1, its root <dir>/root.
function(lumidesk_add_own_bundle)
  cmake_parse_arguments(B "EXCLUDE_FROM_ALL" "DIR;PORT;EXECUTABLE;BUNDLE" "" ${ARGN})
  set(bundle ${B_DIR}/LumideskDownloader.app)
  math(EXPR forum_port "${B_PORT} + 1")
  # Plain variables here shadow the cache's for this header only.
  set(LUMIDESK_DOWNLOAD_HOST "127.0.0.1:${B_PORT}")
  set(LUMIDESK_UPDATE_HOST "127.0.0.1:${B_PORT}")
  set(LUMIDESK_FORUM_HOST "127.0.0.1:${forum_port}")
  set(LUMIDESK_SYSTEM_ROOT "${B_DIR}/root")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/LumideskSettings.h.in ${B_DIR}/generated/LumideskSettings.h @ONLY)

  # Only the settings differ: their one source, compiled against the other header. Its
  # object comes before the libraries, so platform_core's copy is never linked in.
  add_library(${B_BUNDLE}_settings OBJECT ${CMAKE_SOURCE_DIR}/platform/Settings.cpp)
  target_include_directories(${B_BUNDLE}_settings BEFORE PRIVATE ${B_DIR}/generated)

  set(exclude "")
  set(all ALL)
  if(B_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
    set(all "")
  endif()
  add_executable(${B_EXECUTABLE} ${exclude} ${CMAKE_SOURCE_DIR}/app/main.cpp $<TARGET_OBJECTS:${B_BUNDLE}_settings>)
  target_link_libraries(${B_EXECUTABLE} PRIVATE
    $<LINK_LIBRARY:WHOLE_ARCHIVE,lumidesk_flow> $<LINK_LIBRARY:WHOLE_ARCHIVE,platform_qt>)
  set_target_properties(${B_EXECUTABLE} PROPERTIES
    OUTPUT_NAME LumideskDownloader RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS)

  # The rest of the bundle: the resources and the statistics tool beside the executable.
  file(GLOB resource_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.png ${CMAKE_SOURCE_DIR}/resources/*.desc)
  set(bundle_files "")
  foreach(f ${resource_files})
    get_filename_component(name ${f} NAME)
    set(copy ${bundle}/Contents/Resources/${name})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Contents/Resources
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${copy}
      DEPENDS ${f})
    list(APPEND bundle_files ${copy})
  endforeach()
  set(statistics ${bundle}/Contents/MacOS/WebStatistics)
  add_custom_command(OUTPUT ${statistics}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Contents/MacOS
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:WebStatistics> ${statistics}
    DEPENDS WebStatistics $<TARGET_FILE:WebStatistics>)
  list(APPEND bundle_files ${statistics})
  set(askpass ${bundle}/Contents/MacOS/lumidesk-askpass)
  add_custom_command(OUTPUT ${askpass}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Contents/MacOS
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:lumidesk_askpass> ${askpass}
    DEPENDS lumidesk_askpass $<TARGET_FILE:lumidesk_askpass>)
  list(APPEND bundle_files ${askpass})
  add_custom_target(${B_BUNDLE} ${all} DEPENDS ${bundle_files})
  add_dependencies(${B_BUNDLE} ${B_EXECUTABLE})
endfunction()
