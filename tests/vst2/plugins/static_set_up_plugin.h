// The test plug-in whose static set-up can fail (static_set_up_plugin.cpp): the names of the
// initialisers that ran as it loaded, in their order, separated by spaces.
#pragma once

/** The initialisers' trace, exported as qvTestInitialiserTrace. */
using InitialiserTraceProc = const char* (*)();

/** Called by each traced initialiser of the plug-in. */
void NoteInitialiser(const char* name);
