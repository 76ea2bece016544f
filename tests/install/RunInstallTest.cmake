# cmake -P driver: install, check the installed headers' layout, configure and
# build the clients, run them.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Directly in include/pixcodec only the umbrella header, the C header, the
# export macros and one folder per layer; in those folders only headers.
set(inc ${prefix}/${INCLUDE_DIR}/pixcodec)
set(layers codec core extras formats raster)
file(GLOB top RELATIVE ${inc} ${inc}/*)
list(SORT top)
set(want Pixcodec.h PixcodecExport.h ${layers} pixcodec_c.h)
list(SORT want)
if(NOT top STREQUAL want)
  message(FATAL_ERROR "include/pixcodec holds: ${top}\nexpected: ${want}")
endif()
file(GLOB_RECURSE headers LIST_DIRECTORIES false RELATIVE ${inc} ${inc}/*/*)
list(SORT headers)
list(JOIN layers "|" alt)
set(problems "")
foreach(h ${headers})
  if(NOT h MATCHES "^(${alt})/[A-Za-z0-9_]+\\.h$")
    string(APPEND problems "not a layer header: ${h}\n")
  endif()
endforeach()
foreach(layer ${layers})
  if(NOT headers MATCHES "(^|;)${layer}/")
    string(APPEND problems "no header in ${layer}/\n")
  endif()
endforeach()

# In the source tree the same layer path names exactly one file, the one
# installed under it.
string(REPLACE "|" ";" source_dirs "${SOURCE_INCLUDE_DIRS}")
list(REMOVE_DUPLICATES source_dirs)
foreach(h ${headers})
  set(found "")
  foreach(dir ${source_dirs})
    if(EXISTS ${dir}/${h})
      list(APPEND found ${dir}/${h})
    endif()
  endforeach()
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    string(APPEND problems "${h} names ${n} files in the source tree: ${found}\n")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${found} ${inc}/${h} RESULT_VARIABLE differ)
    if(differ)
      string(APPEND problems "${h}: the installed copy is not ${found}\n")
    endif()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()

# Every installed header, top ones included, compiles alone in the clients.
file(GLOB_RECURSE all LIST_DIRECTORIES false RELATIVE ${inc} ${inc}/*.h)
list(SORT all)
string(REPLACE ";" "\n" all "${all}")
file(WRITE ${WORK_DIR}/headers.txt "${all}\n")

# Nothing of the build tree may leak into the clients: they see only the prefix.
run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix}
    -DPIX_HEADER_LIST=${WORK_DIR}/headers.txt)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)
foreach(client cxx_client cxx_client_pkgconfig c_client c_client_package)
  run(${WORK_DIR}/client/${client} ${WORK_DIR})
endforeach()
