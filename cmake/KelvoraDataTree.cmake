# The programs' "Data" folder in the build tree: a real folder whose entries
# link to the repository's data folder, except along one kept path, whose
# folders are real folders of the build tree in turn. Files the build writes
# along that path (the demo Corvane's terrain) stay in the build tree; the
# repository is never written. Entries added to data/ appear at the next
# configuration.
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
  file(GLOB entries RELATIVE "${source}" "${source}/*")
  foreach(entry IN LISTS entries)
    if(NOT entry STREQUAL first AND NOT EXISTS "${dest}/${entry}" AND NOT IS_SYMLINK "${dest}/${entry}")
      file(CREATE_LINK "${source}/${entry}" "${dest}/${entry}" SYMBOLIC)
    endif()
  endforeach()
  if(NOT first STREQUAL "")
    ke_data_tree("${source}/${first}" "${dest}/${first}" "${rest}")
  endif()
endfunction()
