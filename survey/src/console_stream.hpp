#pragma once

// This output stream writes through a function (the console's own write),
// whole, at each flush, so that a watch's lines reach a pipe or a Windows
// console as they come, and a failed write fails the stream.

#include <ostream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace survey {

class console_buffer final : public std::stringbuf {
public:
    using writer = std::function<std::error_code(std::string_view)>;

    explicit console_buffer(writer write) : write_(std::move(write)) {}

    // The system's refusal of the last write, if one failed.
    [[nodiscard]] const std::error_code& error() const { return error_; }

protected:
    int sync() override {
        const std::string text = str();
        str(std::string());
        if (!text.empty() && !error_) {
            error_ = write_(text);
        }
        return error_ ? -1 : 0;
    }

private:
    writer write_;
    std::error_code error_;
};

}  // namespace survey
