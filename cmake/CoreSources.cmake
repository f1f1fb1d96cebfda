# The toolkit-free sources of one layer of the core, for the desktop build and the web build
# alike: every .cpp file of src/<layer>, less the Qt windows, their dialogs and their start-up,
# which belong to the window program, and the font libraries opened on first use, which the
# command-line tool links in their place.
function(solvina_core_sources layer out)
  get_filename_component(_root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  file(GLOB _src CONFIGURE_DEPENDS "${_root}/src/${layer}/*.cpp")
  list(FILTER _src EXCLUDE REGEX "/(Unit[0-9]+|Startup|QtDialogs|FontLibraries)\\.cpp$")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()
