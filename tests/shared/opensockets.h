#pragma once

#include <QtGlobal>

// The TCP connections that this process holds open to a port on this machine: sockets of
// /proc/self/fd whose remote end is that port (a server in the same process holds the
// other ends, which are not counted). Port 0 counts the connections to every port, both
// ends of those within the process included. -1 where /proc cannot be read.
int openConnectionsTo(quint16 port = 0);
