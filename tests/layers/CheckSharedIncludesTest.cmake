# Runs cmake/CheckSharedIncludes.cmake on small units written here: it must pass a unit that
# includes only shared headers, and fail naming file and line for one that includes the cleanse.
# Run with -DSOURCE_DIR=<source root> -DWORK_DIR=<scratch folder> -P.
cmake_minimum_required(VERSION 3.22)
set(script ${SOURCE_DIR}/cmake/CheckSharedIncludes.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

function(check name text expected_result expected_output)
  set(unit ${WORK_DIR}/${name}.cpp)
  file(WRITE ${unit} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DSHARED_SOURCES=${unit}"
                          -DCLEANSE_HEADERS=db/CleanseSql.h -P ${script}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if((expected_result EQUAL 0 AND NOT result EQUAL 0) OR (NOT expected_result EQUAL 0 AND result EQUAL 0))
    message(FATAL_ERROR "${name}: the check returned ${result}:\n${out}")
  endif()
  if(expected_output AND NOT out MATCHES "${expected_output}")
    message(FATAL_ERROR "${name}: expected \"${expected_output}\" in:\n${out}")
  endif()
endfunction()

check(shared_only "#include \"platform/sql/FbQuery.h\"\n#include <QString>\n// app/uMain.h in a comment\nint a[2];\n" 0 "")
# An empty line, a list separator and brackets before the include must not shift its line number.
check(app_header "#include \"db/StoreSchema.h\"\n\nint a[2]; // x;y\n  #  include \"app/CleanseWorkflow.h\"\n" 1
      "app_header.cpp:4: includes app/CleanseWorkflow.h")
check(cleanse_header "#include <QString>\n#include \"db/CleanseSql.h\"\n" 1 "cleanse_header.cpp:2: includes db/CleanseSql.h")
