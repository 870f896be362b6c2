/*
 * Turns what a job saw of its finished transfer into one error code and one text for the user.
 * outcomeOf() chooses by libcurl's result code first and consults the other fields of the Ending
 * only where that code covers several causes, such as a timeout before or after the connection
 * stood. The HTTP status counts only once libcurl reports success and the compressed body did not
 * end early. Causes without a text of their own end in a general one that carries libcurl's
 * wording. Nothing is kept between calls: each result depends on the arguments alone.
 */
#include "curloutcome_p.h"

#include "glossa.h"
#include "urltexts_p.h"

#include <QUrl>

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

namespace Tenvo::CurlTransfer {

namespace {

// "HTTP/1.1 200 OK": the reason phrase after the second space, if there is one.
QByteArray reasonPhrase(const QByteArray &statusLine)
{
    // For "HTTP/1.1 200 OK" codeStart is 9, codeEnd 12 and the phrase starts at 13. Without any
    // space indexOf() gives -1, so codeStart is 0 and the second search is skipped; "HTTP/2 200"
    // has no second space. Both give an empty phrase.
    const int codeStart = statusLine.indexOf(' ') + 1;
    const int codeEnd = codeStart > 0 ? statusLine.indexOf(' ', codeStart) : -1;
    return codeEnd > 0 ? statusLine.mid(codeEnd + 1).trimmed() : QByteArray();
}

// The error buffer tells more about the single failure than the fixed text for the code, so it
// goes first; libcurl may leave it empty. The pointer must not be null, as its first character is
// read unchecked.
QString curlDetail(const Ending &ending)
{
    return QString::fromUtf8(ending.curlError[0] ? ending.curlError
                                                 : curl_easy_strerror(ending.code));
}

// libcurl's bounds: CURL_MAX_HTTP_HEADER a line, and its bound on all headers together.
Outcome headersTooLarge()
{
    return {ErrorResponseTooLarge, headersTooLargeText()};
}

// The body the transport decodes itself; libcurl's own decoding would let a stream cut
// short or followed by other bytes pass.
Outcome bodyOutcome(const Ending &ending)
{
    switch (ending.bodyResult) {
    case BodyDecoder::UnknownEncoding:
        // Translators: %1 is the server's Content-Encoding, such as "br".
        return {ErrorTransfer,
                glossd(ostrelTextDomain,
                       "The response is in an encoding the transport does "
                       "not read: %1")
                    .subs(QString::fromLatin1(ending.encoding))
                    .toString()};
    case BodyDecoder::Corrupt:
        // Translators: %1 is zlib's English word for what is wrong.
        return {ErrorTransfer,
                glossd(ostrelTextDomain, "The response's compressed data is corrupt: %1")
                    .subs(QString::fromLatin1(ending.decoderDetail))
                    .toString()};
    // The caller has ruled out Decoded, so what arrives here is data after the end of the
    // compressed stream.
    default:
        return {
            ErrorTransfer,
            glossd(ostrelTextDomain, "The response has data after the end of its compressed data")
                .toString()};
    }
}

Outcome statusOutcome(const Ending &ending)
{
    // Integer division takes 200 to 299 as success. Everything else is an error, including a 3xx
    // that was not followed and a status still at 0.
    if (ending.status / 100 == 2)
        return {NoError, QString()};
    const QString status = statusText(ending.status, ending.statusLine);
    if (ending.status == 401 || ending.status == 407)
        // Translators: %1 is the status, such as "HTTP 401 Unauthorized".
        return {ErrorAccessDenied,
                glossd(ostrelTextDomain, "Access denied, %1").subs(status).toString()};
    return {ErrorHttpStatus, status};
}

// The certificate faults that users meet in words of ours; the rarer ones with OpenSSL's.
QString certificateText(long check)
{
    switch (check) {
    // libcurl compares the host name itself once OpenSSL found the certificate good, and
    // before it records OpenSSL's verdict: until then the verdict reads "unspecified".
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return glossd(ostrelTextDomain, "The server's certificate is for another host").toString();
    // One text for all the ways in which the chain fails to reach a CA that the verification
    // trusts.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return glossd(ostrelTextDomain, "The server's certificate is not trusted").toString();
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return glossd(ostrelTextDomain, "The server's certificate has expired").toString();
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return glossd(ostrelTextDomain, "The server's certificate is not valid yet").toString();
    default:
        return glossd(ostrelTextDomain, "The server's certificate was refused: %1")
            .subs(QString::fromUtf8(X509_verify_cert_error_string(check)))
            .toString();
    }
}

} // namespace

Outcome outcomeOf(const Ending &ending)
{
    switch (ending.code) {
    case CURLE_OK:
        // libcurl hands the body over still compressed and so reports success for it. This goes
        // before the status: a 404 whose compressed body ends early is reported as a dropped
        // connection, not as HTTP 404.
        if (ending.cut)
            return {
                ErrorConnectionDropped,
                glossd(ostrelTextDomain, "The response ends in the middle of its compressed data")
                    .toString()};
        return statusOutcome(ending);
    case CURLE_URL_MALFORMAT:
        return {ErrorMalformedUrl,
                glossd(ostrelTextDomain, "Malformed URL: %1").subs(curlDetail(ending)).toString()};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {ErrorUnsupportedProtocol,
                glossd(ostrelTextDomain, "Unsupported protocol: %1")
                    .subs(curlDetail(ending))
                    .toString()};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {
            ErrorUnknownHost,
            glossd(ostrelTextDomain, "The server's host name could not be resolved").toString()};
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {ErrorUnknownHost,
                glossd(ostrelTextDomain, "The proxy's host name could not be resolved").toString()};
    case CURLE_COULDNT_CONNECT:
        // A socket that could not be opened also ends as "could not connect". Running out of
        // descriptors, in the process (EMFILE) or the whole system (ENFILE), is a local fault, so
        // it is told apart before the server is said to refuse.
        if (ending.socketError == EMFILE || ending.socketError == ENFILE)
            return {ErrorTransfer,
                    // Translators: %1 is the system's text for the error, %2 libcurl's.
                    glossd(ostrelTextDomain, "Out of file descriptors: %1 (%2)")
                        .subs(QString::fromLocal8Bit(std::strerror(ending.socketError)))
                        .subs(curlDetail(ending))
                        .toString()};
        // The text needs an errno; when no failed connect left one, ECONNREFUSED stands in for 0.
        if (!ending.unixSocketPath.isEmpty())
            return {ErrorConnectionRefused,
                    unixSocketFailedText(ending.unixSocketPath,
                                         ending.connectError ? int(ending.connectError)
                                                             : ECONNREFUSED)};
        return {ErrorConnectionRefused, connectionRefusedText()};
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl has one code for both timeouts; whether the connection stood decides which limit
        // is named.
        if (ending.requestUnderWay)
            return {ErrorResponseTimeout, responseTimeoutText(ending.responseTimeoutMs)};
        return {ErrorConnectTimeout, connectTimeoutText()};
    case CURLE_PEER_FAILED_VERIFICATION:
        return {ErrorTls, certificateText(ending.certificateCheck)};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return {ErrorTls,
                glossd(ostrelTextDomain, "TLS failure: %1").subs(curlDetail(ending)).toString()};
    case CURLE_RECV_ERROR:
        // Only the text tells this from other receive errors. The 26 characters compared are the
        // whole literal, so whatever libcurl appends is ignored; any other text falls through to
        // the dropped connection.
        if (std::strncmp(ending.curlError, "Too large response headers", 26) == 0)
            return headersTooLarge();
        Q_FALLTHROUGH();
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return {ErrorConnectionDropped, connectionDroppedText()};
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
        return {ErrorAccessDenied, glossd(ostrelTextDomain, "Access denied").toString()};
    case CURLE_OUT_OF_MEMORY:
        // libcurl refuses a header line past its limit as if it were out of memory.
        if (ending.inHeaders)
            return headersTooLarge();
        // Outside a header block the code is taken at its word and gets the general text at the
        // end.
        break;
    // libcurl gives this code when the body callback does not accept its bytes, so the reason has
    // to come from the job's own fields. The size bound is asked first and wins if both are set.
    case CURLE_WRITE_ERROR:
        if (ending.tooLarge)
            return {ErrorResponseTooLarge, responseTooLargeText(ending.maxResponseSize)};
        if (ending.bodyResult != BodyDecoder::Decoded)
            return bodyOutcome(ending);
        break;
    default:
        break;
    }
    // Reached by codes not listed above and by the cases that break because none of their special
    // causes applied.
    return {ErrorTransfer,
            glossd(ostrelTextDomain, "Transfer failed: %1").subs(curlDetail(ending)).toString()};
}

QString statusText(int status, const QByteArray &statusLine)
{
    return statusReasonText(status, reasonPhrase(statusLine.trimmed()));
}

} // namespace Tenvo::CurlTransfer
