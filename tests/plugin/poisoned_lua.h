/* The functions of a host's own Lua as the host-Lua test exports them: each says which one was
   called and aborts, so a plug-in that binds to a host's Lua cannot go unnoticed. */
#pragma once

#include <stdio.h>
#include <stdlib.h>

static void QvPoisonedLuaCalled(const char* name) {
    fprintf(stderr, "the host's own Lua was called: %s\n", name);
    fflush(stderr);
    abort();
}

#define QV_POISONED_LUA_FUNCTION(name) \
    void name(void);                   \
    void name(void) { QvPoisonedLuaCalled(#name); }
