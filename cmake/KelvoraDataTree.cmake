# The programs' "Data" folder in the build tree: a copy of the repository's
# data folder, brought up to date by every build. The programs write into
# their Data folder (a server's Corvane there gets scenes, side files and
# thumbnails), so nothing in it links into the repository, which the
# programs never write.
#
# Each build copies the files of data/ that differ, removes links left by
# earlier layouts and the copies whose source left data/ (the list of copied
# files is kept beside the folder); what the build or the programs wrote
# there themselves (the demo Corvane's terrain) stays.
#   ke_data_tree(SOURCE DEST)   adds the target data-tree, which programs
#                               that read DEST depend on
function(ke_data_tree source dest)
  add_custom_target(data-tree ALL
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${source}" "-DDEST=${dest}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    VERBATIM)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # Links in the folder are removed, never followed.
  cmake_minimum_required(VERSION 3.21)
  set(manifest "${DEST}.files")
  if(IS_SYMLINK "${DEST}")
    file(REMOVE "${DEST}")
  endif()
  file(GLOB_RECURSE present LIST_DIRECTORIES true "${DEST}/*")
  foreach(entry IN LISTS present)
    if(IS_SYMLINK "${entry}")
      file(REMOVE "${entry}")
    endif()
  endforeach()
  file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
  if(EXISTS "${manifest}")
    file(STRINGS "${manifest}" copied)
    foreach(entry IN LISTS copied)
      if(NOT entry IN_LIST files)
        file(REMOVE "${DEST}/${entry}")
      endif()
    endforeach()
  endif()
  foreach(entry IN LISTS files)
    get_filename_component(folder "${DEST}/${entry}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${SOURCE}/${entry}" "${DEST}/${entry}" ONLY_IF_DIFFERENT)
  endforeach()
  list(JOIN files "\n" listed)
  file(WRITE "${manifest}" "${listed}\n")
endif()
