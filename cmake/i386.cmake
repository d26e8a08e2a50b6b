# The 32-bit build on a 64-bit Debian: the multilib compiler and the i386 libraries (installed by
# `./setup --i386`). Not a cross build: the 32-bit test programs run on this machine where its
# kernel runs 32-bit programs, and under user-mode emulation (Debian's qemu-user, with this
# machine's i386 libraries) where it does not.
# SSE2 arithmetic, as in the 64-bit build: the x87 unit's wider registers would change float
# results, and the denormal guard needs SSE's control word.
# 64-bit file offsets and inode numbers: without them readdir and stat fail with EOVERFLOW on
# file systems whose inode numbers pass 32 bits.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
find_program(KESTREL_QEMU_I386 qemu-i386)
if(KESTREL_QEMU_I386)
  set(KESTREL_EMULATOR ${KESTREL_QEMU_I386} -L /)
endif()
