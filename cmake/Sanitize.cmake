# Sanitizer builds: TOVALEN_SANITIZE names the sanitizers every target of the tree is built and
# linked with, as -fsanitize takes them ("address,undefined", "thread"; the fuzz build adds
# "fuzzer-no-link" and builds with clang). Empty, the default, is a plain build.
#
# Every finding is fatal (-fno-sanitize-recover) so a test cannot pass beside a report, and the
# code keeps line tables and frame pointers so the stacks in a report name lines even through the
# fast unwinder. Line tables (-g1) are all a report needs; full debug information would make these
# builds a third slower and their objects twice as large.
#
# Optimising instrumented code costs more compile time than anything else in the ASan+UBSan tree
# (a unit of the engine: 30 s at -O0, 54 s at -O1), so that tree compiles without it, except the
# libraries whose loops over pixels, samples and frames carry the run time of the media tests
# (TOVALEN_SANITIZED_OPTIMIZED, -O1 through tovalen_library()). The TSan tree keeps -O1 for all
# its code: its threads' timing is what it tests, and the fuzz build too: its speed is how many
# inputs it tries. There the list is empty, as those libraries are optimised like the rest.
set(TOVALEN_SANITIZE "" CACHE STRING
    "Sanitizers for the whole tree, as -fsanitize takes them (e.g. address,undefined or thread)")
set(TOVALEN_SANITIZED_OPTIMIZED "")

if(TOVALEN_SANITIZE)
  if(TOVALEN_SANITIZE MATCHES "address" AND NOT TOVALEN_SANITIZE MATCHES "fuzzer")
    set(_level -O0)
    set(TOVALEN_SANITIZED_OPTIMIZED
        platform_av platform_image platform_vision platform_ml media render)
  else()
    set(_level -O1)
  endif()
  add_compile_options(-fsanitize=${TOVALEN_SANITIZE} -fno-sanitize-recover=all
                      -g1 ${_level} -fno-omit-frame-pointer -fno-optimize-sibling-calls)
  add_link_options(-fsanitize=${TOVALEN_SANITIZE})
endif()
