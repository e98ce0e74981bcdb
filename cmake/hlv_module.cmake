# hlv_module(<name> SOURCES <files...> [LIBS <targets...>] [APART <files...>] [NO_UNITY])
#
# One extension module of the package: halvoracore/<name>.cpython-311-*.so.
# Every module shares the precompiled pybind11 header of hlv_common and the
# same warning and visibility settings.  Its sources compile in batches
# (see HLV_UNITY_BATCH); the sources listed under APART compile each on its
# own, and NO_UNITY keeps every file on its own.

find_program(HLV_CCACHE ccache)
if(HLV_CCACHE)
  # Precompiled headers need these relaxations for ccache to hit at all.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${HLV_CCACHE})
endif()

# Every translation unit that includes pybind11 spends seconds generating
# the same inline machinery (dispatcher, type objects, error formatting)
# before its own code: compiling a module's sources in batches pays that
# once per batch.  Files of one module that clash when compiled together
# (the same name at file scope in two files) are kept APART.
set(HLV_UNITY_BATCH 8)

function(hlv_apply_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${HLV_UNITY_BATCH}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()

function(hlv_module name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;LIBS;APART" ${ARGN})
  # A module whose sources are still being written is left out (its tests
  # then fail to import it), so one unfinished folder never stops the others.
  foreach(source ${ARG_SOURCES} ${ARG_APART})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      message(WARNING "${name}: ${source} is missing; the module is not built")
      return()
    endif()
  endforeach()
  Python_add_library(${name} MODULE WITH_SOABI ${ARG_SOURCES} ${ARG_APART})
  hlv_apply_defaults(${name})
  target_link_libraries(${name} PRIVATE hlv_common ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(${name} REUSE_FROM hlv_common)
  if(ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  if(ARG_APART)
    set_source_files_properties(${ARG_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(HLV_INPLACE)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${HLV_INPLACE_ROOT}/halvoracore)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION halvoracore)
endfunction()
