# Precompiled headers: the standard library, Qt and GoogleTest headers that nearly every unit of the
# tree includes are parsed once per tree instead of once per unit (two test programs and the
# libraries they use built 15% faster under ASan+UBSan, the units of Qt's generated code in half
# the time). Each group of targets compiled with the same options shares the
# header of one small target of its own (REUSE_FROM), as a precompiled header is used only with
# the options it was made with: the libraries, the libraries a sanitizer tree optimises, the tests
# and the benchmarks. Included first in every unit of a target, they are the only headers a
# source sees without including them, so the sources still include what they use.
option(TOVALEN_PRECOMPILED_HEADERS "Share precompiled standard, Qt and GoogleTest headers" ON)

set(TOVALEN_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <limits> <map>
  <memory> <mutex> <optional> <string> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QList>
  <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl> <QUuid>
  <QColor> <QImage> <QPainter>
  <QApplication> <QLabel> <QWidget>)

# A header that GCC finds unusable with a unit's options is silently parsed as text again: make it
# an error, as clang's is, so a group whose options drift apart shows instead of building slowly.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_tovalen_pch_strict -Werror=invalid-pch)
else()
  set(_tovalen_pch_strict "")
endif()

# tovalen_use_pch(TARGET GROUP [OPTIONS opt...] [HEADERS h...] [LIBS lib...]) makes TARGET use the
# precompiled headers of GROUP, made on first use by the target tovalen_pch_<GROUP> with the
# compile OPTIONS the group's targets add to the tree's, the common headers and HEADERS, and the
# include folders and definitions of LIBS.
function(tovalen_use_pch target group)
  if(NOT TOVALEN_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(P "" "" "OPTIONS;HEADERS;LIBS" ${ARGN})
  set(_provider tovalen_pch_${group})
  if(NOT TARGET ${_provider})
    set(_anchor "${PROJECT_BINARY_DIR}/pch/${group}.cpp")
    file(WRITE "${_anchor}" "// The unit that makes the precompiled headers of the ${group} group.\n")
    add_library(${_provider} STATIC EXCLUDE_FROM_ALL "${_anchor}")
    set_target_properties(${_provider} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
    target_compile_options(${_provider} PRIVATE ${P_OPTIONS} ${_tovalen_pch_strict})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Without the headers' times in it, the header can be cached by ccache like any object.
      target_compile_options(${_provider} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
    # GCC uses a precompiled header only where every macro it was made with is defined alike, so
    # the headers are made with the definitions every user of Qt has (QT_NO_DEBUG outside Debug)
    # and none of those that name one Qt module (QT_GUI_LIB): Qt's own headers never look at them.
    foreach(_qt IN ITEMS Core Gui Widgets)
      target_include_directories(${_provider} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${_qt},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_options(${_provider} PRIVATE $<TARGET_PROPERTY:Qt6::${_qt},INTERFACE_COMPILE_OPTIONS>)
    endforeach()
    target_compile_definitions(${_provider} PRIVATE
      $<FILTER:$<TARGET_PROPERTY:Qt6::Core,INTERFACE_COMPILE_DEFINITIONS>,EXCLUDE,^QT_[A-Z]+_LIB$>)
    target_link_libraries(${_provider} PRIVATE ${P_LIBS})
    target_precompile_headers(${_provider} PRIVATE ${TOVALEN_PCH_COMMON} ${P_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_provider})
  target_compile_options(${target} PRIVATE ${_tovalen_pch_strict})
endfunction()
