#include "urls.h"

#include <QTest>

class TestUrls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shorthand_data();
    void shorthand();
    void withoutPassword_data();
    void withoutPassword();
    void problem_data();
    void problem();
};

void TestUrls::shorthand_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");

    QTest::newRow("host and port") << "localhost:8000"
                                   << "http://localhost:8000/RPC2";
    QTest::newRow("host alone") << "example.org"
                                << "http://example.org/RPC2";
    QTest::newRow("address and port") << "127.0.0.1:8000"
                                      << "http://127.0.0.1:8000/RPC2";
    QTest::newRow("IPv6 and port") << "[::1]:8000"
                                   << "http://[::1]:8000/RPC2";
    QTest::newRow("IPv6 alone") << "[::1]"
                                << "http://[::1]/RPC2";
    QTest::newRow("user and password") << "user:pw@host"
                                       << "http://user:pw@host/RPC2";
    QTest::newRow("user, password, IPv6, port") << "user:pw@[::1]:8000"
                                                << "http://user:pw@[::1]:8000/RPC2";
    QTest::newRow("path kept") << "localhost:8000/xmlrpc"
                               << "http://localhost:8000/xmlrpc";
    QTest::newRow("root path kept") << "localhost/"
                                    << "http://localhost/";
    QTest::newRow("path with query") << "host/x?y=1"
                                     << "http://host/x?y=1";
    QTest::newRow("http URL unchanged, no /RPC2") << "http://localhost:8000"
                                                  << "http://localhost:8000";
    QTest::newRow("https URL unchanged") << "https://host"
                                         << "https://host";
    QTest::newRow("other scheme unchanged") << "ftp://host/"
                                            << "ftp://host/";
    QTest::newRow("scheme without slashes unchanged") << "mailto:x"
                                                      << "mailto:x";
    QTest::newRow("port must be digits") << "host:http"
                                         << "host:http";
    QTest::newRow("empty port") << "host:"
                                << "host:";
    QTest::newRow("unclosed bracket, for QUrl to name") << "[::1:8000"
                                                        << "http://[::1:8000/RPC2";
    QTest::newRow("space") << "exa mple.org"
                           << "exa mple.org";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUrls::shorthand()
{
    QFETCH(QString, typed);
    QFETCH(QString, url);

    QCOMPARE(Ostrel::Cli::expandUrlShorthand(typed), url);
}

void TestUrls::withoutPassword_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("password") << "http://user:secret@host/"
                              << "http://user@host/";
    QTest::newRow("no password") << "http://user@host:8000/"
                                 << "http://user@host:8000/";
    QTest::newRow("no user info") << "http://host:8000/a@b"
                                  << "http://host@b";
    QTest::newRow("no user info, no @") << "http://host:8000/x"
                                        << "http://host:8000/x";
    QTest::newRow("password with slash") << "http://u:pa/ss@host/"
                                         << "http://u@host/";
    QTest::newRow("password with hash and query") << "http://u:p#a?s@host/"
                                                  << "http://u@host/";
    QTest::newRow("password with @") << "http://u:p@ss@host/"
                                     << "http://u@host/";
    QTest::newRow("path with @ masked too") << "http://u:pw@host/a@b"
                                            << "http://u@b";
    QTest::newRow("empty user") << "http://:secret@"
                                << "http://@";
    QTest::newRow("shorthand") << "user:secret@127.0.0.1:8000"
                               << "user@127.0.0.1:8000";
    QTest::newRow("not parsable") << "http://user:sec:ret@exa mple.org/"
                                  << "http://user@exa mple.org/";
}

void TestUrls::withoutPassword()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    QCOMPARE(Ostrel::Cli::withoutPassword(typed), shown);
}

void TestUrls::problem_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem");

    QTest::newRow("http") << "http://127.0.0.1:8000/RPC2" << QString();
    QTest::newRow("https IPv6") << "https://[::1]:8000/" << QString();
    QTest::newRow("unclosed IPv6")
        << "http://[::1"
        << QStringLiteral("malformed URL (Expected ']' to match '[' in hostname): "
                          "http://[::1");
    QTest::newRow("unclosed IPv6, password not shown")
        << "http://u:secret@[::1/x"
        << QStringLiteral("malformed URL (Expected ']' to match '[' in hostname): http://u@[::1/x");
    QTest::newRow("space in host")
        << "http://exa mple.org/"
        << QStringLiteral("malformed URL (Invalid hostname (contains invalid characters)): "
                          "http://exa mple.org/");
    QTest::newRow("port out of range")
        << "http://host:99999/"
        << QStringLiteral("malformed URL (Invalid port or port number out of range): "
                          "http://host:99999/");
    QTest::newRow("ftp, malformed")
        << "ftp://u:p#a?s@host/"
        << QStringLiteral("not an http://, https:// or scgi:// URL: ftp://u@host/");
    QTest::newRow("ftp") << "ftp://u:secret@host/"
                         << QStringLiteral(
                                "not an http://, https:// or scgi:// URL: ftp://u@host/");
    QTest::newRow("scheme read from a host")
        << "localhost:8000?x"
        << QStringLiteral("not an http://, https:// or scgi:// URL: "
                          "localhost:8000?x");
    QTest::newRow("no host") << "http://" << QStringLiteral("URL without a host: http://");
    QTest::newRow("no host, password")
        << "http://:secret@" << QStringLiteral("URL without a host: http://@");
}

void TestUrls::problem()
{
    QFETCH(QString, typed);
    QFETCH(QString, problem);

    QCOMPARE(Ostrel::Cli::urlProblem(QUrl(typed, QUrl::StrictMode), typed), problem);
}

QTEST_GUILESS_MAIN(TestUrls)
#include "tst_urls.moc"
