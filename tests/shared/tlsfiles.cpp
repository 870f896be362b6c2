#include "tlsfiles.h"

#include "httpserver.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace {

// Runs the openssl command in dir; false, with its complaint, if it fails.
bool openssl(const QTemporaryDir &dir, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("openssl"), arguments);
    const bool done = process.waitForFinished(60000) && process.exitCode() == 0;
    if (!done)
        qWarning() << process.readAllStandardError();
    return done;
}

QStringList words(const char *line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '));
}

} // namespace

bool issueWithPrivateCa(const QTemporaryDir &dir)
{
    return openssl(dir,
                   words("req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=OstrelTestCA "
                         "-keyout ca-key.pem -out ca.pem"))
        && openssl(dir,
                   words("req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem "
                         "-out request.pem"))
        && openssl(dir,
                   words("x509 -req -in request.pem -CA ca.pem -CAkey ca-key.pem "
                         "-CAcreateserial -days 1 -copy_extensions copy -out cert.pem"));
}

bool issueSelfSigned(const QTemporaryDir &dir)
{
    return openssl(dir,
                   words("req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem"));
}

bool serveTls(HttpServer &server, const QTemporaryDir &dir)
{
    QFile certificate(dir.filePath(QStringLiteral("cert.pem")));
    QFile key(dir.filePath(QStringLiteral("key.pem")));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    return server.useTls(QSslCertificate(&certificate), QSslKey(&key, QSsl::Rsa));
}

ApplicationTrust::ApplicationTrust(const QString &caFile)
{
    QSslConfiguration configuration = original;
    if (!caFile.isEmpty())
        configuration.addCaCertificates(caFile);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

ApplicationTrust::~ApplicationTrust()
{
    QSslConfiguration::setDefaultConfiguration(original);
}
