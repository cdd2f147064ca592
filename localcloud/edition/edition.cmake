# The demo edition "kex": draws its pictures and packs its content into the
# bucket objects, the image host folder and the shipped resource zips.
# Included from the root CMakeLists.txt; produces ${CMAKE_BINARY_DIR}/edition.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(KEX_EDITION_DIR ${CMAKE_SOURCE_DIR}/localcloud/edition)
set(KEX_EDITION_OUT ${CMAKE_BINARY_DIR}/edition)
file(GLOB_RECURSE KEX_EDITION_SOURCES CONFIGURE_DEPENDS ${KEX_EDITION_DIR}/kex/*)

add_custom_command(
  OUTPUT ${KEX_EDITION_OUT}/manifest.json
  COMMAND ${Python3_EXECUTABLE} ${KEX_EDITION_DIR}/pack.py ${KEX_EDITION_OUT}
          --assets-zips ${CMAKE_SOURCE_DIR}/assets/zips
  DEPENDS ${KEX_EDITION_SOURCES} ${KEX_EDITION_DIR}/pack.py ${KEX_EDITION_DIR}/draw.py ${KEX_EDITION_DIR}/sounds.py
  COMMENT "Packing the demo edition"
  VERBATIM)
add_custom_target(edition ALL DEPENDS ${KEX_EDITION_OUT}/manifest.json)

# The content test reads the packed edition, so it must be built first.
if(TARGET test_edition)
  add_dependencies(test_edition edition)
  target_compile_definitions(test_edition PRIVATE KEX_EDITION_OUT="${KEX_EDITION_OUT}")
endif()
