// The user's own folders as the XDG base directories name them: where settings and the registry
// stand-in live. Environment values that are not absolute paths are ignored, as the XDG rules ask;
// a process started without HOME (a service, a stripped environment) still finds the home folder
// the password database names, so nothing is ever written under "/.config".
#pragma once

#include <string>

namespace kiv {

/** $HOME when it is an absolute path, else the home folder the password database names for the
 *  real user; empty when neither is known. */
std::string UserHomeFolder();

/** $XDG_CONFIG_HOME when it is an absolute path, else "<UserHomeFolder()>/.config"; empty when no
 *  home folder is known. */
std::string UserConfigFolder();

}  // namespace kiv
