#pragma once

// How fault texts show the URL of a transfer, and what they say is wrong with one that
// cannot be used. Every transport's texts go through here, so that none shows a password.

#include <QString>

class QUrl;

namespace Tenvo {

// The URL without its password; for a URL that Qt could not parse, the text that was
// given, also without its password; empty where there is nothing to show.
QString shownUrl(const QUrl &url);

// What is wrong with a URL that is not valid, or has no scheme and host, or no host, in
// the user's language ("Malformed URL: ..."), without the URL itself.
QString malformedUrlText(const QUrl &url);

} // namespace Tenvo
