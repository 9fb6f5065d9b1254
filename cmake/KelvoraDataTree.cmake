# The programs' "Data" folder in the build tree: a tree of real folders whose
# files link to the repository's data folder (the asset sources never enter
# linked folders); the kept path links nothing of its own. Files the build writes
# along that path (the demo Corvane's terrain) stay in the build tree; the
# repository is never written. An entry added to one of the mirrored folders
# re-runs the configuration at the next build, which links it.
#   ke_data_tree(SOURCE DEST KEPT_PATH)   e.g. KEPT_PATH "Sdk/Corvane/Voxels/Terrain"
function(ke_data_tree source dest kept)
  if(IS_SYMLINK "${dest}")
    file(REMOVE "${dest}")
  endif()
  file(MAKE_DIRECTORY "${dest}")
  set(first "${kept}")
  set(rest "")
  string(FIND "${kept}" "/" slash)
  if(NOT slash EQUAL -1)
    string(SUBSTRING "${kept}" 0 ${slash} first)
    math(EXPR next "${slash} + 1")
    string(SUBSTRING "${kept}" ${next} -1 rest)
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(GLOB entries RELATIVE "${source}" "${source}/*")
  foreach(entry IN LISTS entries)
    if(entry STREQUAL first)
      continue()
    endif()
    if(IS_DIRECTORY "${source}/${entry}" AND NOT IS_SYMLINK "${source}/${entry}")
      # The asset sources never enter linked folders: every folder is a real
      # one that links its files.
      ke_data_tree("${source}/${entry}" "${dest}/${entry}" "")
    elseif(NOT EXISTS "${dest}/${entry}" AND NOT IS_SYMLINK "${dest}/${entry}")
      file(CREATE_LINK "${source}/${entry}" "${dest}/${entry}" SYMBOLIC)
    endif()
  endforeach()
  # Links whose entry left the repository go too (real files stay).
  file(GLOB present RELATIVE "${dest}" LIST_DIRECTORIES true "${dest}/*")
  foreach(entry IN LISTS present)
    if(IS_SYMLINK "${dest}/${entry}" AND NOT EXISTS "${source}/${entry}")
      file(REMOVE "${dest}/${entry}")
    endif()
  endforeach()
  if(NOT first STREQUAL "")
    ke_data_tree("${source}/${first}" "${dest}/${first}" "${rest}")
  endif()
endfunction()
