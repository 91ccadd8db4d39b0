# The libraries of the windows/386 build, under the names the Linux build
# uses: OpenSSL, curl, RE2, expat, zlib and googletest as static libraries
# from the cache that scripts/windows/deps.sh builds (found through its
# toolchain file), and Debian's header-only Boost, nlohmann/json and fmt
# from that cache's include folder. fmt is used header-only, so nothing of
# it is linked.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(re2 CONFIG REQUIRED)
# CMake's own module, as on Linux. The library is static: without
# XML_STATIC, expat.h declares its functions as imports from a DLL.
find_package(EXPAT REQUIRED)
set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
find_package(Threads REQUIRED)
find_path(BRIMOL_HEADER_ONLY_INCLUDE_DIR boost/asio.hpp REQUIRED)

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE ${BRIMOL_HEADER_ONLY_INCLUDE_DIR})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${BRIMOL_HEADER_ONLY_INCLUDE_DIR})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${BRIMOL_HEADER_ONLY_INCLUDE_DIR})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

set(BRIMOL_RE2 re2::re2)

# Windows 7 and later; <windows.h> without its min/max macros and rarely
# used parts.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# std::stop_callback's destructor waits on a std::binary_semaphore while the
# callback runs in another thread. Without futexes, GCC 12's libstdc++ builds
# that semaphore on a condition variable that it notifies without taking its
# mutex, so the wake-up can be lost and the waiting thread never returns
# (a stop that hangs, seen under Wine). Its sem_t form has no such race.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
# Objects in COFF's big format: a unity batch of template-heavy sources has
# more sections than the classic format's 32,767.
add_compile_options(-Wa,-mbig-obj)
# No DLL of the compiler's own beside the .exe: libgcc, libstdc++ and
# winpthread go inside it; the rest are Windows's own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
set(BRIMOL_WINDOWS_LIBRARIES ws2_32 mswsock iphlpapi crypt32 bcrypt advapi32 user32)
