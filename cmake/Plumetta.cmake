# Shared build settings for every target of the project.
add_library(plumetta_options INTERFACE)
target_compile_options(plumetta_options INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
if(PLUMETTA_WERROR)
  target_compile_options(plumetta_options INTERFACE -Werror)
endif()
if(PLUMETTA_SANITIZE)
  target_compile_options(plumetta_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(plumetta_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(plumetta_options INTERFACE
  QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_URL_CAST_FROM_STRING)
# lld where the compiler can use it: each of the hundred-odd test programs links the big static
# libraries under the sanitizers, which takes GNU ld about 2.5 times the CPU time and far more
# waiting on the disk.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld PLUMETTA_HAVE_LLD)
if(PLUMETTA_HAVE_LLD)
  target_link_options(plumetta_options INTERFACE -fuse-ld=lld)
endif()

# plumetta_add_library(<name> DEPS <targets...> [PRIVATE_DEPS <targets...>])
# One static library per subsystem folder. Sources are every .h/.cpp below the folder, so adding a
# file needs no CMake edit; a main.cpp belongs to the folder's executable, not to its library.
# DEPS are part of the library's interface; PRIVATE_DEPS are linked but their headers stay out of
# reach of the libraries above.
function(plumetta_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _srcs INCLUDE REGEX "\\.(cpp|h|qrc)$")
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  # A subfolder with a CMakeLists.txt of its own builds a library of its own.
  file(GLOB_RECURSE _own CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_file ${_own})
    get_filename_component(_subdir ${_file} DIRECTORY)
    foreach(_src ${_srcs})
      string(FIND "${_src}" "${_subdir}/" _at)
      if(_at EQUAL 0)
        list(REMOVE_ITEM _srcs ${_src})
      endif()
    endforeach()
  endforeach()
  set(_cpp ${_srcs})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(NOT _cpp)
    # A subsystem that has no code yet still takes part in the layering.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE plumetta_options ${ARG_DEPS})
    plumetta_check_headers(${name} ${_srcs})
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC plumetta_options ${ARG_DEPS})
  # Guard rails for product code only (tests and benchmarks keep the plain Qt defaults): no implicit
  # ASCII casts, no foreach, no API deprecated before Qt 6.4.
  target_compile_definitions(${name} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_FOREACH QT_DISABLE_DEPRECATED_BEFORE=0x060400)
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  plumetta_check_headers(${name} ${_srcs})
endfunction()

# plumetta_check_headers(<library> <files...>)
# With PLUMETTA_CHECK_HEADERS on (the asan preset, with its warnings as errors), compiles each
# header of the library alone in a translation unit of its own (<library>_headers, an object library
# nothing links), so a header that leans on what its includer happened to include before it fails
# the build.
function(plumetta_check_headers name)
  if(NOT PLUMETTA_CHECK_HEADERS)
    return()
  endif()
  set(_units)
  foreach(_file ${ARGN})
    if(NOT _file MATCHES "\\.h$")
      continue()
    endif()
    file(RELATIVE_PATH _header ${PROJECT_SOURCE_DIR}/src ${_file})
    string(REGEX REPLACE "\\.h$" ".cpp" _unit "${CMAKE_CURRENT_BINARY_DIR}/header_check/${_header}")
    # Written only when the text changes, so a reconfigure recompiles nothing.
    file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_header}\"\n" @ONLY)
    list(APPEND _units ${_unit})
  endforeach()
  if(NOT _units)
    return()
  endif()
  add_library(${name}_headers OBJECT ${_units})
  target_link_libraries(${name}_headers PRIVATE ${name})
  target_compile_definitions(${name}_headers PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_FOREACH QT_DISABLE_DEPRECATED_BEFORE=0x060400)
  set_target_properties(${name}_headers PROPERTIES AUTOMOC OFF AUTORCC OFF)
endfunction()

# plumetta_add_tests(DEPS <targets...>)
# Every tst_*.cpp in the calling folder becomes one Qt Test executable registered with CTest. Its
# code is compiled as an object library of its own (<name>_objects) that the executable links;
# with PLUMETTA_LINK_TESTS off (no preset sets it) only those objects are part of the build.
function(plumetta_add_tests)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    add_library(${_name}_objects OBJECT ${_src})
    target_link_libraries(${_name}_objects PUBLIC plumetta_testsupport ${ARG_DEPS} Qt6::Test)
    add_executable(${_name} $<TARGET_OBJECTS:${_name}_objects>)
    target_link_libraries(${_name} PRIVATE ${_name}_objects)
    # Its code and moc output are the object library's.
    set_target_properties(${_name} PROPERTIES AUTOMOC OFF)
    plumetta_test_program_in_build(${_name})
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES TIMEOUT 300 LABELS "${ARG_LABEL}"
      ENVIRONMENT "PLUMETTA_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR};PLUMETTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# plumetta_test_program_in_build(<target>)
# A program only the tests run is linked only when the tests are (PLUMETTA_LINK_TESTS).
function(plumetta_test_program_in_build name)
  if(NOT PLUMETTA_LINK_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
