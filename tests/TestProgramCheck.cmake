# Every program built under tests/ is either a test program of some label, something such a program
# starts (a dependency it declares), or one of the tools below that no test runs. A test program
# registered with CTest by hand but not with zelkor_test_program would otherwise not be built by the
# configurations that build by label, and its tests would go missing there.
set(ZELKOR_TEST_TOOLS zelkor-selfcheck zelkor-frameprobe)

function(zelkor_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zelkor_collect_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The labelled programs and everything they declare they need, followed through dependencies.
set(needed "")
foreach(label ${ZELKOR_TEST_LABELS})
  get_property(programs GLOBAL PROPERTY ZELKOR_TEST_PROGRAMS_${label})
  list(APPEND needed ${programs})
endforeach()
set(queue ${needed})
while(queue)
  list(POP_FRONT queue target)
  get_target_property(deps ${target} MANUALLY_ADDED_DEPENDENCIES)
  foreach(dep ${deps})
    if(dep AND NOT dep IN_LIST needed)
      list(APPEND needed ${dep})
      list(APPEND queue ${dep})
    endif()
  endforeach()
endwhile()

zelkor_collect_executables(${CMAKE_CURRENT_SOURCE_DIR} test_executables)
foreach(target ${test_executables})
  if(NOT target IN_LIST needed AND NOT target IN_LIST ZELKOR_TEST_TOOLS)
    message(FATAL_ERROR "${target} is built under tests/ but no test label needs it: register it with "
      "zelkor_test_program(${target} LABELS ...), declare it as a dependency of the test program that "
      "starts it, or list it in ZELKOR_TEST_TOOLS")
  endif()
endforeach()
