// Text that came from outside (a patch, a chunk) as it may be printed on a terminal or shown in a
// message: a host started from a terminal must not have its title set, its screen cleared or lines
// faked by bytes a stranger put into a module's name.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

/// The text with every byte a terminal could take as a control written as \xNN (two lowercase hex
/// digits): C0 controls (ESC, BEL, CR, LF, ...), DEL, the C1 controls U+0080..U+009F in their
/// UTF-8 form, and bytes that are not part of well-formed UTF-8. Everything else, a backslash
/// included, stays as it is, so the text of a message made printable once is unchanged by it.
std::string PrintableText(std::string_view text);

}  // namespace kiv
