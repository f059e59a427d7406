# Generated sources of the SQL layer, built in the build tree: the node
# records and their descriptor table from src/sql/nodes/defs, and for each
# dialect the grammar assembled from its frame and fragments (with the
# keyword table) and the parser Bison makes of it, moved into the layer's
# namespace. Included by src/CMakeLists.txt after zv_layer(sql ...).
set(sql_src ${CMAKE_CURRENT_SOURCE_DIR}/sql)
set(sql_gen ${PROJECT_BINARY_DIR}/src/sql)
file(MAKE_DIRECTORY ${sql_gen}/nodes ${sql_gen}/grammar)

file(GLOB node_defs CONFIGURE_DEPENDS ${sql_src}/nodes/defs/*.nodes)
add_custom_command(
  OUTPUT ${sql_gen}/nodes/sql_nodes.h ${sql_gen}/nodes/node_table.cpp
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen_nodes.py
          ${sql_gen}/nodes/sql_nodes.h ${sql_gen}/nodes/node_table.cpp ${node_defs}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen_nodes.py ${node_defs}
  COMMENT "Generating the SQL node records")

set(sql_generated ${sql_gen}/nodes/sql_nodes.h ${sql_gen}/nodes/node_table.cpp)

# zv_dialect(dialect prefix): grammar, keyword table and parser of one dialect.
function(zv_dialect dialect prefix)
  file(GLOB fragments CONFIGURE_DEPENDS ${sql_src}/grammar/${dialect}/*.yf)
  set(frame ${sql_src}/grammar/${dialect}/frame.yh)
  set(y ${sql_gen}/grammar/${prefix}.y)
  add_custom_command(
    OUTPUT ${y} ${sql_gen}/grammar/${prefix}_keywords.cpp
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen_grammar.py ${dialect}
            ${sql_src}/lex/keywords.txt ${y} ${sql_gen}/grammar/${prefix}_keywords.cpp ${frame} ${fragments}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen_grammar.py ${sql_src}/lex/keywords.txt ${frame} ${fragments}
    COMMENT "Assembling the ${dialect} grammar")
  add_custom_command(
    OUTPUT ${sql_gen}/grammar/${prefix}_gram.cpp ${sql_gen}/grammar/${prefix}_gram.h
    COMMAND ${BISON_EXECUTABLE} -Wall -Werror --color=never
            --header=${prefix}_gram.h -o ${prefix}_gram.cpp ${prefix}.y
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen_grammar.py --namespace
            ${prefix}_gram.cpp ${prefix}_gram.h
    DEPENDS ${y} ${PROJECT_SOURCE_DIR}/tools/gen_grammar.py
    # Relative names: the parser's line marks then name no folder, so a
    # clone elsewhere reuses the compiler cache.
    WORKING_DIRECTORY ${sql_gen}/grammar
    COMMENT "Generating the ${dialect} parser")
  set(sql_generated ${sql_generated} ${sql_gen}/grammar/${prefix}_keywords.cpp
      ${sql_gen}/grammar/${prefix}_gram.cpp ${sql_gen}/grammar/${prefix}_gram.h PARENT_SCOPE)
endfunction()

zv_dialect(default psql)
zv_dialect(tsql tsql)

target_sources(zv_sql PRIVATE ${sql_generated})
