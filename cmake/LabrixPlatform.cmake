# What differs between the systems the modules are built on.
#
# Warnings: GCC and Clang take -Wall -Wextra; MSVC has its own levels.
#
# The modules find liblabrix beside themselves, wherever the folder is moved:
# through an rpath relative to the loading module, $ORIGIN on ELF systems and
# @loader_path on macOS (whose liblabrix names itself @rpath/liblabrix.dylib,
# CMake's default there). Windows has no rpath: a DLL that a module needs is
# found in the module's own folder when the host loads the module with the
# altered search path, as MATLAB does for MEX files.
#
# Windows also exports nothing from a DLL unless told: liblabrix (and the test
# host's stand-in for the host libraries) export every symbol, so the modules
# link against them without an export macro in every header. The core shares
# functions only, no global data, across that boundary.
if(MSVC)
  add_compile_options(/W3)
else()
  add_compile_options(-Wall -Wextra)
endif()

if(APPLE)
  set(LABRIX_LOADER_RPATH "@loader_path")
elseif(WIN32)
  set(LABRIX_LOADER_RPATH "")
else()
  set(LABRIX_LOADER_RPATH "\$ORIGIN")
endif()

# A module or library that finds its companions in its own folder.
function(labrix_loader_relative target)
  if(LABRIX_LOADER_RPATH)
    set_target_properties(${target} PROPERTIES
      BUILD_RPATH "${LABRIX_LOADER_RPATH}" INSTALL_RPATH "${LABRIX_LOADER_RPATH}")
  endif()
endfunction()

# A shared library whose symbols the modules link against.
function(labrix_exporting_library target)
  set_target_properties(${target} PROPERTIES WINDOWS_EXPORT_ALL_SYMBOLS ON)
  labrix_loader_relative(${target})
endfunction()
