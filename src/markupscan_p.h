#pragma once

// Searches over markup, in UTF-16 text or in bytes, for the scans that look at a body before
// a parser does. Internal to the library.

#include <algorithm>
#include <cstring>

namespace Ostrel {

// Markup is dense, so the stretches between two finds are short: a plain search beats
// QStringView's vectorised one here.
template<typename Char> const Char *find(const Char *from, const Char *end, char c)
{
    return std::find(from, end, Char(c));
}

template<typename Char> bool startsWith(const Char *at, const Char *end, const char *literal)
{
    for (; *literal; ++literal, ++at) {
        if (at == end || *at != Char(*literal))
            return false;
    }
    return true;
}

// Just past the first terminator at or after from; end if there is none.
template<typename Char>
const Char *skipPast(const Char *from, const Char *end, const char *terminator)
{
    for (const Char *p = find(from, end, terminator[0]); p != end;
         p = find(p + 1, end, terminator[0])) {
        if (startsWith(p, end, terminator))
            return p + std::strlen(terminator);
    }
    return end;
}

} // namespace Ostrel
