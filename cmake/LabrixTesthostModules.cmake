# liblabrix and the four modules as loadable binaries built against the
# test host instead of a real one: the test host's mex_host.cpp, built as a
# shared library, stands in for the host's MEX libraries (libmx, libmex), and
# its interrupt poll for the host's. Built for Windows with MinGW-w64
# (`make cross-windows`), this shows that the Windows build compiles and links
# with the exports that the modules need; the binaries are not run.
set(LABRIX_MEX_DIR ${PROJECT_BINARY_DIR}/mex)
if(WIN32)
  set(LABRIX_MEX_SUFFIX ".mexw64")
else()
  set(LABRIX_MEX_SUFFIX ".mex")
endif()

function(labrix_testhost_target target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testhost ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${LABRIX_MEX_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${LABRIX_MEX_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  if(MINGW)
    # The MinGW runtime, its POSIX threads included, goes into each binary
    # (-static), so that the folder needs no compiler DLLs beside it;
    # exporting every symbol must not re-export the runtime's, or the next
    # binary gets two definitions of them.
    target_link_options(${target} PRIVATE -static -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libpthread.a:libwinpthread.a)
  endif()
endfunction()

add_library(labrix_testhost SHARED ${PROJECT_SOURCE_DIR}/testhost/mex_host.cpp)
labrix_testhost_target(labrix_testhost)
labrix_exporting_library(labrix_testhost)

add_library(labrix_th SHARED ${LABRIX_CORE_SOURCES} ${PROJECT_SOURCE_DIR}/testhost/host_interrupt.cpp)
labrix_testhost_target(labrix_th)
labrix_exporting_library(labrix_th)
set_target_properties(labrix_th PROPERTIES OUTPUT_NAME labrix)
target_link_libraries(labrix_th PRIVATE labrix_testhost Threads::Threads)

function(labrix_testhost_module name)
  add_library(${name}_th MODULE ${ARGN})
  labrix_testhost_target(${name}_th)
  labrix_loader_relative(${name}_th)
  set_target_properties(${name}_th PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ${LABRIX_MEX_SUFFIX})
  target_link_libraries(${name}_th PRIVATE labrix_testhost)
endfunction()

labrix_testhost_module(labrixgate ${LABRIX_GATEWAY_SOURCES})
target_link_libraries(labrixgate_th PRIVATE labrix_th)
labrix_testhost_module(labrixnew ${LABRIX_CREATOR_SOURCES})
target_link_libraries(labrixnew_th PRIVATE labrix_th)
labrix_testhost_module(labrixset ${LABRIX_UPDATER_SOURCES})
target_link_libraries(labrixset_th PRIVATE labrix_th)
labrix_testhost_module(colshift ${LABRIX_COLSHIFT_SOURCES})
