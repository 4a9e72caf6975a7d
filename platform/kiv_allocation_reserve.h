/* The memory a plug-in library keeps so that one failed allocation of its code or of the archives
 * it links is tried again instead of handing a null (or an exception) to code that cannot take one
 * (platform/kiv_allocation_reserve.c). One reserve per library; every function here is safe on
 * any thread but the audio thread. Only the plug-in libraries have them (cmake/Plugin.cmake): in
 * another program (the standalone, tests) they are null, so code shared with those asks first. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Frees the reserve; 1 when this call freed it, 0 when it was already spent. */
int kiv_allocation_reserve_release(void) __attribute__((weak));
/* Takes the reserve again when it is spent; 1 when it is held afterwards. */
int kiv_allocation_reserve_refill(void) __attribute__((weak));
/* 1 while the reserve is held. */
int kiv_allocation_reserve_held(void) __attribute__((weak));
/* How often the reserve was given up since the library was loaded. */
long kiv_allocation_reserve_releases(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif
