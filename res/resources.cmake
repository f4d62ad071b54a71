# mirelkin_program_version(ROOT): sets MIRELKIN_VERSION ("1.2.3") and
# MIRELKIN_VERSION_MAJOR, _MINOR, _PATCH and _TWEAK (0 when not given) in the
# caller's scope. Inside the program's own build they are the project's;
# another project (the Windows cross build) reads them from the project()
# line of ROOT/CMakeLists.txt and configures again when that file changes.
function(mirelkin_program_version root)
  if(DEFINED mirelkin_VERSION)
    set(version "${mirelkin_VERSION}")
  else()
    set(top "${root}/CMakeLists.txt")
    file(STRINGS "${top}" line REGEX "^project\\(mirelkin VERSION " LIMIT_COUNT 1)
    if(NOT line MATCHES "^project\\(mirelkin VERSION ([0-9]+(\\.[0-9]+)*)")
      message(FATAL_ERROR "no project(mirelkin VERSION ...) line in ${top}")
    endif()
    set(version "${CMAKE_MATCH_1}")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${top}")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(APPEND parts 0 0 0 0)
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  list(GET parts 3 tweak)
  set(MIRELKIN_VERSION "${version}" PARENT_SCOPE)
  set(MIRELKIN_VERSION_MAJOR "${major}" PARENT_SCOPE)
  set(MIRELKIN_VERSION_MINOR "${minor}" PARENT_SCOPE)
  set(MIRELKIN_VERSION_PATCH "${patch}" PARENT_SCOPE)
  set(MIRELKIN_VERSION_TWEAK "${tweak}" PARENT_SCOPE)
endfunction()

# mirelkin_windows_resources(TARGET): adds the program's resources (icon group
# 32512, version record, manifest) to an executable of the Windows build.
# The version record carries the version of project(mirelkin ...).
# The icon is icons/icon.ico once it exists, the stand-in res/test_icon.ico
# until then.
function(mirelkin_windows_resources target)
  set(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..")
  get_filename_component(root "${root}" ABSOLUTE)
  if(EXISTS "${root}/icons/icon.ico")
    set(MIRELKIN_ICON_FILE "${root}/icons/icon.ico")
  else()
    set(MIRELKIN_ICON_FILE "${root}/res/test_icon.ico")
  endif()
  # Configure again when icons/icon.ico comes or goes (the folder changes).
  if(IS_DIRECTORY "${root}/icons")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${root}/icons")
  else()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${root}")
  endif()
  set(MIRELKIN_MANIFEST_FILE "${root}/res/mirelkin.manifest")
  mirelkin_program_version("${root}")
  set(rc "${CMAKE_BINARY_DIR}/generated/mirelkin.rc")
  configure_file("${root}/res/mirelkin.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${MIRELKIN_ICON_FILE}" "${MIRELKIN_MANIFEST_FILE}")
endfunction()
