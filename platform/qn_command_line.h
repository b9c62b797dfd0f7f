#pragma once
// File names from a command line. The toolkit hands the application its
// arguments joined into one text (an argument holding a blank is quoted), and
// the viewer splits that text back into names with its own rules: blanks and
// tabs separate, double quotes group, and a backslash stays in the name and
// makes a double quote right after it an ordinary character. A second launch
// splits its command line the same way before handing the names over.

#include <string>
#include <vector>

// Splits the text into names. White space at both ends is dropped first; the
// text is walked byte by byte, so UTF-8 names come out unchanged.
std::vector<std::string> tokenizeCommandLine (const std::string& text);

// An absolute name in its normal form: repeated slashes and "." parts
// dropped, each ".." taking away the part before it (never above the root),
// no slash at the end. Purely textual: nothing is looked up.
std::string lexicallyNormalPath (const std::string& absoluteName);

// The name below the folder unless it is absolute, in its normal form, so
// that every spelling of a file given on a command line (its own or a later
// launch's) comes out as one name: the one the viewer shows and keys the
// image's settings by. Links stay as they are, except where a ".." follows
// a link to a folder: dropping the two would name another file than the
// system opens for the name, so that part is taken as the system resolves
// it.
std::string makeAbsolutePath (const std::string& name, const std::string& folder);

// The process's working folder, or an empty text when it cannot be had.
std::string currentWorkingFolder();
