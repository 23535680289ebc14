# Sanitizer builds: TOVALEN_SANITIZE names the sanitizers every target of the tree is built and
# linked with, as -fsanitize takes them ("address,undefined", "thread"; the fuzz build adds
# "fuzzer-no-link" and builds with clang). Empty, the default, is a plain build.
#
# Every finding is fatal (-fno-sanitize-recover) so a test cannot pass beside a report, and the
# code keeps line tables and frame pointers so the stacks in a report name lines even through the
# fast unwinder. Line tables (-g1) are all a report needs; full debug information would make these
# builds a third slower and their objects twice as large. -O1 keeps the run time of the media
# tests bearable.
set(TOVALEN_SANITIZE "" CACHE STRING
    "Sanitizers for the whole tree, as -fsanitize takes them (e.g. address,undefined or thread)")

if(TOVALEN_SANITIZE)
  add_compile_options(-fsanitize=${TOVALEN_SANITIZE} -fno-sanitize-recover=all
                      -g1 -O1 -fno-omit-frame-pointer -fno-optimize-sibling-calls)
  add_link_options(-fsanitize=${TOVALEN_SANITIZE})
endif()
