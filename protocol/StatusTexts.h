#pragma once
// What the operations show on the status panel, exactly as the operator
// reads it.
namespace protocol {

inline constexpr const char* kTimeOutText = "TimeOut";
inline constexpr const char* kOkText = "OK";
inline constexpr const char* kErrorText = "Error";
inline constexpr const char* kProgramErrorText = "ERROR";  // the program request's, in capitals
inline constexpr const char* kEraseText = "Erase system program...";
inline constexpr const char* kBlankCheckText = "Blank checking...";
inline constexpr const char* kChecksumText = "Checksum verifying...";
inline constexpr const char* kRevisionText = "Reader Reving...";
inline constexpr const char* kProgrammingText = "Firmware downloading...";
inline constexpr const char* kTransferFailedText = "Check reader connection or download file";
inline constexpr const char* kPushBootModeText = "Push Boot Mode button";

}  // namespace protocol
