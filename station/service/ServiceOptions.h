#pragma once
// What a station's network service is started with: where it listens, the
// control port, the token file and the TLS certificate. Plain values, so
// that the command line and a job can fill them without the network's types.
#include <cstdint>
#include <optional>
#include <string>

namespace station::service {

struct ServiceOptions {
    /// The HTTP service listens (false: only the control port does).
    bool http = true;
    /// The HTTP service's address: an IPv4 or IPv6 address ("0.0.0.0", "::"
    /// for every interface); "" for loopback (127.0.0.1).
    std::string httpAddress;
    /// Its port; 0 for any free one (StationService::HttpPort says which).
    std::uint16_t httpPort = 0;
    /// The control port's (a line protocol for test equipment) port; none:
    /// no control port. Its address is controlAddress, "" for loopback.
    std::optional<std::uint16_t> controlPort;
    std::string controlAddress;
    /// A file that holds the station's token (a regular file of the station's
    /// user, mode 0600 or stricter); "": the service makes a random one and
    /// writes it to a file of its own (StationService::TokenPath).
    std::string tokenFile;
    /// A PEM certificate (with its chain) and its PEM private key, both or
    /// neither. With them the HTTP service is HTTPS only and the control port
    /// speaks TLS; without them a service that listens beyond loopback takes
    /// no command.
    std::string certificate;
    std::string key;

    bool operator==(const ServiceOptions&) const = default;
};

}  // namespace station::service
