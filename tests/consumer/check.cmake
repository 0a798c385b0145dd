# Installs the build into a fresh prefix, then configures, builds and runs the consumer project
# against it, and (when PYTHON is given) imports the installed Python module from elsewhere.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCLOUD=... -DLIBDIR=lib
#         [-DPYTHON=... -DPYTHON_DIR=...] -P check.cmake
foreach(_v BUILD_DIR SOURCE_DIR WORK_DIR CLOUD LIBDIR)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "check.cmake: ${_v} not given")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${_rc}):\n${_out}\n${_err}")
  endif()
  set(run_output "${_out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(_f bin/orla-classify share/orla/Networks/VORLAK_binary.net include/orla/geometry/Geometry.h
           include/orla/Stuff/Containers/PropertyMap.h ${LIBDIR}/liborla_geometry.a
           ${LIBDIR}/cmake/orla/orlaConfig.cmake)
  if(NOT EXISTS "${prefix}/${_f}")
    message(FATAL_ERROR "not installed: ${_f}")
  endif()
endforeach()

run("configure the consumer" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer"
    -B "${WORK_DIR}/build" "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release)
run("build the consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run("run the consumer" "${WORK_DIR}/build/consumer" "${CLOUD}")
message(STATUS "consumer: ${run_output}")
if(NOT run_output MATCHES "(^|\n)XYZ 12 points, 4 neighbours, 12 classes by 2-class network")
  message(FATAL_ERROR "unexpected consumer output: ${run_output}")
endif()

# The installed Python module, imported from another folder: it must find its networks. (The
# script holds no semicolon: run() passes its arguments on as a list.)
if(PYTHON)
  set(ENV{PYTHONPATH} "${prefix}/${PYTHON_DIR}")
  run("import the installed Python module" "${PYTHON}" -c
      "import os, orla
assert os.path.realpath(orla.__file__).startswith(os.path.realpath('${prefix}')), orla.__file__
assert os.path.isfile(os.path.join(orla.networks_dir(), 'VORLAK_binary.net')), orla.networks_dir()
c = orla.read_cloud('${CLOUD}')
print(c.format, len(c.points), len(orla.classify(c.points, c.normals)))"
      WORKING_DIRECTORY "${WORK_DIR}")
  message(STATUS "python: ${run_output}")
  if(NOT run_output MATCHES "(^|\n)XYZ 12 12\n")
    message(FATAL_ERROR "unexpected output of the installed Python module: ${run_output}")
  endif()
endif()
