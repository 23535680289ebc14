# Third-party libraries, found once for the whole tree (Debian 12 packages, see scripts/setup).
# Only what the code uses today is found here; a feature that needs more adds it here and there.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia DBus Test Svg)
find_package(Qt6Keychain REQUIRED)
# Name the OpenCV modules; never link ${OpenCV_LIBS}: Debian builds highgui/cvv on Qt 5.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc dnn saliency tracking)
# Debian's OpenCV names every module the contrib tracking module may use as its link interface,
# highgui (on Qt 5) among them, though the library itself needs only these three. Linked as
# named, the program would load Qt 5 beside Qt 6.
set_target_properties(opencv_tracking PROPERTIES INTERFACE_LINK_LIBRARIES "opencv_video;opencv_imgproc;opencv_core")
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson 3.0 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET
  libavformat>=59 libavcodec>=59 libavutil>=57 libswscale>=6 libswresample>=4 libavfilter>=8)

# The font picker and the "Helvetica" alias of the UI kit ask fontconfig directly.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# PNG written fast for the hosted AI services (platform_image).
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# The picture analyses of src/platform/vision: faces and landmarks, text lines.
find_package(dlib REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract>=5 lept)

# The editor's text rules (emoji scalars, the last grapheme cluster of a text) ask ICU.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

# Speech (src/platform/speech): PocketSphinx recognition and eSpeak NG synthesis.
# Debian's pocketsphinx.pc names /usr/include/sphinxbase, which no package installs (the headers
# are under the multiarch folder), so the target is made here from the folders that exist.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
set(_ps_includes "")
foreach(_dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(IS_DIRECTORY "${_dir}")
    list(APPEND _ps_includes "${_dir}")
  endif()
endforeach()
add_library(PocketSphinx::PocketSphinx INTERFACE IMPORTED)
target_include_directories(PocketSphinx::PocketSphinx SYSTEM INTERFACE ${_ps_includes})
target_link_libraries(PocketSphinx::PocketSphinx INTERFACE ${POCKETSPHINX_LINK_LIBRARIES})
pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET espeak-ng)

# On-device image generation (src/platform/ml): TorchScript networks on the CPU through libtorch.
# Only its runtime module sees its headers. libarchive writes the test models' zips and
# unpacks the downloaded model archives (src/ai).
find_package(Torch REQUIRED)
# libtorch's own targets link it with --no-as-needed, so every program built on a library that
# uses it would load libtorch at start. This target links the libraries plainly: only programs
# whose code calls into libtorch load it.
find_library(TOVALEN_TORCH_CPU_LIBRARY torch_cpu REQUIRED)
find_library(TOVALEN_C10_LIBRARY c10 REQUIRED)
add_library(TorchRuntime INTERFACE)
target_include_directories(TorchRuntime SYSTEM INTERFACE ${TORCH_INCLUDE_DIRS})
target_compile_definitions(TorchRuntime INTERFACE _GLIBCXX_USE_CXX11_ABI=1)
target_link_libraries(TorchRuntime INTERFACE "${TOVALEN_TORCH_CPU_LIBRARY}" "${TOVALEN_C10_LIBRARY}")
# A target whose code includes libtorch's headers links it through this and compiles as C++17, as
# the headers are written: clang cannot take them as C++20, where a vector of IValue needs the type
# complete where the headers have only declared it.
function(tovalen_link_torch target)
  target_link_libraries(${target} PRIVATE TorchRuntime)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17)
endfunction()
find_package(LibArchive REQUIRED)

# The image generator's digests of model files and the digests that tell a file's bytes
# (platform_system's file identities) use libcrypto's SHA-256, which runs on the processor's SHA
# instructions where there are some.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
