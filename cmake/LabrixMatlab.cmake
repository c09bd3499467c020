# The MATLAB build through CMake's FindMatlab. It cannot be tested here (no
# MATLAB on our machines); it mirrors the Octave build: one shared liblabrix
# and the modules beside it, which find it there through a loader-relative
# path (see LabrixPlatform.cmake: $ORIGIN, @loader_path, or Windows' own
# search of the module's folder; liblabrix exports all its symbols there).
find_package(Matlab REQUIRED COMPONENTS MX_LIBRARY MEX_COMPILER)
set(LABRIX_MEX_DIR ${PROJECT_BINARY_DIR}/mex)
# The core's interrupt poll is answered by utIsInterruptPending from libut
# (FindMatlab names no component for it: it sits beside libmx).
add_library(labrix_matlab SHARED ${LABRIX_CORE_SOURCES} ${PROJECT_SOURCE_DIR}/hosts/matlab_interrupt.cpp
  ${PROJECT_SOURCE_DIR}/hosts/system_heap.cpp)
find_library(LABRIX_MATLAB_UT_LIBRARY NAMES ut libut
  HINTS ${Matlab_ROOT_DIR}/bin/glnxa64 ${Matlab_ROOT_DIR}/bin/maci64 ${Matlab_ROOT_DIR}/bin/maca64
        ${Matlab_ROOT_DIR}/extern/lib/win64/microsoft
  NO_DEFAULT_PATH REQUIRED)
target_include_directories(labrix_matlab PRIVATE ${Matlab_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR})
# The default threads of a solve are capped by MATLAB's maxNumCompThreads.
target_compile_definitions(labrix_matlab PRIVATE LABRIX_HOST_MATLAB=1)
target_link_libraries(labrix_matlab PRIVATE ${Matlab_MEX_LIBRARY} ${Matlab_MX_LIBRARY} ${LABRIX_MATLAB_UT_LIBRARY}
  Threads::Threads)
set_target_properties(labrix_matlab PROPERTIES OUTPUT_NAME labrix LIBRARY_OUTPUT_DIRECTORY ${LABRIX_MEX_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${LABRIX_MEX_DIR})
labrix_exporting_library(labrix_matlab)
matlab_add_mex(NAME labrixgate_matlab SRC ${LABRIX_GATEWAY_SOURCES} OUTPUT_NAME labrixgate LINK_TO labrix_matlab)
matlab_add_mex(NAME labrixnew_matlab SRC ${LABRIX_CREATOR_SOURCES} OUTPUT_NAME labrixnew LINK_TO labrix_matlab)
matlab_add_mex(NAME labrixset_matlab SRC ${LABRIX_UPDATER_SOURCES} OUTPUT_NAME labrixset LINK_TO labrix_matlab)
matlab_add_mex(NAME colshift_matlab SRC ${LABRIX_COLSHIFT_SOURCES} OUTPUT_NAME colshift)
foreach(t labrixgate_matlab labrixnew_matlab labrixset_matlab colshift_matlab)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${t} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LABRIX_MEX_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${LABRIX_MEX_DIR})
  labrix_loader_relative(${t})
endforeach()

# The toolbox's help, class and demo files beside the modules, as in the
# Octave build: a help-only .m file in another folder would shadow its module.
add_custom_target(labrix_toolbox_matlab ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LABRIX_MEX_DIR}
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/toolbox -DDST=${LABRIX_MEX_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/CopyToolbox.cmake
  COMMENT "Copying the toolbox files into ${LABRIX_MEX_DIR}")
