#pragma once
// "[ADDRESS:]PORT", as --listen, --control and a job's "listen" and "control"
// give where the station's network service listens: an IPv4 address, an IPv6
// address in brackets ("[::1]:8443"), or none (loopback), and a port.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace station::service {

struct Endpoint {
    std::string address;  // "" for loopback; without brackets
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

/// The endpoint `text` names, or none with the reason. The address is only
/// checked for its form here; the service refuses one that is no address.
inline std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string& problem) {
    Endpoint endpoint;
    std::string_view port = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        } else if (address.find(':') != std::string_view::npos) {
            problem = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
            return std::nullopt;
        }
        if (address.empty()) {
            problem = "no address before the port's colon";
            return std::nullopt;
        }
        for (const char c : address)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') {
                problem = "the address is numbers (IPv4, or IPv6 in brackets), not a name";
                return std::nullopt;
            }
        endpoint.address = std::string(address);
    }
    unsigned long value = 0;
    if (port.empty() || port.size() > 5) {
        problem = "no port from 0 to 65535";
        return std::nullopt;
    }
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            problem = "no port from 0 to 65535";
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) {
        problem = "no port from 0 to 65535";
        return std::nullopt;
    }
    endpoint.port = static_cast<std::uint16_t>(value);
    return endpoint;
}

}  // namespace station::service
