#include "rawheaders_p.h"

#include "logging_p.h"

#include <algorithm>
#include <cstring>

namespace Ostrel {

namespace {

// RFC 7230's tchar.
bool isTokenCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(const QByteArray &name)
{
    return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), isTokenCharacter);
}

// A line break would end the header early and smuggle in another; other controls are
// refused by servers, or read differently by each.
bool isFieldValue(const QByteArray &value)
{
    return std::none_of(value.cbegin(), value.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// Framing, connection handling and the decoding of the body are the transport's, and one
// header of each is all a request may have.
bool isTransportHeader(const QByteArray &name)
{
    static const char *const owned[]
        = {"host",       "content-length", "content-type",   "transfer-encoding",
           "connection", "expect",         "accept-encoding"};
    return std::any_of(std::begin(owned), std::end(owned),
                       [&name](const char *header) { return name == header; });
}

// Why the header cannot be set as it is; null if it can.
const char *refusal(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name))
        return ": its name is not an HTTP token";
    const QByteArray lowered = name.toLower();
    if (lowered == "user-agent")
        return ": set the user agent with setUserAgent()";
    if (isTransportHeader(lowered))
        return ": the transport writes it itself";
    if (!value.isNull() && !isFieldValue(value))
        return ": its value holds a control character";
    return nullptr;
}

Tenvo::RawHeaders::const_iterator find(const Tenvo::RawHeaders &headers, const QByteArray &name)
{
    return std::find_if(headers.cbegin(), headers.cend(), [&name](const auto &header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

void setRawHeader(Tenvo::RawHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    if (const char *why = refusal(name, value)) {
        ostrelWarning() << "Not setting the raw header" << name << why;
        return;
    }
    const auto found = find(headers, name);
    const int index = int(found - headers.cbegin());
    if (value.isNull()) {
        if (found != headers.cend())
            headers.removeAt(index);
    } else if (found != headers.cend()) {
        headers[index] = {name, value};
    } else {
        headers.append({name, value});
    }
}

} // namespace Ostrel
