// The text of a Windows error code, taken in UTF-16 and given in UTF-8.
// std::system_category().message() asks the narrow FormatMessage instead,
// which converts the text to the ANSI code page: on a French Windows,
// "Accès refusé" in CP1252, which is not UTF-8.

#include "system_message.hpp"
#include "windows/windows.hpp"

#include <memory>
#include <string>

namespace discovery::detail {
namespace {

struct local_free {
    void operator()(wchar_t* text) const noexcept { ::LocalFree(text); }
};

}  // namespace

std::string system_message(int code) {
    // What FormatMessageW promises (its page in the Win32 documentation):
    // - FORMAT_MESSAGE_FROM_SYSTEM: the text comes from the system's message
    //   table;
    // - FORMAT_MESSAGE_IGNORE_INSERTS: inserts such as %1 stay as they are
    //   and no argument is read; without it a message that has inserts would
    //   read arguments that were never given;
    // - FORMAT_MESSAGE_ALLOCATE_BUFFER: the buffer is as large as the text,
    //   which LocalFree then frees;
    // - no width in the low byte: the text keeps the line breaks of its
    //   definition, and system messages end with CR LF, all of which
    //   one_line_message turns into one line;
    // - language 0: the language-neutral text, else the thread's language,
    //   the user's, the system's, and last US English; a given language
    //   would give that one or nothing (ERROR_RESOURCE_LANG_NOT_FOUND).
    // The count returned leaves out the terminating null; 0 is a failure.
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        static_cast<DWORD>(code), 0,
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the call's way to hand back its buffer.
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, local_free> owned(text);
    if (length == 0 || text == nullptr) {
        // A code that the system has no text for (ERROR_MR_MID_NOT_FOUND).
        return "erreur Windows " + std::to_string(code);
    }
    return one_line_message(utf8({text, length}));
}

}  // namespace discovery::detail
