// A library that the neighbour-needing fake engine finds only in its own folder.
extern "C" __attribute__((visibility("default"))) const char* adaptersTestNeighbourName() { return "Loader Test Engine"; }
