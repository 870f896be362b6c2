#pragma once

// TLS for tests against the loopback server: certificates that openssl makes for the test,
// and the application's trust in them.

#include <QSslConfiguration>
#include <QString>

class HttpServer;
class QTemporaryDir;

// Writes a CA of the test's own to dir (ca.pem) and a certificate for 127.0.0.1 that it
// issued (cert.pem, key.pem); false, with openssl's complaint, if that fails.
bool issueWithPrivateCa(const QTemporaryDir &dir);

// Writes a certificate for 127.0.0.1 that signs itself to dir (cert.pem, key.pem).
bool issueSelfSigned(const QTemporaryDir &dir);

// Serves TLS with dir's cert.pem and key.pem; false if Qt has no TLS support.
bool serveTls(HttpServer &server, const QTemporaryDir &dir);

// While it lives, the application's default TLS configuration also trusts the CA
// certificates of a file (none for an empty path).
class ApplicationTrust
{
public:
    explicit ApplicationTrust(const QString &caFile);
    ~ApplicationTrust();
    Q_DISABLE_COPY(ApplicationTrust)

private:
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
};
