// Forced by the build into every translation unit of the program except utils/platform.cpp:
// the compiler refuses the system calls that Windows lacks, or that there read or write text in
// the local code page instead of UTF-8, so the Linux build fails where the Windows build (or the
// program on a Windows machine) would. Use utils/platform.h, helpers' path_from_utf8 and
// path_utf8, or Qt instead. The build also refuses a literal path under /proc outside the
// platform file (cmake/check_portable_sources.cmake).
#pragma once

#if defined(__GNUC__) && !defined(ORSANEL_PLATFORM_FILE)

// The headers that declare these names come first: a poisoned name may not even be declared.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#if __has_include(<unistd.h>)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

// Names that no library header we include mentions.
#pragma GCC poison setenv unsetenv putenv clearenv
#pragma GCC poison getuid geteuid getgid getegid
#pragma GCC poison umask chmod fchmod mkstemp mkdtemp realpath readlink fsync fdatasync
#pragma GCC poison fork vfork popen pclose timegm strptime

// Names that library headers use in their own inline code (simdjson, spdlog, fmt): a poison
// would strike them too. Marked deprecated instead, and the build makes that an error; the
// compiler stays silent about uses inside system headers.
#if defined(__GLIBC__)
#define ORSANEL_NOT_PORTABLE \
    [[deprecated("absent on Windows or narrow text there: use utils/platform.h or Qt instead")]]
extern "C" {
ORSANEL_NOT_PORTABLE FILE* fopen(const char*, const char*);
ORSANEL_NOT_PORTABLE FILE* freopen(const char*, const char*, FILE*);
ORSANEL_NOT_PORTABLE char* getenv(const char*) noexcept;
ORSANEL_NOT_PORTABLE char* secure_getenv(const char*) noexcept;
ORSANEL_NOT_PORTABLE struct tm* localtime_r(const time_t*, struct tm*) noexcept;
ORSANEL_NOT_PORTABLE struct tm* gmtime_r(const time_t*, struct tm*) noexcept;
ORSANEL_NOT_PORTABLE pid_t getpid() noexcept;
}
#undef ORSANEL_NOT_PORTABLE
#endif

#endif
