// A function that reaches a plug-in library from a static archive and must stay exported.
extern "C" __attribute__((visibility("default"))) int qvTestArchiveEntry() { return 4242; }
