# Source lists of the units, shared by every host build. Each folder's .cpp
# files belong to one binary (see DESIGN.md's table of binaries), but for
# the argument readers that more than one module uses (the handle check,
# the cost and weight readers of labrixnew and labrixset): those are
# compiled once, into liblabrix, so that every module uses one copy.
#
# The moves are compiled in units of their own, one per neighbourhood and
# family of cost forms (optimizer/move_instances.h); they come first, so
# that the build's jobs start with the longest units. The core has the
# table costs, all the modules build; the cost functions of the C++
# interface (LABRIX_COST_FUNCTION_SOURCES) are added where that interface
# is used: the native build's tests, benchmarks and fuzzers.
file(GLOB LABRIX_MOVE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/optimizer/moves/*_grid.cpp)
file(GLOB LABRIX_PLAIN_MOVE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/optimizer/moves/*.cpp)
list(REMOVE_ITEM LABRIX_PLAIN_MOVE_SOURCES ${LABRIX_MOVE_SOURCES})
list(APPEND LABRIX_MOVE_SOURCES ${LABRIX_PLAIN_MOVE_SOURCES})
file(GLOB LABRIX_CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/allocation/*.cpp
  ${PROJECT_SOURCE_DIR}/optimizer/*.cpp
  ${PROJECT_SOURCE_DIR}/cutengine/*.cpp)
list(PREPEND LABRIX_CORE_SOURCES ${LABRIX_MOVE_SOURCES})
set(LABRIX_SHARED_MODULE_SOURCES ${PROJECT_SOURCE_DIR}/creator/creator_inputs.cpp
  ${PROJECT_SOURCE_DIR}/gateway/get_handle.cpp)
list(APPEND LABRIX_CORE_SOURCES ${LABRIX_SHARED_MODULE_SOURCES})
file(GLOB LABRIX_COST_FUNCTION_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/optimizer/cost_functions/*.cpp)
file(GLOB LABRIX_GATEWAY_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gateway/*.cpp)
file(GLOB LABRIX_CREATOR_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/creator/*.cpp)
file(GLOB LABRIX_UPDATER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/updater/*.cpp)
list(REMOVE_ITEM LABRIX_GATEWAY_SOURCES ${LABRIX_SHARED_MODULE_SOURCES})
list(REMOVE_ITEM LABRIX_CREATOR_SOURCES ${LABRIX_SHARED_MODULE_SOURCES})
file(GLOB LABRIX_COLSHIFT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/colshift/*.cpp)
file(GLOB LABRIX_TOOLBOX_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/toolbox/*.m)
