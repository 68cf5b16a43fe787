# Configures (first time only), builds and freshly installs a release build of
# the tree under PLAZE_STAGE/prefix, for the installation tests.  ctest runs
# it once before them; a test process started by hand runs it itself.
#   cmake -DPLAZE_SOURCE_DIR=... -DPLAZE_STAGE=... -P install_stage.cmake
if(NOT PLAZE_SOURCE_DIR OR NOT PLAZE_STAGE)
  message(FATAL_ERROR "needs -DPLAZE_SOURCE_DIR and -DPLAZE_STAGE")
endif()
set(_build ${PLAZE_STAGE}/build)
set(_prefix ${PLAZE_STAGE}/prefix)
if(NOT EXISTS ${_build}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PLAZE_SOURCE_DIR} -B ${_build} -DCMAKE_BUILD_TYPE=Release
            -DPLAZE_TESTS=OFF -DCMAKE_INSTALL_PREFIX=${_prefix}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "configure failed")
  endif()
endif()
cmake_host_system_information(RESULT _jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${_build} -j ${_jobs} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "build failed")
endif()
file(REMOVE_RECURSE ${_prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${_build} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
