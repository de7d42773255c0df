# Test programs of the Windows build, run under Wine by ctest through the
# toolchain's emulator (scripts/wine-run.sh), each run in a fresh Wine prefix.
# A prefix costs a wineboot of several seconds, so one ctest test is one
# prefix in which the program's cases each run in a process of their own
# (KOLVAR_WINE_CASES); a long program is split into `shards` such tests,
# which ctest runs side by side.
function(kolvar_wine_test target label)
  set(shards 1)
  if(ARGC GREATER 2)
    set(shards ${ARGV2})
  endif()
  # POSIX <regex.h> and fmemopen, which the tests use, stood in for.
  set(compat ${CMAKE_SOURCE_DIR}/tests/support/win32)
  target_include_directories(${target} PRIVATE ${compat})
  target_compile_options(${target} PRIVATE -include ${compat}/kcompat.h)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(name ${label})
    if(shards GREATER 1)
      set(name ${label}.${i})
    endif()
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "wine;${label}"
      ENVIRONMENT "KOLVAR_WINE_CASES=${i}/${shards}")
  endforeach()
endfunction()
