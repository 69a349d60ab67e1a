# Two builds from one source: the wide build (_u, interface text is char16_t
# UTF-16, QM_UNICODE defined) and the narrow build (_m).
#
# In the LINK lists below a name ending in "_@" stands for the library of the
# same variant: qmvrel_@ becomes qmvrel_u in the wide build and qmvrel_m in
# the narrow one.

set(QM_VARIANTS u m)

function(qm_variant_setup target variant)
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source>)
  if(variant STREQUAL "u")
    target_compile_definitions(${target} PUBLIC QM_UNICODE=1)
  endif()
endfunction()

function(qm_resolve_links out variant)
  set(result)
  foreach(item ${ARGN})
    string(REGEX REPLACE "_@$" "_${variant}" item "${item}")
    list(APPEND result ${item})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qm_add_library(<name> <STATIC|SHARED> [VARIANTS u m] SOURCES ... [LINK ...])
function(qm_add_library name kind)
  cmake_parse_arguments(A "" "" "VARIANTS;SOURCES;LINK;PRIVATE_LINK" ${ARGN})
  if(NOT A_VARIANTS)
    set(A_VARIANTS ${QM_VARIANTS})
  endif()
  foreach(v ${A_VARIANTS})
    add_library(${name}_${v} ${kind} ${A_SOURCES})
    qm_variant_setup(${name}_${v} ${v})
    qm_resolve_links(links ${v} ${A_LINK})
    qm_resolve_links(plinks ${v} ${A_PRIVATE_LINK})
    target_link_libraries(${name}_${v} PUBLIC ${links} PRIVATE ${plinks})
  endforeach()
endfunction()

# qm_add_program(<name> [VARIANTS u m] SOURCES ... [LINK ...])
# Creates <name>_<variant> programs; pass OUTPUT_NAME to fix a deliverable's name.
function(qm_add_program name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "VARIANTS;SOURCES;LINK" ${ARGN})
  if(NOT A_VARIANTS)
    set(A_VARIANTS ${QM_VARIANTS})
  endif()
  foreach(v ${A_VARIANTS})
    add_executable(${name}_${v} ${A_SOURCES})
    qm_variant_setup(${name}_${v} ${v})
    qm_resolve_links(links ${v} ${A_LINK})
    target_link_libraries(${name}_${v} PRIVATE ${links})
    if(A_OUTPUT_NAME)
      set_target_properties(${name}_${v} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
    endif()
  endforeach()
endfunction()

# qm_add_test(<name> [VARIANTS u m] SOURCES ... [LINK ...] [LABELS ...]
#             [FIXTURES ...] [ENVIRONMENT ...] [TIMEOUT s])
# A Boost.Test program per variant, registered with CTest as <name>_<variant>.
function(qm_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "VARIANTS;SOURCES;LINK;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
  if(NOT A_VARIANTS)
    set(A_VARIANTS ${QM_VARIANTS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  foreach(v ${A_VARIANTS})
    set(t test_${name}_${v})
    add_executable(${t} ${A_SOURCES})
    qm_variant_setup(${t} ${v})
    qm_resolve_links(links ${v} ${A_LINK})
    target_link_libraries(${t} PRIVATE ${links} qmtestsupport_${v})
    add_test(NAME ${name}_${v} COMMAND ${t} --log_level=test_suite --report_level=short)
    set_tests_properties(${name}_${v} PROPERTIES TIMEOUT ${A_TIMEOUT}
      LABELS "${A_LABELS};${v}"
      ENVIRONMENT "QM_BUILD_DIR=${CMAKE_BINARY_DIR};QM_SOURCE_DIR=${PROJECT_SOURCE_DIR};${A_ENVIRONMENT}")
    if(A_FIXTURES)
      set_tests_properties(${name}_${v} PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES}")
    endif()
  endforeach()
endfunction()
