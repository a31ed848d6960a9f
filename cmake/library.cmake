# The matrix library for other programs: fullrel3::tmatrix, its headers
# under include/fullrel3/, its one archive, a CMake package (find_package
# (fullrel3)) and a pkg-config file (fullrel3-tmatrix.pc). Included from the
# top-level CMakeLists.txt once every room exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers, installed under include/fullrel3/ as they lie in the
# tree: the four a program includes (<fullrel3/matrix6.h>, <fullrel3/relax.h>,
# <fullrel3/sparse_solve.h>, <fullrel3/matrixmarket.h>) and the rooms'
# headers they include, whose includes ("matrix/errors.h") are found through
# include/fullrel3 on the include path.
set(FULLREL3_ENTRY_HEADERS include/fullrel3/matrix6.h include/fullrel3/relax.h
                           include/fullrel3/sparse_solve.h include/fullrel3/matrixmarket.h)
set(FULLREL3_PUBLIC_HEADERS
    encoding/cp866.h encoding/utf8.h
    extended/extended.h extended/extended_soft.h
    matrix/elementrule.h matrix/errors.h matrix/errorsink.h matrix/kernels.h matrix/matrix6.h
    matrixmarket/matrixmarket.h
    numtext/stdstream.h numtext/text.h
    parallel/settings.h
    relax/relax.h relax/sparse_solve.h
    sparse/sparse.h)

# The rooms of the library, gathered in one archive.
set(library_rooms relax matrixmarket sparse matrix numtext parallel files encoding)
set(library_objects "")
foreach(room IN LISTS library_rooms)
  list(APPEND library_objects $<TARGET_OBJECTS:${room}>)
endforeach()

# The one target a program links, with every requirement of the headers:
# C++20 or later, the exact-arithmetic flags (nothing fused, nothing
# reassociated), the threads, libatomic where the processor needs it, the
# software extended type when it was chosen, and the sanitizers of an
# instrumented build.
add_library(fullrel3_tmatrix STATIC ${library_objects})
add_library(fullrel3::tmatrix ALIAS fullrel3_tmatrix)
set_target_properties(fullrel3_tmatrix PROPERTIES EXPORT_NAME tmatrix OUTPUT_NAME fullrel3-tmatrix)
target_include_directories(fullrel3_tmatrix INTERFACE
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/fullrel3>)
target_compile_features(fullrel3_tmatrix INTERFACE cxx_std_20)
target_compile_options(fullrel3_tmatrix INTERFACE -ffp-contract=off -fno-fast-math)
target_link_libraries(fullrel3_tmatrix INTERFACE Threads::Threads)
if(NOT FULLREL3_ATOMICS_BUILT_IN)
  target_link_libraries(fullrel3_tmatrix INTERFACE atomic)
endif()
if(FULLREL3_SOFT_EXTENDED)
  target_compile_definitions(fullrel3_tmatrix INTERFACE FULLREL3_SOFT_EXTENDED=1)
endif()
if(sanitize)
  target_compile_options(fullrel3_tmatrix INTERFACE -fsanitize=${sanitize} -fno-omit-frame-pointer)
  target_link_options(fullrel3_tmatrix INTERFACE -fsanitize=${sanitize})
endif()

if(NOT FULLREL3_INSTALL)
  return()
endif()

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fullrel3)
install(TARGETS fullrel3_tmatrix EXPORT fullrel3Targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${FULLREL3_ENTRY_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fullrel3)
foreach(header IN LISTS FULLREL3_PUBLIC_HEADERS)
  get_filename_component(room ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fullrel3/${room})
endforeach()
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
# -std= (the program's own choice of C++20 or later stands) and no
# -fno-fast-math (Debian's checks refuse math flags in a .pc; it is the
# compiler's default): the headers refuse to compile under -ffast-math.
set(pc_cflags "-ffp-contract=off")
if(FULLREL3_SOFT_EXTENDED)
  string(APPEND pc_cflags " -DFULLREL3_SOFT_EXTENDED=1")
endif()
set(pc_libs " -lfullrel3-tmatrix -pthread")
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
