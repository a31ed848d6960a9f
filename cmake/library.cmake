# The matrix library for other programs: fullrel3::tmatrix, its headers
# under include/fullrel3/, its static libraries, a CMake package (find_package
# (fullrel3)) and a pkg-config file (fullrel3-tmatrix.pc). Included from the
# top-level CMakeLists.txt once every room exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers: these and every header of ours they include.
set(FULLREL3_ENTRY_HEADERS matrix/matrix6.h matrixmarket/matrixmarket.h numtext/stdstream.h numtext/memorystream.h)
if(TARGET relax)
  list(APPEND FULLREL3_ENTRY_HEADERS relax/relax.h relax/sparse_solve.h)
endif()
set(FULLREL3_PUBLIC_HEADERS "")
set(pending ${FULLREL3_ENTRY_HEADERS})
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST FULLREL3_PUBLIC_HEADERS)
    continue()
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
    message(FATAL_ERROR "public header ${header} does not exist")
  endif()
  list(APPEND FULLREL3_PUBLIC_HEADERS ${header})
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()

# Installed flat, each in include/fullrel3/: an include of "room/name.h"
# becomes "name.h", which the compiler finds beside the including header.
# The flat copies are made in the build tree too, for add_subdirectory and
# FetchContent, and made again whenever a header changes.
set(flat_dir ${PROJECT_BINARY_DIR}/include/fullrel3)
set(FULLREL3_FLAT_HEADERS "")
set(flat_names "")
foreach(header IN LISTS FULLREL3_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  if(name IN_LIST flat_names)
    message(FATAL_ERROR "two public headers are named ${name}: flat, they would collide")
  endif()
  list(APPEND flat_names ${name})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/${header})
  file(READ ${PROJECT_SOURCE_DIR}/${header} text)
  string(REGEX REPLACE "(#[ \t]*include[ \t]*\")[a-z_]+/([^\"/]+\")" "\\1\\2" text "${text}")
  file(WRITE ${flat_dir}/${name}.new "${text}")
  file(COPY_FILE ${flat_dir}/${name}.new ${flat_dir}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${flat_dir}/${name}.new)
  list(APPEND FULLREL3_FLAT_HEADERS ${flat_dir}/${name})
endforeach()
# A header that is no longer public leaves no stale copy behind.
file(GLOB stale ${flat_dir}/*.h ${flat_dir}/*.inc)
list(REMOVE_ITEM stale ${FULLREL3_FLAT_HEADERS})
if(stale)
  file(REMOVE ${stale})
endif()

# The one target a program links. Every requirement comes with the rooms:
# C++20 and the exact-arithmetic flags (fullrel3_exact), threads and
# libatomic (parallel, files), FULLREL3_SOFT_EXTENDED (extended).
add_library(fullrel3_tmatrix INTERFACE)
add_library(fullrel3::tmatrix ALIAS fullrel3_tmatrix)
set_target_properties(fullrel3_tmatrix PROPERTIES EXPORT_NAME tmatrix)
target_include_directories(fullrel3_tmatrix INTERFACE
                           $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(library_rooms matrixmarket sparse matrix numtext parallel files encoding extended)
if(TARGET relax)
  list(PREPEND library_rooms relax)
endif()
target_link_libraries(fullrel3_tmatrix INTERFACE ${library_rooms})

# What a room hands on must hold outside this tree: its include folder is
# ${PROJECT_SOURCE_DIR} only while building, and the warnings are ours alone.
# The rooms write it so (BUILD_INTERFACE); one that does not is mended here,
# so that the export never refuses a room.
foreach(room IN LISTS library_rooms)
  foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES)
    get_target_property(items ${room} ${property})
    if(NOT items)
      continue()
    endif()
    set(mended "")
    foreach(item IN LISTS items)
      if(item STREQUAL PROJECT_SOURCE_DIR)
        set(item "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>")
      elseif(item STREQUAL "$<LINK_ONLY:fullrel3_warnings>")
        set(item "$<LINK_ONLY:$<BUILD_INTERFACE:fullrel3_warnings>>")
      endif()
      list(APPEND mended "${item}")
    endforeach()
    set_property(TARGET ${room} PROPERTY ${property} "${mended}")
  endforeach()
endforeach()

# Installed libraries carry the project's name: libfullrel3-matrix.a and so
# on, never a bare libfiles.a in a shared folder.
set(static_rooms "")
foreach(room IN LISTS library_rooms)
  get_target_property(type ${room} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${room} PROPERTIES OUTPUT_NAME fullrel3-${room})
    list(APPEND static_rooms ${room})
  endif()
endforeach()
set_target_properties(fullrel3_exact PROPERTIES EXPORT_NAME exact)
set_target_properties(fullrel3_atomic PROPERTIES EXPORT_NAME atomic)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fullrel3)
install(TARGETS fullrel3_tmatrix ${library_rooms} fullrel3_exact fullrel3_atomic
        EXPORT fullrel3Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${FULLREL3_FLAT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fullrel3)
install(EXPORT fullrel3Targets NAMESPACE fullrel3:: DESTINATION ${cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fullrel3Config.cmake.in
                              ${PROJECT_BINARY_DIR}/fullrel3Config.cmake
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fullrel3ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fullrel3Config.cmake
              ${PROJECT_BINARY_DIR}/fullrel3ConfigVersion.cmake
        DESTINATION ${cmake_dir})

# pkg-config: the same flags and libraries, the prefix found from the .pc
# file's own place so that an install with --prefix or DESTDIR holds. No
# -fno-fast-math here (Debian's checks refuse math flags in a .pc; it is the
# compiler's default): the headers refuse to compile under -ffast-math.
set(pc_cflags "-std=c++20 -ffp-contract=off")
if(FULLREL3_SOFT_EXTENDED)
  string(APPEND pc_cflags " -DFULLREL3_SOFT_EXTENDED=1")
endif()
set(pc_libs "")
foreach(room IN LISTS static_rooms)
  string(APPEND pc_libs " -lfullrel3-${room}")
endforeach()
string(APPEND pc_libs " -pthread")
if(NOT FULLREL3_ATOMICS_BUILT_IN)
  string(APPEND pc_libs " -latomic")
endif()
# An instrumented build needs its sanitizers wherever it is linked.
if(sanitize)
  string(APPEND pc_cflags " -fsanitize=${sanitize} -fno-omit-frame-pointer")
  string(APPEND pc_libs " -fsanitize=${sanitize}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(pc_prefix "\${pcfiledir}/${up}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/fullrel3-tmatrix.pc.in
               ${PROJECT_BINARY_DIR}/fullrel3-tmatrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fullrel3-tmatrix.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library's documentation and its example program.
install(FILES ${PROJECT_SOURCE_DIR}/doc/tmatrix.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/consumer/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/consumer/main.cpp
              ${PROJECT_SOURCE_DIR}/examples/consumer/sparse.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer)
