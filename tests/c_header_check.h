/* The C translation unit's one function, callable from the C++ tests. */
#ifndef ZELVO_C_HEADER_CHECK_H
#define ZELVO_C_HEADER_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the header's constants and types are what a C host expects. */
int zelvo_c_header_check(void);

#ifdef __cplusplus
}
#endif

#endif
