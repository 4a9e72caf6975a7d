// Which descriptors the plug-in's threads made on 0, 1 or 2. The test host exports its own
// open, socket, pipe2, eventfd, ... and dlopen (descriptor_watch.list), so every call the
// plug-in library and the libraries it loads make through the C library comes here first: a
// descriptor one of them got on 0-2, or a library loaded (whose files the loader opens on the
// lowest free numbers) while one of 0-2 is free, is noted at the moment it happens, however
// briefly the descriptor lives. Calls of the host's own thread, of a thread with a descriptor
// table of its own and of a child process are not the plug-in's taking the host's numbers.
#pragma once

#include <string>

namespace hostwatch {

/** Starts noting the calls of every thread of this process but the calling one (the host's). */
void WatchOtherThreadsDescriptors();

/** While it lives the host is inside a call of the plug-in (host thread): what the plug-in's
 *  threads do meanwhile, under a hold of 0-2 or not, the host does not see from its thread. */
class HostCall {
public:
    HostCall();
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
};

/** What was noted since the last call, one "; "-ended text per finding; empty when nothing. */
std::string TakeDescriptorFindings();

}  // namespace hostwatch
