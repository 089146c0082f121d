#pragma once
// The single operations: each writes one request, waits with Timer1 as its
// time-out and reports on the status panel. The status panel's text and
// colour are their only result; OpDone is back at 0 and Timer1 disabled.
#include <string>

#include "serial/Comm.h"
#include "serial/Link.h"
#include "toolkit/Controls.h"
#include "toolkit/Timer.h"

namespace protocol {

/// What an operation touches.
struct OperationScope {
    serial::TComm& comm;
    serial::TLink& link;
    toolkit::TTimer& timer1;
    toolkit::TPanel& status;  // Panel3
};

/// Erase: "^" gives blue "OK".
void Erase(OperationScope scope);
/// Blank check: "^" gives blue "OK". It does not empty ReplyText before its
/// wait: in the download the erase before it has done so.
void BlankCheck(OperationScope scope);
/// Checksum query: four characters are shown in blue; when they equal the
/// image checksum shown in `checksum`, `appMode` is enabled.
void ChecksumQuery(OperationScope scope, const toolkit::TEdit& checksum, toolkit::TButton& appMode);
/// The download's verify step: the checksum query, whose four characters
/// must be exactly the image checksum shown in `checksum`. The reader's
/// checksum in blue when they are; red ChecksumMismatchText when they are
/// not, red "Error" for "!", red "TimeOut" for silence or anything else.
void VerifyChecksum(OperationScope scope, const toolkit::TEdit& checksum);
/// "Checksum mismatch: reader XXXX, image YYYY".
std::string ChecksumMismatchText(const std::string& reader, const std::string& image);
/// Revision query: collects for its whole second; more than 23 characters
/// are shown in blue.
void RevisionQuery(OperationScope scope);
/// The "9" query: collects for its whole second; any answer but "!" is shown
/// in blue.
void NineQuery(OperationScope scope);
/// Application mode: writes its request and returns; nothing is awaited.
void AppMode(serial::TComm& comm);
/// The old service button for the boot mode: it only asks the operator.
void PushBootMode(toolkit::TPanel& status);

/// Writes bytes as one write; the count written is not looked at.
void Send(serial::TComm& comm, std::span<const std::uint8_t> bytes);
void Send(serial::TComm& comm, std::uint8_t byte);

}  // namespace protocol
