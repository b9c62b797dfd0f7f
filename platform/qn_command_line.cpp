#include "platform/qn_command_line.h"

#include <unistd.h>

#include <cerrno>

namespace
{
    bool isTrimmedSpace (char c)
    {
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
    bool escaped = false;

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
                    if (c == '\\')
                        escaped = true;
                    token += c;
                    state = State::outsideQuotes;
                }
                break;
        }
    }

    finishToken();
    return names;
}

std::string makeAbsolutePath (const std::string& name, const std::string& folder)
{
    if (name.empty() || name[0] == '/')
        return name;
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string currentWorkingFolder()
{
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
