# 32-bit little-endian x86. The test programs run through the cross sysroot's
# own loader, so the machine needs no 32-bit libraries of its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(QORA_SYSROOT /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${QORA_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QORA_SYSROOT}/lib/ld-linux.so.2 --library-path ${QORA_SYSROOT}/lib)
