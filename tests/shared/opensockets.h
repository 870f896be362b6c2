#pragma once

#include <QtGlobal>

// The TCP connections that this process holds open to a port on this machine: sockets of
// /proc/self/fd whose remote end is that port (a server in the same process holds the
// other ends, which are not counted). -1 where /proc cannot be read.
int openConnectionsTo(quint16 port);
