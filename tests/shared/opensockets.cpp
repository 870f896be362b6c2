#include "opensockets.h"

#include <QDir>
#include <QSet>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// The remote port of a connected TCP socket, or 0 for any other descriptor. Asked of the
// descriptor itself: /proc/net/tcp is shared by every process of the machine, and a table
// that changes while it is read repeats or skips lines.
quint16 remotePortOf(int descriptor)
{
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return 0;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return 0;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    return 0;
}

} // namespace

int openConnectionsTo(quint16 port)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (!descriptors.exists())
        return -1;
    // A socket with two descriptors is one connection.
    QSet<ino_t> counted;
    for (const QString &name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const int descriptor = name.toInt(&isNumber);
        struct stat status
        {
        };
        if (!isNumber || fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        const quint16 remotePort = remotePortOf(descriptor);
        if (remotePort != 0 && (port == 0 || remotePort == port))
            counted.insert(status.st_ino);
    }
    return counted.size();
}
