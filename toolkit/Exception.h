#pragma once
#include <exception>
#include <string>

namespace toolkit {

/// Base of the system's own errors. The application's dispatch point shows the
/// message in the error box; nothing else catches these on the way.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace toolkit
