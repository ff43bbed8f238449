# wl_add_module(<name> SOURCES ... [DEPS ...] [PKG ...])
#   One library per module, target wl_<name>; headers are included as "<name>/file.h". Static, so that the
#   program stays one file; in a sanitizer build shared, because the instrumented code would otherwise be
#   copied into every test binary and fill the disk (the sanitizer build's programs run from the build tree only).
if(WENDLOOP_SANITIZE OR WENDLOOP_TSAN)
  set(WL_MODULE_KIND SHARED)
else()
  set(WL_MODULE_KIND STATIC)
endif()
# Shared libraries can't call each other in a circle. A module that does so with another is compiled into that
# one's library in a shared build (module=host); its own target then only names the host's.
set(WL_FOLDED_MODULES camdshow=meetcam pages=app feedback=app)

function(wl_folded_host name out)
  set(host "")
  if(WL_MODULE_KIND STREQUAL "SHARED")
    foreach(pair ${WL_FOLDED_MODULES})
      if(pair MATCHES "^${name}=(.+)$")
        set(host ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

function(wl_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  wl_folded_host(${name} host)
  if(host)
    add_library(wl_${name} INTERFACE)
    target_link_libraries(wl_${name} INTERFACE wl_${host})
    list(TRANSFORM M_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
    set_property(GLOBAL APPEND PROPERTY WL_FOLDED_SOURCES_${host} ${M_SOURCES})
    set_property(GLOBAL APPEND PROPERTY WL_FOLDED_DEPS_${host} ${M_DEPS})
    return()
  endif()
  add_library(wl_${name} ${WL_MODULE_KIND} ${M_SOURCES})
  target_include_directories(wl_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(wl_${name} PUBLIC Threads::Threads)
  wl_link_module_deps(${name} ${M_DEPS})
endfunction()

# Links a module's dependencies, leaving out the module itself and what is folded into it.
function(wl_link_module_deps name)
  foreach(dep ${ARGN})
    set(dep_host "")
    if(dep MATCHES "^wl_(.+)$")
      wl_folded_host(${CMAKE_MATCH_1} dep_host)
    endif()
    if(NOT dep STREQUAL "wl_${name}" AND NOT dep_host STREQUAL name)
      target_link_libraries(wl_${name} PUBLIC ${dep})
    endif()
  endforeach()
endfunction()

# After every module exists: the folded modules' sources and dependencies go into their hosts.
function(wl_finish_folded_modules)
  if(NOT WL_MODULE_KIND STREQUAL "SHARED")
    return()
  endif()
  foreach(pair ${WL_FOLDED_MODULES})
    string(REGEX REPLACE "^.+=" "" host "${pair}")
    get_property(sources GLOBAL PROPERTY WL_FOLDED_SOURCES_${host})
    get_property(deps GLOBAL PROPERTY WL_FOLDED_DEPS_${host})
    set_property(GLOBAL PROPERTY WL_FOLDED_SOURCES_${host})
    set_property(GLOBAL PROPERTY WL_FOLDED_DEPS_${host})
    if(sources)
      target_sources(wl_${host} PRIVATE ${sources})
    endif()
    wl_link_module_deps(${host} ${deps})
  endforeach()
endfunction()

# wl_add_test(<name> SOURCES ... [LIBS ...] [ENV ...] [LABELS ...] [TIMEOUT s] [SERIAL])
#   A GoogleTest binary; its tests are discovered when ctest runs.
function(wl_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE
    WENDLOOP_BINARY="$<TARGET_FILE:wendloop>" WENDLOOP_TEST_BIN_DIR="${CMAKE_BINARY_DIR}"
    WENDLOOP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${name} wendloop)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  wl_set_test_environment(${name} "${T_ENV}")
endfunction()

# Every program a test starts checks for updates: never at the built-in server (nothing listens on
# port 9). A test's own ENV entry comes later and wins. The environment is set on the discovered tests
# by a file ctest reads after the discovery's own: passed through the discovery's PROPERTIES, a list
# value loses all but its first entry.
function(wl_set_test_environment name entries)
  list(PREPEND entries "TN_UPDATE_URL=https://127.0.0.1:9/tn/dist/version-qulmo.json")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${entries}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# Fuzzing build (clang, -DWENDLOOP_FUZZ=ON): every library is instrumented for coverage and the sanitizers; the
# fuzzers themselves link the libFuzzer driver. All of them land in <build>/fuzzers and the target `fuzzers`
# builds them (scripts/fuzz.sh runs each one).
if(WENDLOOP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# wl_add_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, only in a clang build with WENDLOOP_FUZZ.
function(wl_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT WENDLOOP_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY WENDLOOP_FUZZERS ${name})
endfunction()
