# The layers of src/ and the toolkit-free sources of each, for the desktop build and the web
# build alike. This is the one statement of the layer order: the libraries below are made from
# it, and tests/layers/check_layers.py checks every #include against the file that
# solvina_write_layers writes from it.

# The layers, lowest first; the folders of one layer, separated by commas, are siblings. A file
# may include its own folder and the folders of the layers below its own, never a sibling or a
# folder above. Each folder of a library layer is a static library that links the layers below
# it; the last layer holds the programs.
set(SOLVINA_LAYERS "platform" "imaging,png" "app" "cli,maker,web")
# The window files: the Qt side of the app layer (each name a .h and a .cpp), built into the
# window library and left out of the toolkit-free core, and the window program's folder. Only
# these include the toolkit.
set(SOLVINA_WINDOW_UNITS app/Unit1 app/Unit2 app/Startup app/QtDialogs)
set(SOLVINA_WINDOW_PROGRAM maker)

# The folders of the library layers (all but the programs'), lowest first.
set(SOLVINA_CORE_FOLDERS)
list(LENGTH SOLVINA_LAYERS _count)
math(EXPR _count "${_count} - 1")
list(SUBLIST SOLVINA_LAYERS 0 ${_count} _ranks)
foreach(_rank ${_ranks})
  string(REPLACE "," ";" _rank "${_rank}")
  list(APPEND SOLVINA_CORE_FOLDERS ${_rank})
endforeach()

# Every .cpp file of src/<layer>, less the window files, which belong to the window program,
# and the font libraries opened on first use, which the command-line tool links in their place.
function(solvina_core_sources layer out)
  get_filename_component(_root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  file(GLOB _src CONFIGURE_DEPENDS "${_root}/src/${layer}/*.cpp")
  foreach(_unit ${SOLVINA_WINDOW_UNITS} platform/FontLibraries)
    list(REMOVE_ITEM _src "${_root}/src/${_unit}.cpp")
  endforeach()
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# The layers and the window files as the layer check reads them: a line "layer FOLDER..." per
# layer, lowest first, and a line "window NAME" per window file or folder.
function(solvina_write_layers path)
  set(_text "# The layers of src/ and its window files, from cmake/CoreSources.cmake.\n")
  foreach(_rank ${SOLVINA_LAYERS})
    string(REPLACE "," " " _rank "${_rank}")
    string(APPEND _text "layer ${_rank}\n")
  endforeach()
  foreach(_unit ${SOLVINA_WINDOW_UNITS} ${SOLVINA_WINDOW_PROGRAM})
    string(APPEND _text "window ${_unit}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${path}" CONTENT "${_text}" @ONLY)
endfunction()
