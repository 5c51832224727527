#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zel {

// Why an SMC operation failed. The description is the text users and logs see.
class SMCError : public std::exception {
public:
    enum class Kind { openFailed, callFailed, smcResult, sizeMismatch, keyNotFound, serviceNotFound };

    static SMCError openFailed(int32_t status);
    static SMCError callFailed(int32_t status);
    static SMCError smcResult(uint8_t result);
    static SMCError sizeMismatch(uint32_t expected, int64_t got);
    static SMCError keyNotFound(std::string key);
    static SMCError serviceNotFound();

    Kind kind() const { return kind_; }
    // openFailed and callFailed: the status; otherwise 0.
    int32_t status() const { return status_; }
    // smcResult: the result byte; otherwise 0.
    uint8_t result() const { return result_; }
    // sizeMismatch: the key's size and the given byte count; otherwise 0.
    uint32_t expected() const { return expected_; }
    int64_t got() const { return got_; }
    // keyNotFound: the key as it was given; otherwise empty.
    const std::string& key() const { return key_; }

    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const SMCError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && result_ == other.result_ &&
               expected_ == other.expected_ && got_ == other.got_ && key_ == other.key_;
    }

private:
    SMCError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    int32_t status_ = 0;
    uint8_t result_ = 0;
    uint32_t expected_ = 0;
    int64_t got_ = 0;
    std::string key_;
    std::string description_;
};

}  // namespace zel
