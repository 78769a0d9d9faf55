// How long one libcurl request of the installer may take, in one place.
//
// Without limits a request to a service that accepts the connection and
// never answers (a captive portal, a middlebox, a half-open connection)
// blocks its caller for ever. Every request therefore has:
// - a connect limit: a TCP and TLS handshake takes well under a second on a
//   working link and a few seconds on a poor mobile one; 10 s leaves room
//   for that and for a slow name look-up;
// - a stall rule: less than 1 byte/s over 20 s ends the transfer. A slow but
//   living peer always sends something within 20 s; a silent one is dropped;
// - for requests whose answers are small (the service POSTs: policy, update
//   information, fetchers), an overall limit of 10 s: their answers are a few
//   kilobytes, which a service that answers at all sends within a few
//   seconds, so past 10 s the attempt is lost and the caller's own retries
//   and fallbacks (as many as before) take over.
// Downloads and uploads of whole files have no overall limit: their size
// is not bounded, the stall rule ends them when their peer goes silent.
#pragma once

namespace net {

inline constexpr long kConnectTimeoutMs = 10'000;
inline constexpr long kStallBytesPerSecond = 1;
inline constexpr long kStallSeconds = 20;
inline constexpr long kSmallAnswerTotalMs = 10'000;

}  // namespace net
