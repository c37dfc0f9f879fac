#pragma once

#include <string>
#include <string_view>

// The one rule for showing an output address in a log line without its secrets:
// - an "rtmp..." address keeps its scheme, host and port and its first path element (the
//   server's application) when more elements follow; the rest, the stream key included, is
//   replaced by "<stream key hidden>", also when the key is the only element, when the
//   address ends in "/" and when a query or fragment follows; a user and password are dropped;
// - any other network address keeps only its scheme, host and port;
// - a file URL shows its decoded path, and a plain path is shown as it is;
// - text that is neither gives "(not a URL)".
// Plain C++ so that the engine and the application share it. Any thread.
std::string redactedOutputUrl(std::string_view url);
