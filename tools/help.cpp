#include "help.h"

#include "texts.h"

#include <QStringList>

namespace Ostrel::Cli {

QString usageText()
{
    return cliText("Usage: ostrel-call [OPTION...] URL METHOD [ARG...]\n"
                   "Try 'ostrel-call --help' for more information.\n");
}

// Written by hand, since QCommandLineParser lists all options in one flat list; a text a
// group, so that a change to one group leaves the translations of the others.
QString helpText()
{
    const QStringList groups{
        // Translators: in each group of the help, options start in column 3 and what they
        // do in column 25, and no line is longer than 88 columns. Option names, TYPE:
        // prefixes and examples stay as they are.
        cliText(R"(Usage: ostrel-call [OPTION...] URL METHOD [ARG...]
       ostrel-call [OPTION...] --list URL [PATTERN]
Calls METHOD on the XML-RPC server at URL and prints the returned values.

  ostrel-call localhost:8000 add 2 3.5
  ostrel-call --list localhost:8000 'system.*'
  ostrel-call --json https://user:pw@example.org/RPC2 search 'json:[["date", ">",
      {"$datetime": "2024-05-17T08:30:00"}]]')"),
        cliText(
            R"(URL is http://..., https://... or scgi://HOST:PORT/PATH (SCGI, as rtorrent speaks it),
taken as it is, or HOST[:PORT][/PATH], which means http://HOST[:PORT][/PATH], or
http://HOST[:PORT]/RPC2 without a path. Options go before URL: everything after it is
METHOD and ARGs, so -5 is a number.)"),
        cliText(R"(Connection:
  --timeout SECONDS     end the call after SECONDS, fractions allowed, however
                        steadily the server sends (default 300)
  --cacert FILE         trust the CA certificates in the PEM file FILE besides the
                        system's
  --user-agent TEXT     announce TEXT as the User-Agent
  -H, --header 'NAME: VALUE'
                        send the header NAME with VALUE (repeatable), such as
                        'Authorization: Session ...' or 'X-Api-Key: ...'
  --unix-socket PATH    connect to the Unix socket PATH instead of URL's host and
                        port; URL still gives the path and the Host header:
                        --unix-socket /run/supervisor.sock http://localhost/RPC2,
                        or scgi://localhost/RPC2 for SCGI over the socket)"),
        cliText(R"(Authentication:
  The user and password go into the URL: http://USER:PASSWORD@HOST[:PORT]/PATH.
  Any HTTP Basic or Digest challenge is answered with them.
  --digest              answer only Digest (needs the user and password in the URL)
  --basic               send them as Basic with the first request, without waiting
                        for the server to ask: one request a call for servers that
                        close after a 401; in clear over http://)"),
        cliText(R"(Values:
  Each ARG is one parameter, written TYPE:VALUE:
  int:N                 32-bit integer      i8:N              64-bit integer
  double:X              floating point      bool:true|false   boolean
  string:TEXT           text, as it is      nil:              nil (no value)
  base64:B64            bytes in Base64
  datetime:ISO8601      a date-time, extended 2024-05-17T08:30:00Z or compact
                        20240517T08:30:00; a call sends its date-times in the form
                        they were typed in, and typing both forms is refused
  json:JSON             a JSON array is an array, an object a struct, at any depth;
                        null is nil; a number is an int or a double by its form
                        (1 or 1.0); {"$i8": "5000000000"}, {"$double": 1},
                        {"$base64": "AAEC"} and {"$datetime": "20240517T08:30:00"}
                        are those types, {"$struct": {...}} is the struct inside
  string:@FILE, base64:@FILE, json:@FILE
                        the UTF-8 text, the bytes or the JSON document in FILE (64 MiB
                        at most); FILE - is stdin, for one ARG; @@ stands for a
                        leading @ of the value itself (string:@@home)
  Without a TYPE: prefix the type is guessed: an integer literal is an int (an i8
  beyond 32 bits), a decimal number a double, true or false a bool, anything else,
  @FILE included, a string.
  --compact-dates       send every date-time compact, 20240517T08:30:00, for servers
                        that refuse the extended form (supervisord, Python's with
                        builtin types), the ones inside json: included
  --no-cdata            send strings as escaped text instead of in CDATA sections,
                        for servers that do not read CDATA (nzbget, XmlRpc++)
  --leading ARG         put ARG (written as above) before the parameters of the call
                        and of every call of a batch (repeatable), such as aria2's
                        string:token:SECRET)"),
        cliText(R"(Batches:
  --batch FILE          instead of METHOD and ARGs: send the calls in FILE (- for
                        stdin), a JSON array of [METHOD, [PARAM...]] pairs with the
                        parameters as in json:, as one system.multicall (or one call
                        each to a server without it); prints each outcome in order,
                        a fault as 'fault CODE: TEXT' (in --json as
                        {"faultCode": CODE, "faultString": TEXT}), and exits with 1 if
                        any call faulted
  --result-shape SHAPE  how the server returns each call's result: auto (the
                        default: in a one-element array, unless one that is no fault
                        is anything else), wrapped (aria2, rtorrent) or bare
                        (supervisord)
  --list                instead of METHOD and ARGs: list the server's methods that
                        match the glob PATTERN (all without one), each with its
                        signatures and the first line of its help, asked in one
                        system.multicall where the server has it; a server without
                        introspection (system.listMethods) ends it with 1)"),
        cliText(R"(Output:
  --json                print the returned values as one JSON array, in the forms of
                        json: above, so that it can be given back as json:
  -v, --verbose         print on stderr what goes over the wire: each request (a
                        401 round, a redirect, a retry included) and response with
                        headers and body, and what the transport says; bodies past
                        64 KiB are cut unless it is given twice (-vv). The values of
                        Authorization, Proxy-Authorization, Cookie and Set-Cookie
                        and the URL's password show as ***, but bodies show as sent:
                        a secret in the body, such as aria2's token, is not hidden
  -h, --help            print this help
  --version             print the version)"),
        cliText(R"(Exit status: 0 the server returned values, 1 a fault (printed on stderr with its
code) or, for --list, a server without introspection, 2 a usage error, 3 the server
returned values of which one could not be read (printed as unreadable, or null with
--json).)"),
    };
    return groups.join(QLatin1String("\n\n")) + QLatin1Char('\n');
}

} // namespace Ostrel::Cli
