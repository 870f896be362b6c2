#pragma once

namespace Ostrel {

/**
 * The fault codes that the library reports itself, as the first argument of a fault
 * receiver (Query::fault). Any other code is the server's own, with the server's text;
 * servers may use small codes such as 1, 2 or 3 too: Query::faultOrigin() tells the two
 * apart.
 *
 * \code
 * void Receiver::onFault(int code, const QString &text, const QVariant &id)
 * {
 *     if (code == Ostrel::ResponseTimeoutError)
 *         retryLater(id);
 * }
 * \endcode
 */
enum FaultCode {
    /// The response is not well-formed XML, declares entities or refers to an undeclared one.
    InvalidMarkupError = -1,
    /// The response is XML, but neither a success nor a fault response.
    UnknownMarkupError = 1,
    /// The response nests elements deeper than the library decodes.
    MarkupTooDeepError = 2,
    /// An argument has no XML-RPC form; nothing was sent.
    UnsendableValueError = 3,
    /// The client was moved to another thread while the call was running.
    MovedToThreadError = 4,
    /// The call was aborted by Query::abort() or Client::abortAll().
    CallAbortedError = 5,

    // The transfer failed; from 100 up, so that they cannot be taken for the codes above.
    KilledError = 100,
    MalformedUrlError = 101, ///< empty or malformed URL
    UnsupportedProtocolError = 102, ///< a scheme other than http, https or scgi
    UnknownHostError = 103,
    ConnectionRefusedError = 104,
    ConnectTimeoutError = 105,
    ResponseTimeoutError = 106, ///< the response went silent, or the call's deadline passed
    TlsError = 107, ///< TLS handshake or certificate verification failed
    HttpStatusError = 108, ///< an HTTP status other than 2xx; the text has code and reason
    ConnectionDroppedError = 109, ///< the connection ended before the whole response
    AccessDeniedError = 110, ///< authentication refused
    ResponseTooLargeError = 111, ///< the response exceeded the response-size bound
    TransferError = 112, ///< any other transfer failure
};

/**
 * Who reported a fault (Query::faultOrigin()). Servers use small codes too (supervisord 1,
 * 2 and 4, aria2 1, Python's server 1), so the code alone cannot tell a server's fault
 * from the library's own.
 */
enum class FaultOrigin {
    None, ///< no fault
    Server, ///< a fault response from the server: its own code and text
    Response, ///< the library could not read the response (-1, 1, 2)
    Call, ///< the library refused or ended the call itself (3, 4, 5)
    Transport, ///< the transfer failed (100 and above)
};

} // namespace Ostrel
