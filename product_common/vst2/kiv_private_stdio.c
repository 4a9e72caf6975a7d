/* The C library's standard streams as this library's own hidden variables.
 *
 * Lua is linked into the engine library from Debian's static archive, which reads stdin, stdout
 * and stderr PC-relative, as code built for a program does; in a shared object only a
 * definition of the library's own can answer such a reference. These are those definitions:
 * hidden, so they never leave the library nor stand in for the process's own. Each holds the
 * stream object the C library exports for it, through a load-time relocation, so the value is
 * in place before any initialiser of the library runs (the dynamic linker relocates a library
 * before it runs any of its initialisers). The library's C and C++ code uses the same three.
 * A host that assigns another FILE to its stdout later is not followed: nothing here writes to
 * stdout.
 *
 * stdio.h stays out: it declares these names with default visibility. */

struct _IO_FILE;
extern struct _IO_FILE _IO_2_1_stdin_;
extern struct _IO_FILE _IO_2_1_stdout_;
extern struct _IO_FILE _IO_2_1_stderr_;

__attribute__((visibility("hidden"))) struct _IO_FILE* stdin = &_IO_2_1_stdin_;
__attribute__((visibility("hidden"))) struct _IO_FILE* stdout = &_IO_2_1_stdout_;
__attribute__((visibility("hidden"))) struct _IO_FILE* stderr = &_IO_2_1_stderr_;
