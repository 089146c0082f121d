#pragma once
// The single operations: each writes one request, waits with Timer1 as its
// time-out and reports on the status panel. The status panel's text and
// colour are their only result; OpDone is back at 0 and Timer1 disabled.
#include <functional>
#include <string>

#include "protocol/LineSession.h"
#include "protocol/StatusTexts.h"
#include "toolkit/Controls.h"

namespace protocol {

/// Erase: "^" gives blue "OK".
void Erase(LineSession& line);
/// Blank check: "^" gives blue "OK". It does not empty ReplyText before its
/// wait: in the download the erase before it has done so.
void BlankCheck(LineSession& line);
/// Checksum query: four characters are shown in blue; when they equal the
/// image checksum shown in `checksum`, `appMode` is enabled.
void ChecksumQuery(LineSession& line, const toolkit::TEdit& checksum, toolkit::TButton& appMode);
/// The download's verify step: the checksum query, whose four characters
/// must be exactly the image checksum shown in `checksum`. The reader's
/// checksum in blue when they are; red ChecksumMismatchText when they are
/// not, red "Error" for "!", red "TimeOut" for silence or anything else.
/// `onReply`, when given, hears the four characters and whether they match.
void VerifyChecksum(LineSession& line, const toolkit::TEdit& checksum,
                    const std::function<void(const std::string& reply, bool matches)>& onReply = {});
/// "Checksum mismatch: reader XXXX, image YYYY".
std::string ChecksumMismatchText(const std::string& reader, const std::string& image);
/// Revision query: collects for its whole second; more than 23 characters
/// are shown in blue.
void RevisionQuery(LineSession& line);
/// The download's revision step: the revision query's very frame, and its
/// answer collected for the query's whole second on Timer2, then handed to
/// `onReply` as it came ("" when nothing came). Whatever comes (a refusal,
/// noise, silence) fails nothing: the status stays blue, showing
/// "Reader Reving...". ReplyText is empty and Timer2 disabled after it.
void CollectRevision(LineSession& line, const std::function<void(const std::string& reply)>& onReply);
/// The "9" query: collects for its whole second; any answer but "!" is shown
/// in blue.
void NineQuery(LineSession& line);
/// Application mode: writes its request and returns; nothing is awaited.
void AppMode(LineSession& line);
/// The old service button for the boot mode: it only asks the operator.
void PushBootMode(LineSession& line);

}  // namespace protocol
