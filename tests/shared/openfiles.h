#pragma once

#include <QtGlobal>

// The TCP connections this process holds open to a port of 127.0.0.1, from its side: the
// sockets in /proc/self/fd that /proc/net/tcp lists with that remote port. A server in
// the same process holds the other ends, which do not count. Port 0 counts the
// connections to every port, both ends of those within the process included.
int openConnectionsTo(quint16 port = 0);
