# hlv_module(<name> SOURCES <files...> [LIBS <targets...>])
#
# One extension module of the package: halvoracore/<name>.cpython-311-*.so.
# Every module shares the precompiled pybind11 header of hlv_common and the
# same warning and visibility settings.

find_program(HLV_CCACHE ccache)
if(HLV_CCACHE)
  # Precompiled headers need these relaxations for ccache to hit at all.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${HLV_CCACHE})
endif()

function(hlv_apply_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()

function(hlv_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  # A module whose sources are still being written is left out (its tests
  # then fail to import it), so one unfinished folder never stops the others.
  foreach(source ${ARG_SOURCES})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      message(WARNING "${name}: ${source} is missing; the module is not built")
      return()
    endif()
  endforeach()
  Python_add_library(${name} MODULE WITH_SOABI ${ARG_SOURCES})
  hlv_apply_defaults(${name})
  target_link_libraries(${name} PRIVATE hlv_common ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(${name} REUSE_FROM hlv_common)
  if(HLV_INPLACE)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_SOURCE_DIR}/halvoracore)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION halvoracore)
endfunction()
