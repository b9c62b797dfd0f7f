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

// The name itself when it is absolute, else the name below the folder.
// Purely textual: nothing is resolved, so "." and ".." stay as written.
std::string makeAbsolutePath (const std::string& name, const std::string& folder);

// The process's working folder, or an empty text when it cannot be had.
std::string currentWorkingFolder();
