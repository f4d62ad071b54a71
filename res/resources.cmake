# mirelkin_windows_resources(TARGET): adds the program's resources (icon group
# 32512, version record, manifest) to an executable of the Windows build.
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
  set(rc "${CMAKE_BINARY_DIR}/generated/mirelkin.rc")
  configure_file("${root}/res/mirelkin.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${MIRELKIN_ICON_FILE}" "${MIRELKIN_MANIFEST_FILE}")
endfunction()
