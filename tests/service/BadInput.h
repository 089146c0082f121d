#pragma once
// The bad input of every kind a client can send the station's service, each
// checked for its error or its close, with a good answer checked among them:
// malformed requests, unknown paths and methods, bodies and lines over
// 4 KiB, silent clients, more than 32 connections, a WebSocket that never
// reads. Takes about 12 s: the silent ones are closed after 10.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/ServiceClient.h"

namespace servicetest {

/// Throws it all at the service at `http` and `control`; `stationRight`
/// checks a good answer after each case. The error answers go to
/// `documents` (the schema's name and the body) for the schema's check.
void ThrowBadInput(const Where& http, const Where& control, const std::function<bool()>& stationRight,
                   std::vector<std::pair<std::string, std::string>>& documents);

}  // namespace servicetest
