// A path quoted so that it cannot pass for other text on a terminal or in a report: the
// characters that end a line, move the cursor, turn text around or are no UTF-8 at all are
// written as escapes, in the form of `ls --quoting-style=shell-escape` in a UTF-8 locale, which
// pastes back into a shell as the same bytes. No locale is consulted.
#pragma once

#include <string>

// Whether text holds a C0 or C1 control, DEL, U+2028 or U+2029, a bidi control (U+202A to
// U+202E, U+2066 to U+2069) or bytes that are not UTF-8: what shell_quoted writes as escapes.
bool needs_shell_quoting(const std::string& text);

// The text in single quotes, a ' as '\'', and each run of the bytes above as $'...' with \a \b
// \t \n \v \f \r or \NNN in octal for each byte: "a\nb" is 'a'$'\n''b'.
std::string shell_quoted(const std::string& text);

// A path as every message shows it: as it is, or shell-quoted where it could pass for other
// text; and the same in quotes, as a message names a file in them.
std::string shown_path(const std::string& path);
std::string quoted_path(const std::string& path);
