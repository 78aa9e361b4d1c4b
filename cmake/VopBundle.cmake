# Bundle assembly: plug-in bundles (<name>.plugin) and application bundles (<App>.app) as the
# macOS layout has them, in the build tree.
#
# vop_plugin_bundle(<target> NAME <bundle name>
#                   SOURCES <sources...> [LINK <libraries...>]
#                   [EXPORTS <symbols...>]              only these are exported (default: none)
#                   [RESOURCES <files or folders...>]   copied into Contents/Resources
#                   [LIBRARIES <targets or files...>]   copied into Contents/Libraries
#                   [OPTIONAL_LIBRARIES <targets...>]   the same, for targets that may not exist
#                   [APPS <app targets...>]             made by vop_app_bundle, copied into
#                   [APP_DESTINATION <folder>]          Contents/<folder> (default MacOS/Resources)
#                   [OUTPUT_DIRECTORY <dir>])           where the bundle goes (default: this binary dir)
#
# <target> is the shared object <bundle>/Contents/MacOS/<name>; <target>_contents copies the rest
# and is built with ALL (building it alone makes the whole bundle). The target property VOP_BUNDLE_DIR holds the bundle's folder.
#
# vop_app_bundle(<target> NAME <App> SOURCES ... [LINK ...] [RESOURCES <folders or files...>])
# makes the executable <App>.app/Contents/MacOS/<App>; RESOURCES are copied into
# Contents/Resources (a folder's content, or the file) before the executable is complete.

function(vop_plugin_bundle target)
  cmake_parse_arguments(ARG "" "NAME;APP_DESTINATION;OUTPUT_DIRECTORY"
                        "SOURCES;LINK;EXPORTS;RESOURCES;LIBRARIES;OPTIONAL_LIBRARIES;APPS" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "vop_plugin_bundle(${target}): NAME is required")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT ARG_APP_DESTINATION)
    set(ARG_APP_DESTINATION MacOS/Resources)
  endif()
  set(bundle ${ARG_OUTPUT_DIRECTORY}/${ARG_NAME}.plugin)

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${ARG_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    VOP_BUNDLE_DIR ${bundle})

  # Only the entry points leave the shared object: symbols of the static libraries it links stay
  # inside, and a version script hides whatever else a header gave default visibility.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  set(globals "")
  foreach(symbol IN LISTS ARG_EXPORTS)
    string(APPEND globals " ${symbol};")
  endforeach()
  if(globals)
    set(globals "global:${globals} ")
  endif()
  file(CONFIGURE OUTPUT ${script} CONTENT "{ ${globals}local: *; };\n")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${script})
  if(NOT VOP_SANITIZE AND NOT VOP_FUZZ AND NOT VOP_TSAN)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})

  set_target_properties(${target} PROPERTIES
    VOP_BUNDLE_RESOURCES "${ARG_RESOURCES}"
    VOP_BUNDLE_LIBRARIES "${ARG_LIBRARIES}"
    VOP_BUNDLE_OPTIONAL_LIBRARIES "${ARG_OPTIONAL_LIBRARIES}"
    VOP_BUNDLE_APPS "${ARG_APPS}"
    VOP_BUNDLE_APP_DESTINATION "${ARG_APP_DESTINATION}"
    VOP_BUNDLE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # Targets named here may be defined by modules configured later: finish at the end.
  # (Arguments of a deferred call are expanded when it runs, so the name is spelled out now.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _vop_bundle_contents [[${target}]])")
endfunction()

function(_vop_bundle_contents target)
  get_target_property(bundle ${target} VOP_BUNDLE_DIR)
  get_target_property(resources ${target} VOP_BUNDLE_RESOURCES)
  get_target_property(libraries ${target} VOP_BUNDLE_LIBRARIES)
  get_target_property(optional ${target} VOP_BUNDLE_OPTIONAL_LIBRARIES)
  get_target_property(apps ${target} VOP_BUNDLE_APPS)
  get_target_property(appDestination ${target} VOP_BUNDLE_APP_DESTINATION)
  get_target_property(sourceDir ${target} VOP_BUNDLE_SOURCE_DIR)
  set(outputs "")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle)
  file(MAKE_DIRECTORY ${bundle}/Contents/Resources ${bundle}/Contents/Libraries ${stamp})

  foreach(item IN LISTS resources)
    if(NOT IS_ABSOLUTE ${item})
      set(item ${sourceDir}/${item})
    endif()
    get_filename_component(name ${item} NAME)
    if(IS_DIRECTORY ${item})
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${item}/*)
      add_custom_command(OUTPUT ${stamp}/resource_${name}.stamp
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${item} ${bundle}/Contents/Resources/${name}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}/resource_${name}.stamp
        DEPENDS ${files} VERBATIM)
      list(APPEND outputs ${stamp}/resource_${name}.stamp)
    else()
      add_custom_command(OUTPUT ${bundle}/Contents/Resources/${name}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${item} ${bundle}/Contents/Resources/${name}
        DEPENDS ${item} VERBATIM)
      list(APPEND outputs ${bundle}/Contents/Resources/${name})
    endif()
  endforeach()

  set(libraryTargets "")
  foreach(item IN LISTS optional)
    if(TARGET ${item})
      list(APPEND libraryTargets ${item})
    endif()
  endforeach()
  foreach(item IN LISTS libraries)
    if(TARGET ${item})
      list(APPEND libraryTargets ${item})
    else()
      if(NOT IS_ABSOLUTE ${item})
        set(item ${sourceDir}/${item})
      endif()
      get_filename_component(name ${item} NAME)
      add_custom_command(OUTPUT ${bundle}/Contents/Libraries/${name}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${item} ${bundle}/Contents/Libraries/${name}
        DEPENDS ${item} VERBATIM)
      list(APPEND outputs ${bundle}/Contents/Libraries/${name})
    endif()
  endforeach()
  foreach(lib IN LISTS libraryTargets)
    add_custom_command(OUTPUT ${stamp}/library_${lib}.stamp
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> ${bundle}/Contents/Libraries/$<TARGET_FILE_NAME:${lib}>
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}/library_${lib}.stamp
      DEPENDS ${lib} VERBATIM)
    list(APPEND outputs ${stamp}/library_${lib}.stamp)
  endforeach()

  foreach(app IN LISTS apps)
    if(NOT TARGET ${app})
      message(FATAL_ERROR "bundle ${target}: application target ${app} does not exist")
    endif()
    get_target_property(appDir ${app} VOP_APP_BUNDLE_DIR)
    get_target_property(appName ${app} VOP_APP_BUNDLE_NAME)
    add_custom_command(OUTPUT ${stamp}/app_${app}.stamp
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${appDir} ${bundle}/Contents/${appDestination}/${appName}.app
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}/app_${app}.stamp
      DEPENDS ${app} VERBATIM)
    list(APPEND outputs ${stamp}/app_${app}.stamp)
  endforeach()

  add_custom_target(${target}_contents ALL DEPENDS ${outputs})
  add_dependencies(${target}_contents ${target})
  # Building <target>_contents makes the whole bundle, the system libraries copied in included.
  get_target_property(copies ${target} VOP_BUNDLE_LIBRARY_COPIES)
  if(copies)
    add_dependencies(${target}_contents ${copies})
  endif()
endfunction()

function(vop_app_bundle target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIRECTORY" "SOURCES;LINK;RESOURCES" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "vop_app_bundle(${target}): NAME is required")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(app ${ARG_OUTPUT_DIRECTORY}/${ARG_NAME}.app)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${app}/Contents/MacOS
    VOP_APP_BUNDLE_DIR ${app}
    VOP_APP_BUNDLE_NAME ${ARG_NAME})
  file(MAKE_DIRECTORY ${app}/Contents/Resources)
  if(ARG_RESOURCES)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.stamp)
    set(commands "")
    set(inputs "")
    foreach(item IN LISTS ARG_RESOURCES)
      if(NOT IS_ABSOLUTE ${item})
        set(item ${CMAKE_CURRENT_SOURCE_DIR}/${item})
      endif()
      if(IS_DIRECTORY ${item})
        file(GLOB_RECURSE files CONFIGURE_DEPENDS ${item}/*)
        list(APPEND inputs ${files})
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${item} ${app}/Contents/Resources)
      else()
        list(APPEND inputs ${item})
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${item} ${app}/Contents/Resources/)
      endif()
    endforeach()
    add_custom_command(OUTPUT ${stamp} ${commands} COMMAND ${CMAKE_COMMAND} -E touch ${stamp} DEPENDS ${inputs} VERBATIM)
    add_custom_target(${target}_resources DEPENDS ${stamp})
    add_dependencies(${target} ${target}_resources)
  endif()
endfunction()

# vop_bundle_library(<plug-in target> FILE <file> NAME <file name>) copies a library that is not a
# target of this build (a system library) into the bundle's Contents/Libraries under the name the
# plug-in loads it by, e.g. the system's libcrypto as "libcrypto.3.dylib". Symbolic links are
# followed: the bundle gets the file itself.
function(vop_bundle_library target)
  cmake_parse_arguments(ARG "" "FILE;NAME" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_NAME)
    message(FATAL_ERROR "vop_bundle_library(${target}): FILE and NAME are required")
  endif()
  get_target_property(bundle ${target} VOP_BUNDLE_DIR)
  file(REAL_PATH "${ARG_FILE}" source)
  set(destination ${bundle}/Contents/Libraries/${ARG_NAME})
  add_custom_command(OUTPUT ${destination}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Contents/Libraries
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${destination}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "${ARG_NAME}" suffix)
  add_custom_target(${target}_library_${suffix} ALL DEPENDS ${destination})
  add_dependencies(${target}_library_${suffix} ${target})
  set_property(TARGET ${target} APPEND PROPERTY VOP_BUNDLE_LIBRARY_COPIES ${target}_library_${suffix})
endfunction()
