// The checks every request to the page's server passes before anything is
// served (see web_server.h), on the request's text alone: plain functions
// over what a browser, or anyone, sent, bounded by it, fuzzed.
#ifndef WIRETUNE_OUTPUT_WEB_REQUEST_H_
#define WIRETUNE_OUTPUT_WEB_REQUEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace wiretune {

// Whether `given` is `secret`, compared in time that depends on the lengths
// only, so that how long a refusal takes tells nothing of how much of a
// guess was right.
bool sameSecret(std::string_view given, std::string_view secret);

// The value of `name` in a query string ("a=1&token=x"), as it is written;
// empty when absent.
std::string_view queryValue(std::string_view query, std::string_view name);

// The host of a Host header, without its port or an IPv6 address's
// brackets, in lower case; empty when malformed.
std::string hostOf(std::string_view header);

// Whether a request whose Host header is `header` may be answered by a
// server bound to `bound` (a numeric address) that answers to `names` too
// (in lower case): localhost, the bound address, any address when bound to
// all of them (an address cannot be rebound by a name server), or a name
// given. Anything else may be a name that a hostile name server points at
// this machine (DNS rebinding).
bool hostAllowed(std::string_view header, const std::string& bound,
                 const std::vector<std::string>& names);

// Whether a stream's request comes from the page's own origin: the server
// as the browser named it in `host`.
bool originAllowed(std::string_view origin, std::string_view host);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_WEB_REQUEST_H_
