/*
 * qlx_modload: places relocatable object modules (ELF32 ET_REL) into a
 * target's memory, resolving their symbols against the base image and the
 * modules loaded before them, and keeps the list of what is loaded.
 *
 * Plain C interface, cdecl. The loader never talks to a probe: the final
 * bytes of each section go to a writer the caller supplies. A module is laid
 * out, resolved and relocated in full before the first byte is written; a
 * refused module leaves the target memory and the list as they were.
 *
 * One target object per target; one thread at a time per target object.
 */
#ifndef QLX_MODLOAD_H
#define QLX_MODLOAD_H

#include <stddef.h>
#include <stdint.h>

#define QLX_MODLOAD_VERSION_MAJOR 0
#define QLX_MODLOAD_VERSION_MINOR 1
#define QLX_MODLOAD_VERSION_PATCH 0
#define QLX_MODLOAD_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#  define QLX_MODLOAD_CALL __cdecl
#  if defined(QLX_MODLOAD_BUILDING)
#    define QLX_MODLOAD_API
#  else
#    define QLX_MODLOAD_API __declspec(dllimport)
#  endif
#else
#  define QLX_MODLOAD_CALL
#  define QLX_MODLOAD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every call answers one of these; the full text of a failure, naming the
   module, the section, the field and the value, is qlx_modload_last_error. */
typedef enum qlx_modload_status {
    QLX_MODLOAD_OK = 0,
    QLX_MODLOAD_ERR_ARGUMENT = -1,    /* a null pointer or a bad value from the caller */
    QLX_MODLOAD_ERR_FORMAT = -2,      /* the object is malformed, or not of the target's kind */
    QLX_MODLOAD_ERR_UNSUPPORTED = -3, /* a relocation type, section kind or flag not implemented */
    QLX_MODLOAD_ERR_UNDEFINED = -4,   /* symbols without a definition (all listed) */
    QLX_MODLOAD_ERR_DUPLICATE = -5,   /* a global defined twice, or a module name in use */
    QLX_MODLOAD_ERR_RANGE = -6,       /* a value does not fit its field, or breaks an alignment */
    QLX_MODLOAD_ERR_NO_SPACE = -7,    /* no region has room for a section */
    QLX_MODLOAD_ERR_IN_USE = -8,      /* unloading a module that others use (all named) */
    QLX_MODLOAD_ERR_NOT_FOUND = -9,   /* no such module or symbol */
    QLX_MODLOAD_ERR_WRITE = -10,      /* the writer failed; the module is not in the list */
    QLX_MODLOAD_ERR_FILE = -11,       /* a file could not be read (the OS reason is in the text) */
    QLX_MODLOAD_ERR_MEMORY = -12      /* the host is out of memory */
} qlx_modload_status;

/* Region permissions. */
#define QLX_MODLOAD_READ 1u
#define QLX_MODLOAD_WRITE 2u
#define QLX_MODLOAD_EXECUTE 4u

/* One address range of target memory that modules may be placed in.
   Code goes to a region with EXECUTE, writable data to one with WRITE;
   read-only data to a region without WRITE where one has room, else to any
   readable one. */
typedef struct qlx_modload_region {
    uint32_t address;
    uint32_t size;
    uint32_t permissions; /* QLX_MODLOAD_READ | _WRITE | _EXECUTE */
} qlx_modload_region;

/* What the target is. machine is the ELF e_machine (40 ARM, 243 RISC-V);
   elf_flags are the e_flags an object must agree with (the float ABI, for
   instance), taken from the base image when one is added and
   elf_flags_known is 0. */
typedef struct qlx_modload_target_desc {
    uint16_t machine;
    uint16_t elf_flags_known; /* 1: elf_flags below hold; 0: from the base image, if any */
    uint32_t elf_flags;
    const qlx_modload_region* regions;
    uint32_t region_count;
} qlx_modload_target_desc;

typedef struct qlx_modload_target qlx_modload_target; /* opaque */

/* Receives the final bytes of a section (bss as zeros). Answers 0 on
   success; anything else stops the load with QLX_MODLOAD_ERR_WRITE. */
typedef int32_t (QLX_MODLOAD_CALL *qlx_modload_writer)(void* context, uint32_t address,
                                                        const uint8_t* bytes, uint32_t length);

/* The loader's version: the text, and MAJOR << 16 | MINOR << 8 | PATCH in
   *number when number is not null. */
QLX_MODLOAD_API const char* QLX_MODLOAD_CALL qlx_modload_version(uint32_t* number);

/* Creates an empty target (no base image, no module). *target is null on failure. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_create(const qlx_modload_target_desc* desc,
                                                           qlx_modload_target** target);
QLX_MODLOAD_API void QLX_MODLOAD_CALL qlx_modload_destroy(qlx_modload_target* target);

/* The text of the last failure on this target, "" after a success. Valid
   until the next call on the target. */
QLX_MODLOAD_API const char* QLX_MODLOAD_CALL qlx_modload_last_error(const qlx_modload_target* target);

/* ---------------------------------------------------------------- the base image */

/* Adds the symbols of an ELF executable already in the target (its global
   and weak definitions, absolute ones included). name is used in messages. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_add_base_elf(qlx_modload_target* target,
                                                                 const char* name,
                                                                 const void* bytes, size_t size);
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_add_base_elf_file(qlx_modload_target* target,
                                                                      const char* path);
/* Adds symbols from text: one "name address" a line, the address in hex
   with 0x or in decimal; blank lines and lines starting with # are passed over. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_add_base_symbols(qlx_modload_target* target,
                                                                     const char* name,
                                                                     const char* text, size_t size);
/* Writes the loadable segments of the base ELF images added (their file
   bytes, then zeros up to the memory size), for targets that start empty. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_write_base(qlx_modload_target* target,
                                                               qlx_modload_writer writer,
                                                               void* context);

/* ---------------------------------------------------------------- modules */

/* Loads one module under name (unique in the target). The bytes are only
   read during the call. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_load(qlx_modload_target* target,
                                                         const char* name,
                                                         const void* bytes, size_t size,
                                                         qlx_modload_writer writer, void* context);
/* The same from a file; the module's name is the file's base name. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_load_file(qlx_modload_target* target,
                                                              const char* path,
                                                              qlx_modload_writer writer,
                                                              void* context);
/* Removes a module from the list and frees its space; refused while another
   module uses one of its symbols. Writes nothing. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_unload(qlx_modload_target* target,
                                                           const char* name);

/* The address of a global symbol over the whole target: the modules (newest
   first) then the base image. Thumb functions have bit 0 set, as a linker
   gives them. */
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_lookup(const qlx_modload_target* target,
                                                           const char* symbol, uint32_t* address);

/* ---------------------------------------------------------------- the list */

/* Everything below reads the list in load order. Texts stay valid until the
   module is unloaded or the target destroyed. */
typedef struct qlx_modload_module_info {
    const char* name;
    uint32_t section_count;         /* sections placed */
    uint32_t symbol_count;          /* globals it defines */
    uint32_t dependency_count;      /* modules it uses */
    uint32_t relocation_kind_count; /* distinct relocation types applied */
} qlx_modload_module_info;

typedef struct qlx_modload_section_info {
    const char* name;
    uint32_t address;
    uint32_t size;
    uint32_t alignment;
    uint32_t type;  /* sh_type */
    uint32_t flags; /* sh_flags */
} qlx_modload_section_info;

typedef struct qlx_modload_symbol_info {
    const char* name;
    uint32_t address;
    uint32_t size;
    uint8_t binding; /* STB_GLOBAL, STB_WEAK */
    uint8_t type;    /* STT_FUNC, STT_OBJECT, ... */
    uint16_t reserved;
} qlx_modload_symbol_info;

typedef struct qlx_modload_relocation_count {
    const char* type_name; /* "R_ARM_THM_CALL", ... */
    uint32_t type;
    uint32_t count;
} qlx_modload_relocation_count;

QLX_MODLOAD_API uint32_t QLX_MODLOAD_CALL qlx_modload_module_count(const qlx_modload_target* target);
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module(const qlx_modload_target* target,
                                                           uint32_t module,
                                                           qlx_modload_module_info* info);
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_section(const qlx_modload_target* target,
                                                                   uint32_t module, uint32_t index,
                                                                   qlx_modload_section_info* info);
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_symbol(const qlx_modload_target* target,
                                                                  uint32_t module, uint32_t index,
                                                                  qlx_modload_symbol_info* info);
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_dependency(const qlx_modload_target* target,
                                                                      uint32_t module, uint32_t index,
                                                                      const char** name);
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_relocations(
    const qlx_modload_target* target, uint32_t module, uint32_t index,
    qlx_modload_relocation_count* count);

#ifdef __cplusplus
}
#endif

#endif /* QLX_MODLOAD_H */
