# Shared build settings of the ORLA targets.
#
# orla_module(<name> [DEPS <targets>...]) makes the library target <name> from the .cpp files of
# the current folder (an INTERFACE target while the folder holds headers only). Every target
# includes from the repository root, so headers are named "Stuff/IO.h", "geometry/...". The
# module is installed with its headers (below include/orla/) and exported as orla::<name> by the
# package of cmake/OrlaPackage.cmake.

set(ORLA_WARNINGS -Wall -Wextra)
set(ORLA_SANITIZER_FLAGS "")
if(ORLA_SANITIZE)
  set(ORLA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(ORLA_TSAN)
  set(ORLA_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
# Fuzzing build (clang): coverage for libFuzzer everywhere, ASan + UBSan; fuzz/ links libFuzzer.
if(ORLA_FUZZ)
  set(ORLA_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
endif()

function(orla_common_options target scope)
  target_compile_options(${target} ${scope}
    "$<BUILD_INTERFACE:-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    ${ORLA_SANITIZER_FLAGS})
  target_link_options(${target} ${scope} ${ORLA_SANITIZER_FLAGS})
endfunction()

# Options for targets with sources of their own (warnings are ours to keep at zero).
function(orla_target_options target)
  target_compile_options(${target} PRIVATE ${ORLA_WARNINGS})
  orla_common_options(${target} PRIVATE)
endfunction()

function(orla_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
                                       "${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp")
  if(_sources)
    add_library(${name} STATIC ${_sources})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME orla_${name})
    target_include_directories(${name} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
                                              "$<INSTALL_INTERFACE:include/orla>")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    orla_target_options(${name})
    orla_common_options(${name} INTERFACE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
                                                 "$<INSTALL_INTERFACE:include/orla>")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    orla_common_options(${name} INTERFACE)
  endif()
  install(TARGETS ${name} EXPORT orlaTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/" DESTINATION "include/orla/${_folder}"
          FILES_MATCHING PATTERN "*.h")
  set_property(GLOBAL APPEND PROPERTY ORLA_MODULES ${name})
endfunction()
