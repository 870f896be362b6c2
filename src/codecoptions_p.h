#pragma once

// The settings of a client that change the markup of its calls. The codec takes only these,
// not the whole of a call's settings. Internal to the library.

namespace Ostrel {

struct CodecOptions
{
    // Date-times in the compact form 20240517T08:30:00 (wall-clock time, no zone) instead
    // of the extended 2024-05-17T08:30:00Z.
    bool compactDateTimes = false;
    // Strings in CDATA sections; else as escaped text, for peers that do not read CDATA
    // (nzbget, XmlRpc++).
    bool cdataStrings = true;
};

} // namespace Ostrel
