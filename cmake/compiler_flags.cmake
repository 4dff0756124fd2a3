# Warnings on for our own targets, errors with QLX_WERROR (CI): a user's
# newer compiler with a new warning still builds the tree. Third-party code
# (GoogleTest) is built with its own flags.
function(qlx_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QLX_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${QLX_WERROR}>:-Werror>
      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wno-unused-parameter)
  endif()
endfunction()

if(QLX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QLX_TSAN)
  if(QLX_SANITIZE)
    message(FATAL_ERROR "QLX_TSAN and QLX_SANITIZE cannot be combined: one sanitizer per build")
  endif()
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QLX_TSAN needs clang on Linux (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The DLL and every test program carry their C and C++ runtimes inside,
  # so they import only system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
