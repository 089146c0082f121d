#pragma once
// The station's token, which every command needs: made at random (256 bits)
// and written to a file only the station's user can read, or read from a
// file the options name. It is compared in constant time and never shown:
// not printed, logged, recorded or served; only its file's path is said.
#include <memory>
#include <string>
#include <string_view>

namespace station::service {

class Token {
public:
    /// The fewest characters a token from a file may have (128 bits as hex).
    static constexpr std::size_t kShortest = 32;

    /// A new random token in a new private folder (mode 0700) under the
    /// user's runtime folder ($XDG_RUNTIME_DIR, when it is the user's own and
    /// private), else under $TMPDIR or /tmp, in a file "token" of mode 0600.
    /// None, with the reason in `problem`, when it cannot be written.
    static std::unique_ptr<Token> Make(std::string& problem);
    /// The token held by `path`: refused unless it is a regular file (a link
    /// is not followed) of the station's user, of mode 0600 or stricter,
    /// holding one token of kShortest or more visible ASCII characters (a
    /// newline may end it).
    static std::unique_ptr<Token> FromFile(const std::string& path, std::string& problem);

    /// Removes the file and folder it made (a file it was given stays).
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    /// `offered` is the token; its time depends on the token's length only.
    bool Matches(std::string_view offered) const;
    /// Where the token is: the one thing about it that may be said.
    const std::string& Path() const { return path_; }

private:
    Token(std::string secret, std::string path, std::string madeFolder)
        : secret_(std::move(secret)), path_(std::move(path)), madeFolder_(std::move(madeFolder)) {}

    std::string secret_;
    std::string path_;
    std::string madeFolder_;  // "" for a file it was given
};

}  // namespace station::service
