# Third-party libraries, found once for the whole tree (Debian 12 packages, see scripts/setup).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Multimedia Network NetworkAuth DBus Svg Test Concurrent)
find_package(Qt6Keychain REQUIRED)
# Name the OpenCV modules; never link ${OpenCV_LIBS}: Debian builds highgui/cvv on Qt 5.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs photo objdetect saliency tracking dnn video)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET
  libavformat>=59 libavcodec>=59 libavutil>=57 libswscale>=6 libswresample>=4 libavfilter>=8)
pkg_check_modules(ESPEAKNG REQUIRED IMPORTED_TARGET espeak-ng)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(POCKETSPHINX REQUIRED IMPORTED_TARGET pocketsphinx)
# Debian's pocketsphinx.pc names -I/usr/include/sphinxbase, which does not exist; CMake refuses an
# imported target with a missing include folder, so keep only the folders that exist.
get_target_property(_ps_inc PkgConfig::POCKETSPHINX INTERFACE_INCLUDE_DIRECTORIES)
set(_ps_inc_ok "")
foreach(_d IN LISTS _ps_inc)
  if(EXISTS "${_d}")
    list(APPEND _ps_inc_ok "${_d}")
  endif()
endforeach()
set_target_properties(PkgConfig::POCKETSPHINX PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_ps_inc_ok}")
pkg_get_variable(POCKETSPHINX_MODELDIR pocketsphinx modeldir)
set(OPENCV_HAAR_DIR "${OpenCV_INSTALL_PATH}/share/opencv4/haarcascades")
