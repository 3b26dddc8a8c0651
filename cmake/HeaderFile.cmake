# HeaderFile.cfg, the shipped file-type definitions, is made at build time from the readable
# table res/header-definitions.txt by the host tool make_header_file (which uses the engine's
# record codec) and lands in the data folder beside the other data files.
set(QUILLON_HEADER_TABLE ${CMAKE_SOURCE_DIR}/res/header-definitions.txt)
set(QUILLON_HEADER_FILE ${QUILLON_DATA_DIR}/HeaderFile.cfg)

add_executable(make_header_file ${CMAKE_SOURCE_DIR}/tools/make_header_file.cpp)
target_link_libraries(make_header_file PRIVATE engine)
set_target_properties(make_header_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_custom_command(
  OUTPUT ${QUILLON_HEADER_FILE}
  COMMAND make_header_file ${QUILLON_HEADER_TABLE} ${QUILLON_HEADER_FILE}
  DEPENDS make_header_file ${QUILLON_HEADER_TABLE}
  COMMENT "Making HeaderFile.cfg from the file-type table")
add_custom_target(header_file ALL DEPENDS ${QUILLON_HEADER_FILE})
add_dependencies(quillon_data header_file)
