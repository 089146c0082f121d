#pragma once
// `ravezo1r --release-serial N --job FILE`: an engineer gives a serial in
// doubt (issued to a unit whose download a crash cut off) back to the pool,
// once the unit is known not to carry it.
#include <cstdint>
#include <ostream>
#include <string>

namespace station {

/// Reads the job at `jobPath`, finds its serial ledger (LedgerPathOf) and
/// releases `serial` in it. Says what it did on `out` (one line, exit 0),
/// or why not on `err` ("error: ...", exit 3): the job not read, no
/// "serial" or no ledger in it, the ledger held by a station or not read,
/// the serial not in doubt (what it is then).
int ReleaseSerial(const std::string& jobPath, std::uint64_t serial, std::ostream& out,
                  std::ostream& err);

}  // namespace station
