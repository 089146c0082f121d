/*
 * Gives one serial back to the ledger of a job, each step resting on the one before: the job is
 * read, the ledger's path is worked out from it, and the ledger does the release; the first step
 * that fails ends the call with one error line.
 */
#include "station/SerialRelease.h"

#include "records/ExitCodes.h"
#include "station/Job.h"
#include "station/serials/Ledger.h"

namespace station {

int ReleaseSerial(const std::string& jobPath, std::uint64_t serial, std::ostream& out,
                  std::ostream& err) {
    std::string problem;
    const std::optional<Job> job = ReadJob(jobPath, problem);
    const auto refuse = [&](const std::string& why) {
        err << "error: " << why << '\n';
        return records::kExitErrorBox;
    };
    if (!job) return refuse(problem);
    // Tested before the ledger is touched, since Release below is given `*job->serial`.
    if (!job->serial) return refuse("job " + jobPath + " has no \"serial\": it issues no serials");
    const std::optional<std::string> ledger = LedgerPathOf(*job);
    if (!ledger)
        return refuse("job " + jobPath +
                      " names neither \"ledger\" nor \"record\": it has no serial ledger");
    if (!serials::Ledger::Release(*ledger, *job->serial, serial, problem)) return refuse(problem);
    out << "released serial " << serial << " in the serial ledger " << *ledger
        << ": it is issued again before any fresh one\n";
    return records::kExitOk;
}

}  // namespace station
