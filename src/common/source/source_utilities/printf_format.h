// Marks a function whose arguments follow a printf format, so that the
// compiler checks each call against it. Positions count from 1; a member
// function's this is 1. First is 0 when the arguments come as a va_list.
#ifndef QLX_PRINTF_FORMAT_H
#define QLX_PRINTF_FORMAT_H

#include <cstdio>

// mingw-w64 formats with its own C99 printf in C++ (libstdc++ asks for it)
// rather than msvcrt's, and names the matching archetype itself.
#if defined(__MINGW_PRINTF_FORMAT)
#define QLX_PRINTF_FORMAT(format_index, first_index) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_index)))
#elif defined(__GNUC__)
#define QLX_PRINTF_FORMAT(format_index, first_index) \
    __attribute__((format(printf, format_index, first_index)))
#else
#define QLX_PRINTF_FORMAT(format_index, first_index)
#endif

#endif
