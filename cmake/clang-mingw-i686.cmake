# The same target with Debian's clang and lld: the MinGW-w64 headers and libraries, GCC's C++ library
# and runtime (its posix variant, as the GCC tree links).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TRIPLE})
set(CMAKE_RC_COMPILER ${TRIPLE}-windres)
set(CMAKE_SYSROOT /usr/${TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# clang 14 finds no GCC installation whose version folder has a suffix (Debian's 12-posix): name its
# C++ headers and libraries, and with -B its crtbegin.o, which registers the DWARF unwind tables
# (MinGW-w64's own is empty, and then every throw ends in std::terminate).
file(GLOB gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${TRIPLE}/*-posix)
if(NOT gcc_dirs)
    message(FATAL_ERROR "no /usr/lib/gcc/${TRIPLE}/*-posix: the tree links GCC's posix runtime (scripts/setup installs it)")
endif()
list(SORT gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_dirs 0 gcc_dir)
set(cxx_include ${gcc_dir}/include/c++)
set(CMAKE_CXX_FLAGS_INIT
    "-B${gcc_dir} -isystem ${cxx_include} -isystem ${cxx_include}/${TRIPLE} -isystem ${cxx_include}/backward")
set(CMAKE_C_FLAGS_INIT "-B${gcc_dir}")
# GCC's driver adds the threads library of its posix variant, clang's does not; lld takes an archive
# wherever it stands on the line.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -static -L${gcc_dir} -lpthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -static -L${gcc_dir} -lpthread")
# Set here so every target copies it when it is created (gtest discovery included).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
