#pragma once
// A fake station and its service, started on free loopback ports: what
// each of the service's tests begins with.
#include <gtest/gtest.h>

#include <memory>

#include "station/service/StationService.h"
#include "tests/service/FakeSource.h"
#include "tests/service/ServiceClient.h"

namespace servicetest {

inline std::vector<std::pair<std::string, std::string>> FourPorts() {
    return {{"COM5", "/dev/ttyUSB0"}, {"COM6", "/dev/ttyUSB1"}, {"COM7", "/dev/ttyUSB2"}, {"COM8", "/dev/ttyUSB3"}};
}

struct ServiceBench {
    explicit ServiceBench(station::service::ServiceOptions options = Loopback(),
                          std::vector<std::pair<std::string, std::string>> ports = FourPorts(),
                          std::vector<std::string> labels = {"left", "right", "", "spare"})
        : source(std::move(ports), std::move(labels)), service(source, std::move(options)) {
        testsupport::App();
        std::string problem;
        started = service.Start(problem);
        EXPECT_TRUE(started) << problem;
        http.port = service.HttpPort();
        http.tls = service.Tls();
        control.port = service.ControlPortNumber();
        control.tls = service.Tls();
    }
    static station::service::ServiceOptions Loopback() {
        station::service::ServiceOptions options;
        options.controlPort = 0;
        return options;
    }
    /// The station's token, as a test system reads it from its file.
    std::string Token() const {
        std::string token = testsupport::ReadFile(service.TokenPath());
        while (!token.empty() && token.back() == '\n') token.pop_back();
        return token;
    }

    FakeSource source;
    station::service::StationService service;
    bool started = false;
    Where http, control;
};

}  // namespace servicetest
