#pragma once

// The extra request headers of a client, checked as they are set, so that the transport
// gets only lines that it can send as they are. Internal to the library.

#include "tenvo_options_p.h"

#include <QByteArray>

namespace Ostrel {

// Sets the header name to value in headers, replacing one of that name (compared without
// regard to case) in place, or removes it for a null value. Refuses with a warning, and
// changes nothing, a name that is not an HTTP token, a value that holds a control
// character other than HTAB, and the headers that the transport writes itself.
void setRawHeader(Tenvo::RawHeaders &headers, const QByteArray &name, const QByteArray &value);

} // namespace Ostrel
