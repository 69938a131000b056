# Small declarative helpers so every library and test CMakeLists stays a few lines.

function(narvelo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(NARVELO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# narvelo_add_library(<name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A static library whose headers are included as "<folder>/<File>.h" from src/.
function(narvelo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  narvelo_warnings(${name})
endfunction()

# narvelo_add_test(<name> [GUI] SOURCES ... [LINKS ...] [ARGS ...])
# One GoogleTest executable, run by ctest with the offscreen platform (with ARGS, such as a
# --gtest_filter, when given). GUI tests get a QApplication; the others a
# QCoreApplication, so pure layers never link QtGui.
function(narvelo_add_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LINKS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    set(support narvelo_testsupport_gui)
  else()
    set(support narvelo_testsupport)
  endif()
  target_link_libraries(${name} PRIVATE ${support} ${ARG_LINKS} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  narvelo_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()
