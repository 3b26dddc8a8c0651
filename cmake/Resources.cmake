# The string table (res/strings.txt) is compiled into the engine as one text, parsed at first use.
set(QUILLON_STRINGS_SRC ${CMAKE_SOURCE_DIR}/res/strings.txt)
set(QUILLON_STRINGS_CPP ${CMAKE_BINARY_DIR}/generated/StringTableData.cpp)
# (the command that embeds it is in src/engine/CMakeLists.txt, beside the target that uses it)

# Files of the data folder (help pages, HeaderFile.cfg, eula.dat, machine values) are copied
# into ${QUILLON_DATA_DIR} by the target quillon_data.
file(GLOB_RECURSE QUILLON_DATA_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/data/*)
set(QUILLON_DATA_OUTPUTS)
foreach(f ${QUILLON_DATA_FILES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/res/data ${f})
  set(out ${QUILLON_DATA_DIR}/${rel})
  add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${f} ${out} DEPENDS ${f})
  list(APPEND QUILLON_DATA_OUTPUTS ${out})
endforeach()
add_custom_target(quillon_data ALL DEPENDS ${QUILLON_DATA_OUTPUTS})
