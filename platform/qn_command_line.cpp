/*
 * Turns command-line text into file names, and each file name into one absolute spelling. The
 * tokenizer walks the text through three states, with a flag for a preceding backslash.
 * makeAbsolutePath joins a name to a folder and normalises it textually, asking the system via
 * stat and realpath only when a ".." part reaches another file.
 */
#include "platform/qn_command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace
{
    bool isTrimmedSpace (char c)
    {
        // Only at the two ends does this wider set count as blank; inside the text only space and
        // tab separate names.
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    enum class State { outsideQuotes, insideQuotes, betweenTokens };
}

std::vector<std::string> tokenizeCommandLine (const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmedSpace (text[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace (text[end - 1]))
        --end;

    std::vector<std::string> names;
    std::string token;
    State state = State::outsideQuotes;
    // Set right after a backslash; a quote that follows is then kept as a character. Example: a\"b
    // c gives the names a\"b and c.
    bool escaped = false;

    // Empty tokens are dropped, so "" or runs of blanks add no name.
    const auto finishToken = [&] {
        if (! token.empty())
            names.push_back (std::move (token));
        token.clear();
    };

    for (size_t i = begin; i < end; ++i)
    {
        const char c = text[i];
        const bool blank = c == ' ' || c == '\t';

        switch (state)
        {
            case State::outsideQuotes:
                if (blank)
                {
                    finishToken();
                    escaped = false;
                    state = State::betweenTokens;
                }
                else if (c == '"' && ! escaped)
                {
                    state = State::insideQuotes;
                }
                else if (c == '\\')
                {
                    // A second backslash adds nothing and keeps the flag, so
                    // a quote after two backslashes still belongs to the name.
                    if (! escaped)
                        token += c;
                    escaped = true;
                }
                else
                {
                    token += c;
                    escaped = false;
                }
                break;

            case State::insideQuotes:
                if (c == '"')
                {
                    if (escaped)
                    {
                        token += c;
                        escaped = false;
                    }
                    else
                    {
                        // A closing quote ends the name at once, also when
                        // more text follows without a blank.
                        finishToken();
                        state = State::outsideQuotes;
                    }
                }
                else if (c == '\\')
                {
                    if (! escaped)
                        token += c;
                    // Inside quotes, backslashes toggle. So \\" keeps one backslash, clears the
                    // flag, and the quote then closes the name.
                    escaped = ! escaped;
                }
                else
                {
                    token += c;
                    escaped = false;
                }
                break;

            case State::betweenTokens:
                if (blank)
                    break;
                if (c == '"')
                {
                    state = State::insideQuotes;
                }
                else
                {
                    // A leading backslash is kept and escapes a quote right after it, as outside
                    // quotes.
                    if (c == '\\')
                        escaped = true;
                    token += c;
                    state = State::outsideQuotes;
                }
                break;
        }
    }

    // A name whose quote was never closed is still returned.
    finishToken();
    return names;
}

std::string lexicallyNormalPath (const std::string& absoluteName)
{
    // Empty or relative names come back unchanged.
    if (absoluteName.empty() || absoluteName[0] != '/')
        return absoluteName;

    std::vector<std::string> parts;
    size_t start = 0;
    while (start < absoluteName.size())
    {
        size_t end = absoluteName.find ('/', start);
        if (end == std::string::npos)
            end = absoluteName.size();
        const std::string part = absoluteName.substr (start, end - start);
        // A ".." at the root is dropped. Example: /a//b/./../c/ gives /a/c, and /../a gives /a.
        if (part == "..")
        {
            if (! parts.empty())
                parts.pop_back();
        }
        else if (! part.empty() && part != ".")
        {
            parts.push_back (part);
        }
        start = end + 1;
    }

    if (parts.empty())
        return "/";
    std::string normal;
    for (const auto& part : parts)
        normal += "/" + part;
    return normal;
}

namespace
{
    bool hasParentPart (const std::string& path)
    {
        // Matches only a whole ".." part, so "a..b" and "..." do not count.
        for (size_t at = path.find (".."); at != std::string::npos; at = path.find ("..", at + 1))
            if ((at == 0 || path[at - 1] == '/') && (at + 2 == path.size() || path[at + 2] == '/'))
                return true;
        return false;
    }

    bool sameFile (const std::string& a, const std::string& b)
    {
        struct stat first {}, second {};
        // False when either name cannot be stat'ed.
        return ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0
            && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    std::string resolvedPath (const std::string& path)
    {
        // realpath allocates the result and free releases it. A failure gives an empty text.
        std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (path.c_str(), nullptr), &std::free);
        return resolved != nullptr ? std::string (resolved.get()) : std::string();
    }
}

std::string makeAbsolutePath (const std::string& name, const std::string& folder)
{
    if (name.empty())
        return name;

    std::string joined;
    if (name[0] == '/')
        joined = name;
    else if (folder.empty() || folder.back() == '/')
        joined = folder + name;
    else
        joined = folder + "/" + name;

    const std::string normal = lexicallyNormalPath (joined);
    struct stat written {};
    // The normal form is used unless the joined name has a ".." part, exists, and is a different
    // file from the normal form.
    if (! hasParentPart (joined) || ::stat (joined.c_str(), &written) != 0 || sameFile (joined, normal))
        return normal;

    // The name as written reaches a file the normal form does not: a ".."
    // leaves a link to a folder for that folder's parent. The folder part is
    // taken as the system finds it; the last part stays as written (it may
    // itself be a link, a ".tif" name for a slide stored under another).
    const std::string trimmed = joined.substr (0, joined.find_last_not_of ('/') + 1);
    // Example: /x/link/../f.tif with link pointing at /p/q resolves /x/link/../ to /p and gives
    // /p/f.tif.
    const size_t cut = trimmed.rfind ('/');
    const std::string lastPart = trimmed.substr (cut + 1);
    const std::string resolved = (lastPart == ".." || lastPart == ".")
                                   ? resolvedPath (trimmed)
                                   : resolvedPath (trimmed.substr (0, cut + 1));
    if (resolved.empty())
        return normal;
    // A trailing "." or ".." is resolved along with the rest of the name.
    return (lastPart == ".." || lastPart == ".") ? resolved : lexicallyNormalPath (resolved + "/" + lastPart);
}

std::string currentWorkingFolder()
{
    // On ERANGE the buffer doubles and getcwd is tried again. Past 1 MiB, or on any other error,
    // an empty text is returned.
    std::string buffer (256, '\0');
    for (;;)
    {
        if (getcwd (buffer.data(), buffer.size()) != nullptr)
        {
            buffer.resize (std::char_traits<char>::length (buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize (buffer.size() * 2);
    }
}
